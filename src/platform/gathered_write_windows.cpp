#include <io.h>
#include <windows.h>

#include "platform/gathered_write.h"

// The system has no gathered write for a file opened as a stream: each piece goes in its
// own writes, which cost a call more but copy nothing.
bool write_gathered(std::FILE* stream, const WritePiece* pieces, size_t count) {
  int fd = _fileno(stream);
  if (fd < 0 || std::fflush(stream) != 0) return false;
  intptr_t handle = _get_osfhandle(fd);
  if (handle == -1) return false;
  for (size_t i = 0; i < count; ++i) {
    const char* at = static_cast<const char*>(pieces[i].bytes);
    size_t left = pieces[i].size;
    while (left > 0) {
      DWORD chunk = left > 0x40000000 ? DWORD(0x40000000) : DWORD(left);
      DWORD written = 0;
      if (WriteFile(reinterpret_cast<HANDLE>(handle), at, chunk, &written, nullptr) == 0 ||
          written == 0) {
        return false;
      }
      at += written;
      left -= written;
    }
  }
  return true;
}
