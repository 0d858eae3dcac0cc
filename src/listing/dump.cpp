#include "listing/dump.h"

#include <cstring>

namespace {

constexpr int bytes_per_line = 16;
constexpr int line_length = 77;                               // 76 characters and the line feed
constexpr int hex_column = 8;                                 // after "$XXXX:  "
constexpr int tail_column = hex_column + 3 * bytes_per_line;  // " -  "
constexpr int char_column = tail_column + 4;

struct DumpTables {
  char column[256][4];  // "XX " and one byte more, so that a column is one 4-byte store
  char shown[256];
};

constexpr DumpTables make_tables() {
  DumpTables tables = {};
  for (int value = 0; value < 256; ++value) {
    tables.column[value][0] = hex_digits.pair[value][0];
    tables.column[value][1] = hex_digits.pair[value][1];
    tables.column[value][2] = ' ';
    tables.column[value][3] = ' ';
    int c = value & 0x7F;
    tables.shown[value] = c < 32 ? '.' : char(c);
  }
  return tables;
}

constexpr DumpTables tables = make_tables();

// "$XXXX:  "
void put_line_address(char* out, unsigned address) {
  put_address(out, address);
  std::memcpy(out + 5, ":  ", 3);
}

// One line of 16 bytes, the line nearly every byte of a dump is part of.
void put_full_line(char* out, unsigned address, const uint8_t* bytes) {
  put_line_address(out, address);
  // Each store reaches one byte into the next column, which the next store (or the
  // tail, written after them) overwrites.
  for (int i = 0; i < bytes_per_line; ++i) {
    std::memcpy(out + hex_column + 3 * i, tables.column[bytes[i]], 4);
  }
  std::memcpy(out + tail_column, " -  ", 4);
  for (int i = 0; i < bytes_per_line; ++i) out[char_column + i] = tables.shown[bytes[i]];
  out[line_length - 1] = '\n';
}

// One line for the count (1 to 16) bytes at bytes, shown from address.
void put_line(char* out, unsigned address, const uint8_t* bytes, int count) {
  put_line_address(out, address);
  std::memset(out + hex_column, ' ', line_length - 1 - hex_column);
  for (int i = 0; i < count; ++i) {
    std::memcpy(out + hex_column + 3 * i, tables.column[bytes[i]], 2);
    out[char_column + i] = tables.shown[bytes[i]];
  }
  std::memcpy(out + tail_column, " -  ", 4);
  out[line_length - 1] = '\n';
}

}  // namespace

void dump_lines(TextBlock& block, const TapeEntry& entry, long first, long last) {
  if (!clip_to_data(entry, first, last)) return;
  static_assert(char_column + bytes_per_line + 1 == line_length);
  const uint8_t* data = entry.data.get();
  for (long a = first; a <= last; a += bytes_per_line) {
    long left = last - a + 1;
    char* line = block_room(block, line_length);
    unsigned address = unsigned(entry.start_address + a);
    if (left >= bytes_per_line) {
      put_full_line(line, address, data + a);
    } else {
      put_line(line, address, data + a, int(left));
    }
    block.used += line_length;
  }
}

void dump_range(std::FILE* stream, const TapeEntry& entry, long first, long last) {
  TextBlock block;
  block.stream = stream;
  dump_lines(block, entry, first, last);
  flush_block(block);
}

int list_dump(std::FILE* stream, int index, const TapeEntry& entry) {
  long length = entry_length(entry);
  if (length <= 0) return 0;
  TextBlock out;
  out.stream = stream;
  put_heading(out, index, entry);
  dump_lines(out, entry, 0, length - 1);
  put_text(out, "\n", 1);
  flush_block(out);
  return 1;
}
