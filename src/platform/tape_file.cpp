#include "platform/tape_file.h"

// What tells a change apart is the same on every system, once each has given the identity.
bool tape_file_changed(SystemHandle handle, const FileIdentity& identity) {
  FileIdentity now;
  if (!identify_handle(handle, now)) return true;
  return now.device != identity.device || now.file != identity.file || now.size != identity.size ||
         now.modified_seconds != identity.modified_seconds ||
         now.modified_nanoseconds != identity.modified_nanoseconds;
}
