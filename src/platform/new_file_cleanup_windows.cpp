// The clean-up register: the files that the run has made and not yet committed, which the
// handler of the ending events removes however the run ends, found by their identity.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/new_file_windows.h"
#include "platform/signals.h"

namespace {

// The files the clean-ups remove. Their names are set while the ending events are held, and
// the handler of those events holds them too before it runs the clean-ups.
constexpr int cleanup_capacity = 4;

struct Registered {
  bool in_use = false;
  FileIdentity identity;  // known once the file is created
  std::wstring names[2];  // full paths
};

Registered registered[cleanup_capacity];

}  // namespace

void remove_if_same(const std::wstring& path, const FileIdentity& identity) {
  if (path.empty() || !identity.known) return;
  HANDLE handle = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, share_all, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  if (same_file(identity_of(handle), identity)) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
  }
  CloseHandle(handle);
}

namespace {

void remove_every_registered() {
  for (Registered& entry : registered) {
    if (!entry.in_use) continue;
    for (const std::wstring& name : entry.names) remove_if_same(name, entry.identity);
  }
}

}  // namespace

int register_file(const std::wstring& first, const std::wstring& second) {
  set_cleanup(CleanupSlot::new_files, remove_every_registered);
  hold_ending_signals();
  int taken = -1;
  for (int slot = 0; slot < cleanup_capacity && taken < 0; ++slot) {
    Registered& entry = registered[slot];
    if (entry.in_use) continue;
    entry.identity = {};
    entry.names[0] = first;
    entry.names[1] = second;
    entry.in_use = true;
    taken = slot;
  }
  release_ending_signals();
  return taken;
}

void record_created(NewFile& file, HANDLE handle) {
  file.written = identity_of(handle);
  if (file.cleanup_slot >= 0) registered[file.cleanup_slot].identity = file.written;
}

void unregister_file(NewFile& file) {
  if (file.cleanup_slot < 0) return;
  hold_ending_signals();
  registered[file.cleanup_slot].in_use = false;
  release_ending_signals();
  file.cleanup_slot = -1;
}

void remove_registered_names(const NewFile& file) {
  for (const std::wstring& name : registered[file.cleanup_slot].names) {
    remove_if_same(name, file.written);
  }
}
