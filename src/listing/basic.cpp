#include "listing/basic.h"

#include <cstdint>
#include <cstring>

#include "listing/dump.h"
#include "listing/tokens.h"

namespace {

constexpr uint16_t basic_start = 0x0501;

// What one text byte is written as. Programs run to tens of thousands of bytes, so the
// listing is built from this table into a block buffer rather than printed byte by byte.
struct ByteText {
  const char* text;
  size_t length;
};

// "[%i]" for every byte that is neither a printable character nor a token, made at
// compile time so the walk never formats a number for them.
struct ControlTexts {
  char text[256][6];
};

constexpr bool is_control(int byte) {
  return byte < 0x20 || byte == 0x7F || byte > last_token;
}

constexpr ControlTexts make_control_texts() {
  ControlTexts texts = {};
  for (int byte = 1; byte < 256; ++byte) {
    if (!is_control(byte)) continue;
    char digits[3];
    int count = 0;
    for (int value = byte; value > 0; value /= 10) digits[count++] = char('0' + value % 10);
    char* out = texts.text[byte];
    *out++ = '[';
    while (count > 0) *out++ = digits[--count];
    *out++ = ']';
    *out = '\0';
  }
  return texts;
}

constexpr ControlTexts control_texts = make_control_texts();

// Printable characters are written from this table, which holds each byte value at its
// own position.
struct AllBytes {
  char byte[256];
};

constexpr AllBytes make_all_bytes() {
  AllBytes all = {};
  for (int byte = 0; byte < 256; ++byte) all.byte[byte] = char(byte);
  return all;
}

constexpr AllBytes all_bytes = make_all_bytes();

void fill_byte_texts(ByteText (&texts)[256]) {
  for (int byte = 0; byte < 256; ++byte) {
    const char* text;
    if (byte == 0) {
      text = "";
    } else if (is_control(byte)) {
      text = control_texts.text[byte];
    } else if (byte >= first_token) {
      text = token_table[byte - first_token];
    } else {
      texts[byte] = {&all_bytes.byte[byte], 1};
      continue;
    }
    texts[byte] = {text, std::strlen(text)};
  }
}

// Room for the longest single piece: a token text, a "[255]" or a line number column.
constexpr size_t longest_piece = 16;

// "%*i " with width 6; a line number has at most five digits.
void put_line_number(TextBlock& out, unsigned number) {
  char column[7] = {' ', ' ', ' ', ' ', ' ', ' ', ' '};
  int position = 5;
  do {
    column[position--] = char('0' + number % 10);
    number /= 10;
  } while (number > 0);
  put_text(out, column, sizeof column);
}

}  // namespace

int list_basic(TextBlock& out, int index, const TapeEntry& entry, bool with_dump) {
  const long n = entry_length(entry);
  if (n <= 0) return 0;

  put_heading(out, index, entry);
  if (entry.start_address != basic_start) {
    put_text(out, "Incorect file, is not a ");
    put_text(out, "Basic file.\n\n");
  }

  ByteText texts[256];
  fill_byte_texts(texts);

  // The links are only tested for zero: lines are taken in stored order, so a program
  // whose links were never fixed up after loading lists the same. A line cut short by
  // the end of the data keeps what it has, and the walk never reads past the last byte.
  const uint8_t* data = entry.data;
  long p = 0;
  bool at_zero_link = false;
  while (p + 1 < n) {
    unsigned link = data[p] | unsigned(data[p + 1]) << 8;
    p += 2;
    if (link == 0) {
      at_zero_link = true;
      break;
    }
    if (p + 1 >= n) break;
    put_line_number(out, data[p] | unsigned(data[p + 1]) << 8);
    p += 2;
    for (; p < n && data[p] != 0; ++p) {
      const ByteText& text = texts[data[p]];
      std::memcpy(block_room(out, longest_piece), text.text, text.length);
      out.used += text.length;
    }
    put_text(out, "\n", 1);
    if (p >= n) break;  // the text ran to the end without its 0
    ++p;
  }

  // The byte behind the zero link is counted to the BASIC part, so only two or more
  // bytes there make a code part.
  if (at_zero_link && p + 1 < n) {
    constexpr size_t range_line_size = 48;  // 45 characters, the two line feeds and a NUL
    char* line = block_room(out, range_line_size);
    out.used += size_t(
        std::snprintf(line, range_line_size, "\nBasic: $%0*X to $%0*X - Code: $%0*X to $%0*X\n", 4,
                      unsigned(entry.start_address), 4, unsigned(entry.start_address + p), 4,
                      unsigned(entry.start_address + p + 1), 4, unsigned(entry.end_address)));
    if (with_dump) {
      put_text(out, "\n", 1);
      dump_lines(out, entry, p + 1, n - 1);
    }
  }
  flush_block(out);
  return 1;
}
