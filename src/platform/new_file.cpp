#include "platform/new_file.h"

#include "platform/paths.h"

// Alike on every system: the record's own steps, and whether a name can be read once each
// system has given its way to open one.
void name_temporary_file(NewFile& file, const std::string& path) {
  file.temp_name = last_component(path);
}

void skip_sync_of_new_file(NewFile& file) {
  file.unsynced = true;
}

void commit_ends_run(NewFile& file) {
  file.ends_run = true;
}

void note_new_file_failed(NewFile& file) {
  file.failed = true;
}

bool name_readable(const std::string& path) {
  SystemHandle handle = open_for_reading(path);
  bool readable = handle != no_handle;
  close_handle(handle);
  return readable;
}
