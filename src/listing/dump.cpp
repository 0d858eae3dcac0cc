#include "listing/dump.h"

#include <cstring>

#include "tape/summary.h"

namespace {

constexpr int bytes_per_line = 16;
constexpr int line_length = 77;                               // 76 characters and the line feed
constexpr int hex_column = 8;                                 // after "$XXXX:  "
constexpr int tail_column = hex_column + 3 * bytes_per_line;  // " -  "
constexpr int char_column = tail_column + 4;

// Lines are gathered here and written in one go: a dump of a 64 KiB entry is 4,096 lines,
// and one library call per line (let alone per byte) would cost more than building them.
constexpr int lines_per_block = 851;  // just under 64 KiB

constexpr char hex_digits[] = "0123456789ABCDEF";

struct DumpTables {
  char column[256][4];  // "XX " and one byte more, so that a column is one 4-byte store
  char shown[256];
};

constexpr DumpTables make_tables() {
  DumpTables tables = {};
  for (int value = 0; value < 256; ++value) {
    tables.column[value][0] = hex_digits[value >> 4];
    tables.column[value][1] = hex_digits[value & 0x0F];
    tables.column[value][2] = ' ';
    tables.column[value][3] = ' ';
    int c = value & 0x7F;
    tables.shown[value] = c < 32 ? '.' : char(c);
  }
  return tables;
}

constexpr DumpTables tables = make_tables();

// "$XXXX:  "; addresses inside an entry never need more than four digits.
void put_address(char* out, unsigned address) {
  out[0] = '$';
  std::memcpy(out + 1, tables.column[(address >> 8) & 0xFF], 2);
  std::memcpy(out + 3, tables.column[address & 0xFF], 2);
  std::memcpy(out + 5, ":  ", 3);
}

// One line of 16 bytes, the line nearly every byte of a dump is part of.
void put_full_line(char* out, unsigned address, const uint8_t* bytes) {
  put_address(out, address);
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
  put_address(out, address);
  std::memset(out + hex_column, ' ', line_length - 1 - hex_column);
  for (int i = 0; i < count; ++i) {
    std::memcpy(out + hex_column + 3 * i, tables.column[bytes[i]], 2);
    out[char_column + i] = tables.shown[bytes[i]];
  }
  std::memcpy(out + tail_column, " -  ", 4);
  out[line_length - 1] = '\n';
}

}  // namespace

void dump_range(std::FILE* stream, const TapeEntry& entry, long first, long last) {
  if (!clip_to_data(entry, first, last)) return;
  static_assert(char_column + bytes_per_line + 1 == line_length);
  char block[lines_per_block * line_length];
  const uint8_t* data = entry.data.get();
  int lines = 0;
  for (long a = first; a <= last; a += bytes_per_line) {
    long left = last - a + 1;
    int count = left < bytes_per_line ? int(left) : bytes_per_line;
    char* line = block + lines * line_length;
    unsigned address = unsigned(entry.start_address + a);
    if (count == bytes_per_line) {
      put_full_line(line, address, data + a);
    } else {
      put_line(line, address, data + a, count);
    }
    if (++lines == lines_per_block) {
      std::fwrite(block, 1, sizeof block, stream);
      lines = 0;
    }
  }
  if (lines > 0) std::fwrite(block, 1, size_t(lines) * line_length, stream);
}

int list_dump(std::FILE* stream, int index, const TapeEntry& entry) {
  long length = entry_length(entry);
  if (length <= 0) return 0;
  char line[summary_size];
  std::fputs(format_summary(line, index, entry), stream);
  std::fputs("\n\n", stream);
  dump_range(stream, entry, 0, length - 1);
  std::fputc('\n', stream);
  return 1;
}
