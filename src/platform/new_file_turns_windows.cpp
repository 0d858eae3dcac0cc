// Taking turns: the wait for a file that a live run holds open, and the turn on the K7 file
// that a run replaces.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/new_file_windows.h"

namespace {

SystemHandle open_target(const NewFile& file) {
  HANDLE handle = CreateFileW(path_in(file, file.target_name).c_str(), GENERIC_READ, share_all,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return descriptor_of(handle, _O_RDONLY);
}

}  // namespace

bool wait_while_in_use(const std::wstring& path, const NewFileCalls& calls) {
  bool waited = false;
  for (;;) {
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (held != INVALID_HANDLE_VALUE) {
      CloseHandle(held);
      return waited;
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION) return waited;
    if (!waited && calls.waiting != nullptr) calls.waiting(calls.context);
    waited = true;
    Sleep(held_name_poll_ms);
  }
}

bool wait_while_target_in_use(const NewFile& file, const NewFileCalls& calls) {
  return wait_while_in_use(path_in(file, file.target_name), calls);
}

SystemHandle take_tape_turn(NewFile& file, SystemHandle tape, const NewFileCalls& calls) {
  SystemHandle fd = tape;
  bool told = false;
  for (;;) {
    FileIdentity identity = identity_of(system_handle(fd));
    HANDLE mutex =
        identity.known ? CreateMutexW(nullptr, FALSE, turn_name(identity).c_str()) : nullptr;
    // Without a mutex the runs go without turns.
    if (mutex == nullptr) break;
    DWORD got = WaitForSingleObject(mutex, 0);
    if (got == WAIT_TIMEOUT) {
      if (!told && calls.waiting != nullptr) calls.waiting(calls.context);
      told = true;
      // The run that holds the turn replaces the K7 file at its end: it may not be open here.
      close_handle(fd);
      got = WaitForSingleObject(mutex, INFINITE);
      if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) fd = open_target(file);
    }
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
      CloseHandle(mutex);
      break;
    }
    // The run before may have put a new file in the K7 file's place: the turn on the file
    // it replaced guards nothing.
    if (fd != no_handle && same_file(identity_of(system_handle(fd)), identity) &&
        same_file(identity_at(path_in(file, file.target_name)), identity)) {
      keep_turn(file, mutex);
      break;
    }
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    close_handle(fd);
    fd = open_target(file);
    if (fd == no_handle) return no_handle;
  }
  if (fd == no_handle) return no_handle;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(system_handle(fd), &info) == 0) {
    let_turn_go(file);
    close_handle(fd);
    return no_handle;
  }
  file.replaced = identity_of(system_handle(fd));
  file.replaced.regular = file.replaced.regular && GetFileType(system_handle(fd)) == FILE_TYPE_DISK;
  file.mode = info.dwFileAttributes;
  file.owner = 0;
  file.group = 0;
  return fd;
}
