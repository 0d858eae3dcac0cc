#include "platform/file_handle_windows.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "platform/paths.h"

// Every handle given out is a descriptor of the C runtime over a handle of the system, so
// that the callers read it as they read a POSIX descriptor, and a stream can be had of
// it. The system tells a file by its volume's serial number and its index on that volume,
// which the runtime's stat leaves out.

namespace {

// How often, and how far apart, an open refused for a file held elsewhere is tried.
constexpr int open_attempts = 20;
constexpr DWORD open_retry_ms = 50;

// The last write, in the system's 100 ns steps from 1601, as seconds and nanoseconds from
// 1970.
void modified_of(const FILETIME& time, FileIdentity& identity) {
  constexpr int64_t steps_1601_to_1970 = 116444736000000000LL;
  int64_t steps = int64_t((uint64_t(time.dwHighDateTime) << 32) | uint64_t(time.dwLowDateTime)) -
                  steps_1601_to_1970;
  int64_t seconds = steps / 10000000;
  int64_t rest = steps % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  identity.modified_seconds = seconds;
  identity.modified_nanoseconds = int32_t(rest * 100);
}

}  // namespace

std::wstring wide_path(const std::string& text) {
  if (text.empty()) return std::wstring();
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size_t(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), length);
  }
  return out;
}

void set_errno_from_system() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
      errno = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      errno = EMFILE;
      break;
    default:
      errno = EIO;
      break;
  }
}

HANDLE system_handle(SystemHandle handle) {
  if (handle == no_handle) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(int(handle)));
}

// A descriptor that owns the system handle from then on; no_handle, handle closed, when
// none can be had.
SystemHandle descriptor_of(HANDLE handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) return no_handle;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return no_handle;
  }
  return fd;
}

FileIdentity identity_of(HANDLE handle) {
  FileIdentity identity;
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &info) == 0) {
    return identity;
  }
  identity.device = info.dwVolumeSerialNumber;
  identity.file = (uint64_t(info.nFileIndexHigh) << 32) | uint64_t(info.nFileIndexLow);
  identity.known = true;
  identity.size = (uint64_t(info.nFileSizeHigh) << 32) | uint64_t(info.nFileSizeLow);
  modified_of(info.ftLastWriteTime, identity);
  identity.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  identity.regular = !identity.folder;
  return identity;
}

// A file that another program holds without leave to read (a run committing its new K7
// file, a virus scanner) is let go of within moments: the open is tried again a few times
// before it counts as refused.
SystemHandle open_for_reading(const std::string& path) {
  std::wstring name = wide_path(path);
  for (int attempt = 0;; ++attempt) {
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return descriptor_of(handle, _O_RDONLY);
    if (GetLastError() != ERROR_SHARING_VIOLATION || attempt == open_attempts - 1) break;
    Sleep(open_retry_ms);
  }
  set_errno_from_system();
  return no_handle;
}

bool open_found_nothing() {
  return errno == ENOENT;
}

bool open_lacked_handles() {
  return errno == EMFILE || errno == ENFILE;
}

void close_handle(SystemHandle& handle) {
  if (handle != no_handle) _close(int(handle));
  handle = no_handle;
}

// A pipe or a console is no file of a volume: it is known as neither regular nor a folder,
// with nothing else to tell.
// Nothing is saved here by doing both at once.
SystemHandle open_and_identify(const std::string& path, FileIdentity& identity) {
  SystemHandle handle = open_for_reading(path);
  if (handle != no_handle && !identify_handle(handle, identity)) close_handle(handle);
  return handle;
}

bool identify_handle(SystemHandle handle, FileIdentity& identity) {
  HANDLE system = system_handle(handle);
  if (system == INVALID_HANDLE_VALUE) return false;
  identity = FileIdentity();
  DWORD type = GetFileType(system);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return false;
  if (type != FILE_TYPE_DISK) return true;
  identity = identity_of(system);
  return identity.known;
}

const bool system_reads_backslashes = true;
