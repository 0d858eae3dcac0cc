#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/console_writes.h"

namespace {

// Standard output and standard error, each found to be a console or not at its first
// write, with the bytes of a character that its last write left incomplete.
struct ConsoleStream {
  int is_console = -1;  // not yet known
  HANDLE handle = INVALID_HANDLE_VALUE;
  char pending[4] = {};
  int pending_count = 0;
};

ConsoleStream standard_streams[2];

ConsoleStream* console_of(std::FILE* stream) {
  int index = stream == stdout ? 0 : stream == stderr ? 1 : -1;
  if (index < 0) return nullptr;
  ConsoleStream& console = standard_streams[index];
  if (console.is_console < 0) {
    intptr_t handle = _get_osfhandle(_fileno(stream));
    DWORD mode;
    console.handle =
        handle == -1 || handle == -2 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
    console.is_console =
        console.handle != INVALID_HANDLE_VALUE && GetConsoleMode(console.handle, &mode) != 0;
  }
  return console.is_console == 1 ? &console : nullptr;
}

// How many bytes the UTF-8 sequence that first begins takes; 1 for a byte that begins none.
int sequence_length(unsigned char first) {
  if (first >= 0xC2 && first <= 0xDF) return 2;
  if (first >= 0xE0 && first <= 0xEF) return 3;
  if (first >= 0xF0 && first <= 0xF4) return 4;
  return 1;
}

// How many of the last bytes of text begin a sequence that the text does not complete.
int incomplete_tail(const char* text, int size) {
  for (int back = 1; back <= 3 && back <= size; ++back) {
    unsigned char byte = static_cast<unsigned char>(text[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: the first is further back
    return sequence_length(byte) > back ? back : 0;
  }
  return 0;
}

bool write_wide(HANDLE console, const char* text, int size) {
  // In pieces, so that no write needs more than the stack holds; each piece ends on a
  // whole sequence, as the caller's text does.
  constexpr int piece = 2048;
  wchar_t wide[piece];
  while (size > 0) {
    int take = size < piece ? size : piece;
    if (take < size) take -= incomplete_tail(text, take);
    int length = MultiByteToWideChar(CP_UTF8, 0, text, take, wide, piece);
    DWORD written = 0;
    if (length <= 0 || WriteConsoleW(console, wide, DWORD(length), &written, nullptr) == 0) {
      return false;
    }
    text += take;
    size -= take;
  }
  return true;
}

}  // namespace

bool is_console_stream(std::FILE* stream) {
  return console_of(stream) != nullptr;
}

bool write_console_text(std::FILE* stream, const char* text, size_t size) {
  ConsoleStream* console = console_of(stream);
  if (console == nullptr) return std::fwrite(text, 1, size, stream) == size;
  // Whatever the runtime still holds for the stream goes first.
  std::fflush(stream);
  while (size > 0) {
    // The pending bytes, completed by the first bytes of this write.
    if (console->pending_count > 0) {
      int need = sequence_length(static_cast<unsigned char>(console->pending[0]));
      while (console->pending_count < need && size > 0 &&
             (static_cast<unsigned char>(*text) & 0xC0) == 0x80) {
        console->pending[console->pending_count++] = *text++;
        --size;
      }
      if (console->pending_count < need && size == 0) return true;
      int count = console->pending_count;
      console->pending_count = 0;
      if (!write_wide(console->handle, console->pending, count)) return false;
      continue;
    }
    int take = size > 0x10000000 ? 0x10000000 : int(size);
    int tail = incomplete_tail(text, take);
    if (!write_wide(console->handle, text, take - tail)) return false;
    for (int i = 0; i < tail; ++i) console->pending[i] = text[take - tail + i];
    console->pending_count = tail;
    text += take;
    size -= size_t(take);
  }
  return true;
}
