// Writing and committing: a file created under its own name or opened to be emptied, the
// pieces written to it, and the file made whole and put in its place, or abandoned.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/new_file_hooks.h"
#include "platform/new_file_windows.h"
#include "platform/paths.h"
#include "platform/signals.h"

namespace {

// How often, and how far apart, the move over a K7 file that is open elsewhere is tried.
constexpr int move_attempts = 20;
constexpr DWORD move_retry_ms = 100;

HANDLE stream_handle(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// The replaced K7 file's attributes (hidden, system, archive, not indexed), for the file
// that takes its place; a K7 file that did not exist gives what a new file gets. A
// read-only K7 file is never replaced.
bool keep_attributes(const NewFile& file, HANDLE handle) {
  if (!file.replaced.known) return true;
  FILE_BASIC_INFO info;
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) == 0) return false;
  constexpr DWORD kept_attributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  DWORD attributes = file.mode & kept_attributes;
  info.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info) != 0;
}

}  // namespace

// What is written to these files goes out in large pieces already (listings, entries,
// their data): through a buffer of the stream's own it would only be copied once more.
std::FILE* stream_on(SystemHandle fd) {
  if (fd == no_handle) return nullptr;
  std::FILE* stream = _fdopen(int(fd), "wb");
  if (stream == nullptr) {
    _close(int(fd));
    return nullptr;
  }
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

HANDLE create_new(const std::wstring& path, DWORD share) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, share, nullptr,
                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool create_new_file(NewFile& file, const std::string& path, bool remove_on_failure) {
  NewFile made;
  made.target = path;
  made.target_name = last_component(path);
  std::wstring name = wide_path(path);
  if (remove_on_failure) {
    made.cleanup_slot = register_file(name, std::wstring());
    if (made.cleanup_slot < 0) return false;
  }
  hold_ending_signals();
  HANDLE handle = create_new(name, share_all);
  if (handle != INVALID_HANDLE_VALUE) record_created(made, handle);
  release_ending_signals();
  made.kind = remove_on_failure ? NewFileKind::created : NewFileKind::kept;
  // The file takes its turn at once. Another run that found the name first and had the
  // turn (to empty and write the file) holds it still or has written the file already:
  // the file is then one that exists, for open_existing_file to wait for and empty again.
  HANDLE mutex = nullptr;
  if (handle != INVALID_HANDLE_VALUE && made.written.known) {
    at_step(NewFileStep::created, made);
    mutex = CreateMutexW(nullptr, FALSE, turn_name(made.written).c_str());
    DWORD got = mutex != nullptr ? WaitForSingleObject(mutex, 0) : WAIT_FAILED;
    LARGE_INTEGER size = {};
    bool taken = got != WAIT_OBJECT_0 && got != WAIT_ABANDONED;
    if (mutex != nullptr && !taken && (GetFileSizeEx(handle, &size) == 0 || size.QuadPart != 0)) {
      ReleaseMutex(mutex);
      taken = true;
    }
    if (mutex != nullptr && taken) {
      CloseHandle(mutex);
      CloseHandle(handle);
      unregister_file(made);
      return false;
    }
  }
  if (handle != INVALID_HANDLE_VALUE) made.stream = stream_on(descriptor_of(handle, _O_WRONLY));
  if (made.stream == nullptr) {
    if (handle != INVALID_HANDLE_VALUE) remove_if_same(name, made.written);
    if (mutex != nullptr) {
      ReleaseMutex(mutex);
      CloseHandle(mutex);
    }
    abandon_new_file(made);
    return false;
  }
  file = std::move(made);
  if (mutex != nullptr) keep_turn(file, mutex);
  return true;
}

// Emptied where it is a file, once it has its turn (the mutex a rewrite in place of it
// holds, which it keeps until it is written); a device (NUL, a console, a pipe) is written
// as it is. A file that a live run holds lets no one else open it (its temporary file): it
// is waited for, as a temporary name is, and opened once it is let go.
bool open_existing_file(NewFile& file, const std::string& path, const NewFileCalls& calls) {
  std::wstring name = wide_path(path);
  bool told = false;
  HANDLE mutex = nullptr;
  FileIdentity turn_identity;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (;;) {
    handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
      if (!told && calls.waiting != nullptr) calls.waiting(calls.context);
      told = true;
      Sleep(held_name_poll_ms);
      continue;
    }
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) break;
    FileIdentity identity = identity_of(handle);
    if (mutex != nullptr) {
      // Opened again after the wait: the file waited for, or the one that took its name.
      if (same_file(identity, turn_identity)) break;
      ReleaseMutex(mutex);
      CloseHandle(mutex);
      mutex = nullptr;
    }
    // Without a mutex the runs go without turns.
    mutex = identity.known ? CreateMutexW(nullptr, FALSE, turn_name(identity).c_str()) : nullptr;
    if (mutex == nullptr) break;
    turn_identity = identity;
    DWORD got = WaitForSingleObject(mutex, 0);
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) break;
    // The run that holds the turn replaces the file at its end: it may not be open here.
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    if (got == WAIT_TIMEOUT) {
      if (!told && calls.waiting != nullptr) calls.waiting(calls.context);
      told = true;
      got = WaitForSingleObject(mutex, INFINITE);
    }
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
      CloseHandle(mutex);
      return false;
    }
  }
  const bool disk = handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
  if (disk && calls.before_emptying != nullptr) calls.before_emptying(calls.context, path);
  if (disk && SetEndOfFile(handle) == 0) {
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    if (mutex != nullptr) {
      ReleaseMutex(mutex);
      CloseHandle(mutex);
    }
    return false;
  }
  NewFile opened;
  opened.kind = NewFileKind::kept;
  opened.target = path;
  opened.stream = stream_on(descriptor_of(handle, _O_WRONLY));
  if (opened.stream == nullptr) {
    if (mutex != nullptr) {
      ReleaseMutex(mutex);
      CloseHandle(mutex);
    }
    return false;
  }
  file = std::move(opened);
  if (mutex != nullptr) keep_turn(file, mutex);
  return true;
}

bool write_new_file(NewFile& file, const WritePiece* pieces, size_t count) {
  if (file.stream == nullptr || file.failed) return false;
  if (!write_gathered(file.stream, pieces, count)) {
    file.failed = true;
    return false;
  }
  for (size_t i = 0; i < count; ++i) file.written_bytes += pieces[i].size;
  return true;
}

// Each piece goes to the system as it comes: a write there is no call per piece to save.
bool add_to_new_file(NewFile& file, const WritePiece* pieces, size_t count) {
  return write_new_file(file, pieces, count);
}

bool flush_new_file(NewFile& file) {
  return file.stream != nullptr && !file.failed;
}

// The system starts no write to disk on request without waiting for it: the flush before
// the rename does it all.
void start_writeback(NewFile&) {}

bool complete_new_file(NewFile& file) {
  if (file.stream == nullptr) return false;
  bool ok = !file.failed && std::fflush(file.stream) == 0 && std::ferror(file.stream) == 0;
  if (file.kind == NewFileKind::replacement) {
    HANDLE handle = stream_handle(file.stream);
    // Attributes that the file system refuses cost no rewrite.
    if (ok) keep_attributes(file, handle);
    return ok && (file.unsynced || FlushFileBuffers(handle) != 0);
  }
  if (close_result(std::fclose(file.stream)) != 0) ok = false;
  file.stream = nullptr;
  return ok;
}

CommitResult commit_new_file(NewFile& file) {
  if (file.kind != NewFileKind::replacement) {
    unregister_file(file);
    abandon_new_file(file);
    return CommitResult::done;
  }
  before_commit(file);
  std::wstring target = path_in(file, file.target_name);
  FileIdentity now = identity_at(target);
  // A file yet to be made may find its name taken by a live run's temporary file, made
  // since: that run takes it away when it ends.
  while (!file.replaced.known && now.known && wait_while_in_use(target, NewFileCalls{})) {
    now = identity_at(target);
  }
  if (file.replaced.known ? !same_file(now, file.replaced) : now.known) {
    return CommitResult::changed;
  }
  // A K7 file made read-only meanwhile is kept as it is, as one that was read-only at the
  // start is refused.
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (file.replaced.known && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return CommitResult::failed;
  }
  // One move replaces the K7 file, so it is never missing, even for a moment, and returns
  // only once the move is on disk; a K7 file that did not exist is created only while
  // nothing has its name. Another program that reads the K7 file just then holds it open
  // for a moment: the move is tried again a few times before it counts as refused.
  DWORD flags = MOVEFILE_WRITE_THROUGH | (file.replaced.known ? MOVEFILE_REPLACE_EXISTING : 0);
  std::wstring temporary = path_in(file, file.temp_name);
  // From the move on the run has done what it set out to do: no control event may end it
  // otherwise than with success.
  hold_ending_signals();
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(temporary.c_str(), target.c_str(), flags) != 0) break;
    DWORD error = GetLastError();
    bool taken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    bool in_use = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    if (taken && wait_while_in_use(target, NewFileCalls{})) continue;
    if (taken || !in_use || attempt == move_attempts - 1) {
      release_ending_signals();
      return taken ? CommitResult::changed : CommitResult::failed;
    }
    Sleep(move_retry_ms);
  }
  unregister_file(file);
  at_step(NewFileStep::renamed, file);
  bool ends_run = file.ends_run;
  abandon_new_file(file);
  if (!ends_run) release_ending_signals();
  return CommitResult::done;
}

void abandon_new_file(NewFile& file) {
  if (file.cleanup_slot >= 0) {
    hold_ending_signals();
    remove_registered_names(file);
    release_ending_signals();
    unregister_file(file);
  }
  if (file.stream != nullptr) std::fclose(file.stream);
  file.stream = nullptr;
  let_turn_go(file);
  close_handle(file.tape);
  close_handle(file.folder);
  file.kind = NewFileKind::none;
}
