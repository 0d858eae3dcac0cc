#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>

#include "platform/new_file.h"
#include "platform/tape_file.h"

// A TapeFile holds a descriptor of the C runtime over a handle of the system, as the new
// file unit gives them out, so that a stream can be had of it. The system tells a file by
// its volume's serial number and its index on that volume, which the runtime's stat leaves
// out.

namespace {

HANDLE system_handle(const TapeFile& file) {
  if (file.handle < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(int(file.handle)));
}

// The last write, in the system's 100 ns steps from 1601, as seconds and nanoseconds from
// 1970.
void modified_of(const FILETIME& time, TapeFileIdentity& identity) {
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

// A pipe or a console is no file of a volume: it is known as neither regular nor a folder,
// with nothing else to tell.
bool identity_of(HANDLE handle, TapeFileIdentity& identity) {
  if (handle == INVALID_HANDLE_VALUE) return false;
  identity = TapeFileIdentity();
  DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return false;
  if (type != FILE_TYPE_DISK) return true;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info) == 0) return false;
  identity.device = info.dwVolumeSerialNumber;
  identity.inode = (uint64_t(info.nFileIndexHigh) << 32) | uint64_t(info.nFileIndexLow);
  identity.size = (uint64_t(info.nFileSizeHigh) << 32) | uint64_t(info.nFileSizeLow);
  modified_of(info.ftLastWriteTime, identity);
  identity.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  identity.regular = !identity.folder;
  return true;
}

// The one file held whole: a run holds its K7 file alone.
uint8_t* held_bytes = nullptr;

}  // namespace

bool open_tape_file(const char* path, TapeFile& file) {
  SystemHandle fd = open_for_reading(path);
  if (fd == no_handle) return false;
  file.handle = fd;
  return true;
}

bool open_found_nothing() {
  return errno == ENOENT;
}

bool open_lacked_handles() {
  return errno == EMFILE || errno == ENFILE;
}

// The copy is a handle of its own on the same open file; its reads at an offset leave the
// position that the stream reads from where it was.
bool tape_file_of_stream(std::FILE* stream, TapeFile& file) {
  int fd = _fileno(stream);
  if (fd < 0) return false;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (handle == INVALID_HANDLE_VALUE ||
      DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                      DUPLICATE_SAME_ACCESS) == 0) {
    return false;
  }
  int copy_fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_RDONLY | _O_BINARY);
  if (copy_fd < 0) {
    CloseHandle(copy);
    return false;
  }
  file.handle = copy_fd;
  return true;
}

std::FILE* stream_of_tape_file(TapeFile& file) {
  std::FILE* stream = _fdopen(int(file.handle), "rb");
  if (stream != nullptr) file.handle = -1;
  return stream;
}

void close_tape_file(TapeFile& file) {
  if (file.handle >= 0) _close(int(file.handle));
  file.handle = -1;
}

bool identify_tape_file(const TapeFile& file, TapeFileIdentity& identity) {
  return identity_of(system_handle(file), identity);
}

bool identify_stream_file(std::FILE* stream, TapeFileIdentity& identity) {
  int fd = _fileno(stream);
  return fd >= 0 && identify_tape_file(TapeFile{fd}, identity);
}

// The name is opened for its attributes alone, a folder too, and any link followed.
bool path_names_tape_file(const char* path, const TapeFileIdentity& identity) {
  if (!identity.regular && !identity.folder) return false;
  int length = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
  if (length <= 0) return false;
  std::wstring name(size_t(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path, -1, name.data(), length);
  HANDLE handle = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool same =
      GetFileInformationByHandle(handle, &info) != 0 &&
      info.dwVolumeSerialNumber == identity.device &&
      ((uint64_t(info.nFileIndexHigh) << 32) | uint64_t(info.nFileIndexLow)) == identity.inode;
  CloseHandle(handle);
  return same;
}

// A read at an offset moves the position of the handle, which the file's other handles and
// its stream share: it is put back where it was.
bool read_tape_file_at(const TapeFile& file, uint64_t offset, void* out, size_t count,
                       size_t& got) {
  got = 0;
  HANDLE handle = system_handle(file);
  LARGE_INTEGER zero = {};
  LARGE_INTEGER position = {};
  if (handle == INVALID_HANDLE_VALUE || offset > uint64_t(INT64_MAX) ||
      SetFilePointerEx(handle, zero, &position, FILE_CURRENT) == 0) {
    return false;
  }
  bool failed = false;
  while (got < count) {
    uint64_t at = offset + got;
    OVERLAPPED where = {};
    where.Offset = DWORD(at & 0xFFFFFFFFu);
    where.OffsetHigh = DWORD(at >> 32);
    size_t left = count - got;
    DWORD part = left > 0x40000000u ? 0x40000000u : DWORD(left);
    DWORD read = 0;
    if (ReadFile(handle, static_cast<uint8_t*>(out) + got, part, &read, &where) == 0) {
      failed = GetLastError() != ERROR_HANDLE_EOF;
      break;
    }
    if (read == 0) break;
    got += read;
  }
  SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  return !failed;
}

// The system maps no file that is shortened under it without failing the read: the bytes
// are read into one buffer instead, which no other program can take away.
bool hold_whole_tape_file(const TapeFile& file, uint64_t size, WholeTapeFile& whole) {
  if (size == 0 || size > SIZE_MAX || held_bytes != nullptr) return false;
  uint8_t* bytes = new (std::nothrow) uint8_t[size_t(size)];
  if (bytes == nullptr) return false;
  size_t got = 0;
  if (!read_tape_file_at(file, 0, bytes, size_t(size), got) || got != size) {
    delete[] bytes;
    return false;
  }
  held_bytes = bytes;
  whole.bytes = bytes;
  whole.size = size;
  return true;
}

void release_whole_tape_file(WholeTapeFile& whole) {
  if (whole.bytes == nullptr) return;
  delete[] held_bytes;
  held_bytes = nullptr;
  whole = WholeTapeFile();
}

bool whole_tape_page_lost() {
  return false;
}
