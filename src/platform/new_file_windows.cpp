#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "platform/file_handle_windows.h"
#include "platform/new_file.h"
#include "platform/paths.h"
#include "platform/signals.h"

// Every handle given out is a descriptor of the C runtime over a handle of the system, so
// that the callers read it as they read a POSIX descriptor. Names are UTF-8 and go to the
// system in UTF-16, whatever the code page.

namespace {

// The turn on a K7 file is a mutex named after the file's identity rather than a lock on
// the file: the system replaces no file that is open, so a run that waits for its turn
// must not hold the K7 file open meanwhile, and a byte-range lock would keep the runs that
// only read it from reading. A run that ends without letting go gives up its turn with its
// end, as a lock of POSIX does.
// A run holds at most two: on the file its new K7 file replaces, and on a numbered output.
struct Turn {
  HANDLE mutex = nullptr;
  const NewFile* holder = nullptr;
};
Turn turns[2];

// How long a run waits between looks at a temporary file that another live run holds: the
// system tells no one when a file is closed.
constexpr DWORD held_name_poll_ms = 100;

// How often, and how far apart, the move over a K7 file that is open elsewhere is tried.
constexpr int move_attempts = 20;
constexpr DWORD move_retry_ms = 100;

// The files the clean-ups remove. Their names are set while the ending events are held, and
// the handler of those events holds them too before it runs the clean-ups.
constexpr int cleanup_capacity = 4;

struct Registered {
  bool in_use = false;
  FileIdentity identity;  // known once the file is created
  std::wstring names[2];  // full paths
};

Registered registered[cleanup_capacity];

void (*before_commit_hook)(const NewFile&) = nullptr;
void (*step_hook)(NewFileStep, const NewFile&) = nullptr;
int (*close_hook)(int result) = nullptr;

// The result of a close that the run checks, as the test hook would have it.
int close_result(int result) {
  return close_hook != nullptr ? close_hook(result) : result;
}

void at_step(NewFileStep step, const NewFile& file) {
  if (step_hook != nullptr) step_hook(step, file);
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return std::string();
  int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(length > 0 ? length : 0), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), length, nullptr,
                        nullptr);
  }
  return out;
}

// The folder part of path, separator kept ("" for the current folder).
std::string folder_part(const std::string& path) {
  return path.substr(0, last_component_start(path));
}

// name within the folder of file's target; a name that is a path of its own stays one.
std::wstring path_in(const NewFile& file, const std::string& name) {
  if (last_component_start(name) != 0) return wide_path(name);
  return wide_path(folder_part(file.target) + name);
}

// What has the name, a link itself rather than where it leads; unknown when nothing has it.
FileIdentity identity_at(const std::wstring& path) {
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  FileIdentity identity = identity_of(handle);
  CloseHandle(handle);
  return identity;
}

// Removes path when it still names the file of identity; the removal takes effect once the
// last handle on the file is closed (at the latest when the process ends).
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

void remove_every_registered() {
  for (Registered& entry : registered) {
    if (!entry.in_use) continue;
    for (const std::wstring& name : entry.names) remove_if_same(name, entry.identity);
  }
}

// Takes a place among the files to remove, before the file exists; -1 when there is none.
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

// Records the file just created; called with the ending events held.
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

// An unbuffered stream on fd, which it then owns; null, fd closed, when none can be had.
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

HANDLE stream_handle(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

std::wstring turn_name(const FileIdentity& identity) {
  wchar_t name[80];
  swprintf(name, 80, L"Global\\bandix-turn-%08llx-%016llx",
           static_cast<unsigned long long>(identity.device),
           static_cast<unsigned long long>(identity.file));
  return name;
}

void let_turn_go(const NewFile& file) {
  for (Turn& held : turns) {
    if (held.holder != &file || held.mutex == nullptr) continue;
    ReleaseMutex(held.mutex);
    CloseHandle(held.mutex);
    held = Turn();
  }
}

// Keeps the mutex, taken, as file's turn until the file is let go.
void keep_turn(const NewFile& file, HANDLE mutex) {
  let_turn_go(file);
  for (Turn& held : turns) {
    if (held.mutex != nullptr) continue;
    held = {mutex, &file};
    return;
  }
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

SystemHandle open_target(const NewFile& file) {
  HANDLE handle = CreateFileW(path_in(file, file.target_name).c_str(), GENERIC_READ, share_all,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return descriptor_of(handle, _O_RDONLY);
}

// Opens path new for writing, where nothing has the name: the system decides in the one
// call, so no other run or program can come in between.
HANDLE create_new(const std::wstring& path, DWORD share) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, share, nullptr,
                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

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

// Waits while a live run holds path open with no leave for others to open it (its
// temporary file), calls.waiting told first; true when it waited, and the name is to be
// looked at again.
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

// A symbolic link is followed to the file it leads to; a dangling one, or any other
// reparse point, is taken as the name itself, which is what a rename over it replaces.
bool follow_links(const std::string& path, std::string& target) {
  target = path;
  DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return true;
  }
  HANDLE handle = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return true;
  wchar_t final_path[32768];
  DWORD length = GetFinalPathNameByHandleW(handle, final_path, 32768, FILE_NAME_NORMALIZED);
  CloseHandle(handle);
  if (length == 0 || length >= 32768) return true;
  std::wstring found(final_path, length);
  // The long-path prefix is left off, so that the name reads as the user would write it.
  if (found.compare(0, 4, L"\\\\?\\") == 0 && found.compare(0, 8, L"\\\\?\\UNC\\") != 0) {
    found.erase(0, 4);
  }
  target = narrow(found);
  return true;
}

// The folder is held open, without leave to be renamed or removed, so that every later
// name in it stays where it was at the start.
bool locate_target(NewFile& file, const std::string& path) {
  std::string target;
  if (!follow_links(path, target)) return false;
  std::string folder = folder_part(target);
  HANDLE handle = CreateFileW(wide_path(folder.empty() ? "." : folder).c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  SystemHandle held = descriptor_of(handle, _O_RDONLY);
  if (held == no_handle) return false;
  close_handle(file.folder);
  file.folder = held;
  file.target = target;
  file.target_name = last_component(target);
  return true;
}

// The folder's handle keeps the folder from being removed or renamed; the target is opened
// by its full name, as every name is.
SystemHandle open_target_for_reading(const NewFile& file) {
  return open_for_reading(file.target);
}

// Read-only refuses a rewrite as a mode without write bits does on POSIX; beyond that, the
// file must open for writing, which its access list decides.
bool target_writable(const NewFile& file) {
  std::wstring path = path_in(file, file.target_name);
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return false;
  }
  HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_DATA, share_all, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(handle);
  return true;
}

// A device (NUL, a console) has no identity, yet it has the name.
bool target_present(const NewFile& file) {
  std::wstring path = path_in(file, file.target_name);
  if (identity_at(path).known) return true;
  HANDLE handle = CreateFileW(path.c_str(), 0, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool device = GetFileType(handle) != FILE_TYPE_DISK;
  CloseHandle(handle);
  return device;
}

// The folder's access list asked whether this process may add a file to it. Where it
// cannot be read (a file system without access lists lets everyone in) the answer is yes,
// and the temporary file's creation tells.
bool folder_writable(const NewFile& file) {
  std::string folder = folder_part(file.target);
  std::wstring path = wide_path(folder.empty() ? "." : folder);
  constexpr SECURITY_INFORMATION asked =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  GetFileSecurityW(path.c_str(), asked, nullptr, 0, &size);
  if (size == 0) return true;
  std::unique_ptr<char[]> security(new (std::nothrow) char[size]);
  if (!security || GetFileSecurityW(path.c_str(), asked, security.get(), size, &size) == 0) {
    return true;
  }
  HANDLE token = nullptr;
  HANDLE checked_as = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &token) == 0) {
    return true;
  }
  bool allowed = true;
  if (DuplicateToken(token, SecurityImpersonation, &checked_as) != 0) {
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                               FILE_ALL_ACCESS};
    DWORD wanted = FILE_ADD_FILE;
    MapGenericMask(&wanted, &mapping);
    PRIVILEGE_SET privileges;
    DWORD privileges_size = sizeof privileges;
    DWORD granted = 0;
    BOOL status = FALSE;
    if (AccessCheck(security.get(), checked_as, wanted, &mapping, &privileges, &privileges_size,
                    &granted, &status) != 0) {
      allowed = status != FALSE;
    }
    CloseHandle(checked_as);
  }
  CloseHandle(token);
  return allowed;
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
  if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
      SetEndOfFile(handle) == 0) {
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
  if (before_commit_hook != nullptr) before_commit_hook(file);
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
    for (const std::wstring& name : registered[file.cleanup_slot].names) {
      remove_if_same(name, file.written);
    }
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

void set_before_commit_hook(void (*hook)(const NewFile& file)) {
  before_commit_hook = hook;
}

void set_close_hook(int (*hook)(int result)) {
  close_hook = hook;
}

void set_step_hook(void (*hook)(NewFileStep step, const NewFile& file)) {
  step_hook = hook;
}
