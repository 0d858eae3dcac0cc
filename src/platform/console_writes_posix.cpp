#include <cstdio>

#include "platform/console_writes.h"

// A terminal takes the bytes themselves, in the encoding its user chose.
bool is_console_stream(std::FILE*) {
  return false;
}

bool write_console_text(std::FILE* stream, const char* text, size_t size) {
  return std::fwrite(text, 1, size, stream) == size;
}
