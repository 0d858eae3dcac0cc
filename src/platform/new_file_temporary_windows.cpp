// Temporary naming: the temporary file created beside the target, held open so that other
// runs see it held, and what lies under its name, waited for or asked about.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/new_file_windows.h"
#include "platform/signals.h"

namespace {

// What lies under the temporary name: waits while a live run holds it (it lets no one
// else open it), and otherwise asks and removes it. false when it is in the way for good.
bool clear_temporary_name(NewFile& file, const NewFileCalls& calls) {
  std::wstring path = path_in(file, file.temp_name);
  bool told = false;
  for (;;) {
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (held != INVALID_HANDLE_VALUE) {
      CloseHandle(held);
      break;
    }
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return true;
    if (error != ERROR_SHARING_VIOLATION) break;
    // The K7 file itself under a second name is held by nobody but its readers: no live
    // run's temporary file, and never waited for.
    if (same_file(identity_at(path), file.replaced)) break;
    if (!told && calls.waiting != nullptr) calls.waiting(calls.context);
    told = true;
    Sleep(held_name_poll_ms);
  }
  FileIdentity found = identity_at(path);
  if (!found.known) return true;
  if (calls.may_remove != nullptr) calls.may_remove(calls.context, file.temp_name);
  remove_if_same(path, found);
  return !identity_at(path).known;
}

}  // namespace

// The temporary file is created new and held open with no leave for others to read or
// write it, so that a second run finds it held and waits; leave to rename and remove it
// stays, for the commit and for the clean-ups.
bool begin_replacement(NewFile& file, const NewFileCalls& calls) {
  std::wstring path = path_in(file, file.temp_name);
  file.cleanup_slot = register_file(path, std::wstring());
  if (file.cleanup_slot < 0) return false;
  file.kind = NewFileKind::replacement;
  for (;;) {
    hold_ending_signals();
    HANDLE handle = create_new(path, FILE_SHARE_DELETE);
    if (handle != INVALID_HANDLE_VALUE) record_created(file, handle);
    release_ending_signals();
    if (handle != INVALID_HANDLE_VALUE) {
      file.stream = stream_on(descriptor_of(handle, _O_WRONLY));
      if (file.stream == nullptr) break;
      at_step(NewFileStep::named, file);
      return true;
    }
    DWORD error = GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) ||
        !clear_temporary_name(file, calls)) {
      break;
    }
  }
  abandon_new_file(file);
  return false;
}
