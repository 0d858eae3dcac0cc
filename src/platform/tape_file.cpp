#include "platform/tape_file.h"

// What tells a change apart is the same on every system, once each has given the identity.
bool tape_file_changed(const TapeFile& file, const TapeFileIdentity& identity) {
  TapeFileIdentity now;
  if (!identify_tape_file(file, now)) return true;
  return now.device != identity.device || now.inode != identity.inode ||
         now.size != identity.size || now.modified_seconds != identity.modified_seconds ||
         now.modified_nanoseconds != identity.modified_nanoseconds;
}
