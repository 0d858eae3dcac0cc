#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>

#include "platform/file_handle_windows.h"
#include "platform/tape_file.h"

namespace {

// The one file held whole: a run holds its K7 file alone.
uint8_t* held_bytes = nullptr;

}  // namespace

// The copy is a handle of its own on the same open file; its reads at an offset leave the
// position that the stream reads from where it was.
SystemHandle handle_of_stream(std::FILE* stream) {
  int fd = _fileno(stream);
  if (fd < 0) return no_handle;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (handle == INVALID_HANDLE_VALUE ||
      DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                      DUPLICATE_SAME_ACCESS) == 0) {
    return no_handle;
  }
  return descriptor_of(copy, _O_RDONLY);
}

std::FILE* stream_of_handle(SystemHandle& handle) {
  std::FILE* stream = _fdopen(int(handle), "rb");
  if (stream != nullptr) handle = no_handle;
  return stream;
}

bool identify_stream_file(std::FILE* stream, FileIdentity& identity) {
  int fd = _fileno(stream);
  return fd >= 0 && identify_handle(fd, identity);
}

// The system keeps no generation, and no change time in what identify_handle asks for.
bool stamp_tape_file(SystemHandle handle, FileIdentity& identity) {
  return identify_handle(handle, identity);
}

// Times in the system's 100 ns steps from 1601, as identify_handle gives them from 1970.
bool stamps_within_grain(const FileIdentity& identity) {
  constexpr int64_t steps_1601_to_1970 = 116444736000000000LL;
  constexpr int64_t steps_per_second = 10000000;
  // FAT stamps the last write to the even second below; NTFS with the system's clock,
  // which steps every 15.6 ms, twice that and more left for it.
  const int64_t grain =
      identity.modified_nanoseconds == 0 ? 2 * steps_per_second : steps_per_second / 25;
  FILETIME time;
  GetSystemTimeAsFileTime(&time);
  const int64_t now =
      int64_t((uint64_t(time.dwHighDateTime) << 32) | uint64_t(time.dwLowDateTime)) -
      steps_1601_to_1970;
  const int64_t stamp =
      identity.modified_seconds * steps_per_second + identity.modified_nanoseconds / 100;
  return now - stamp < grain;
}

// The bytes are read into a buffer of their own.
const bool whole_tape_follows_file = false;

// The name is opened for its attributes alone, a folder too, and any link followed.
bool path_names_tape_file(const char* path, const FileIdentity& identity) {
  if (!identity.regular && !identity.folder) return false;
  HANDLE handle = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool same = same_file(identity_of(handle), identity);
  CloseHandle(handle);
  return same;
}

// A read at an offset moves the position of the handle, which the file's other handles and
// its stream share: it is put back where it was.
bool read_tape_file_at(SystemHandle file, uint64_t offset, void* out, size_t count, size_t& got) {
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
bool hold_whole_tape_file(SystemHandle file, uint64_t size, WholeTapeFile& whole) {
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
