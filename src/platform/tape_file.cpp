#include "platform/tape_file.h"

// What tells a change apart is the same on every system, once each has given the identity.
bool tape_file_changed(SystemHandle handle, const FileIdentity& identity) {
  FileIdentity now;
  if (!(identity.has_generation ? stamp_tape_file(handle, now) : identify_handle(handle, now))) {
    return true;
  }
  if (now.device != identity.device || now.file != identity.file || now.size != identity.size ||
      now.modified_seconds != identity.modified_seconds ||
      now.modified_nanoseconds != identity.modified_nanoseconds ||
      (identity.has_generation && (!now.has_generation || now.generation != identity.generation))) {
    return true;
  }
  if (now.changed_seconds == identity.changed_seconds &&
      now.changed_nanoseconds == identity.changed_nanoseconds) {
    return false;
  }
  // A change of what the system keeps of the file alone (a name made or removed, its
  // permissions or its owner) moves the change time too, and says nothing of its bytes: a
  // change time moved by nothing else is a write whose time was put back.
  return now.links == identity.links && now.mode == identity.mode && now.owner == identity.owner &&
         now.group == identity.group;
}
