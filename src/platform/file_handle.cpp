#include "platform/file_handle.h"

// Alike on every system, once each has given its identities.
bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.file == b.file;
}
