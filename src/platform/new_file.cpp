#include "platform/new_file.h"

// Alike on every system, once each has given its way to open a name for reading.
bool name_readable(const std::string& path) {
  SystemHandle handle = open_for_reading(path);
  bool readable = handle != no_handle;
  close_handle(handle);
  return readable;
}
