// The C runtime's writes, as the program makes them, sent to write_console_text when their
// stream is standard output or standard error on a console: the runtime itself writes a
// console in its code page, byte by byte where the stream is unbuffered, which splits and
// garbles every character beyond ASCII. Linked into the program alone, whose link names
// these calls with --wrap (CMakeLists.txt); every other stream goes to the runtime as it
// would without them. A write that the console refuses is given to the runtime, so that
// the stream's error shows where the program looks for it.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/console_writes.h"

extern "C" {
int __real_fputs(const char* text, std::FILE* stream);
int __real_fputc(int character, std::FILE* stream);
size_t __real_fwrite(const void* data, size_t size, size_t count, std::FILE* stream);
int __real___mingw_vfprintf(std::FILE* stream, const char* format, va_list arguments);
int __mingw_vsnprintf(char* out, size_t room, const char* format, va_list arguments);

int __wrap_fputs(const char* text, std::FILE* stream) {
  if (!is_console_stream(stream)) return __real_fputs(text, stream);
  size_t length = std::strlen(text);
  if (write_console_text(stream, text, length)) return 0;
  return __real_fwrite(text, 1, length, stream) == length ? 0 : EOF;
}

int __wrap_fputc(int character, std::FILE* stream) {
  if (!is_console_stream(stream)) return __real_fputc(character, stream);
  char byte = char(character);
  if (write_console_text(stream, &byte, 1)) return static_cast<unsigned char>(byte);
  return __real_fputc(character, stream);
}

size_t __wrap_fwrite(const void* data, size_t size, size_t count, std::FILE* stream) {
  if (!is_console_stream(stream) || size == 0) return __real_fwrite(data, size, count, stream);
  if (write_console_text(stream, static_cast<const char*>(data), size * count)) return count;
  return __real_fwrite(data, size, count, stream);
}

int __wrap___mingw_vfprintf(std::FILE* stream, const char* format, va_list arguments) {
  if (!is_console_stream(stream)) return __real___mingw_vfprintf(stream, format, arguments);
  char room[1024];
  va_list again;
  va_copy(again, arguments);
  int length = __mingw_vsnprintf(room, sizeof room, format, arguments);
  if (length < 0) {
    va_end(again);
    return length;
  }
  bool written;
  if (size_t(length) < sizeof room) {
    written = write_console_text(stream, room, size_t(length)) ||
              __real_fwrite(room, 1, size_t(length), stream) == size_t(length);
  } else {
    char* text = new (std::nothrow) char[size_t(length) + 1];
    if (text == nullptr) {
      va_end(again);
      return -1;
    }
    __mingw_vsnprintf(text, size_t(length) + 1, format, again);
    written = write_console_text(stream, text, size_t(length)) ||
              __real_fwrite(text, 1, size_t(length), stream) == size_t(length);
    delete[] text;
  }
  va_end(again);
  return written ? length : -1;
}
}
