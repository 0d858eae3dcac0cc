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
constexpr int lines_per_block = 256;

constexpr char hex_digits[] = "0123456789ABCDEF";

struct DumpTables {
  char hex[256][2];
  char shown[256];
};

constexpr DumpTables make_tables() {
  DumpTables tables = {};
  for (int value = 0; value < 256; ++value) {
    tables.hex[value][0] = hex_digits[value >> 4];
    tables.hex[value][1] = hex_digits[value & 0x0F];
    int c = value & 0x7F;
    tables.shown[value] = c < 32 ? '.' : char(c);
  }
  return tables;
}

constexpr DumpTables tables = make_tables();

// "$XXXX:  "; addresses inside an entry never need more than four digits.
void put_address(char* out, unsigned address) {
  out[0] = '$';
  out[1] = hex_digits[(address >> 12) & 0x0F];
  out[2] = hex_digits[(address >> 8) & 0x0F];
  out[3] = hex_digits[(address >> 4) & 0x0F];
  out[4] = hex_digits[address & 0x0F];
  std::memcpy(out + 5, ":  ", 3);
}

// One line for the count (1 to 16) bytes at bytes, shown from address.
void put_line(char* out, unsigned address, const uint8_t* bytes, int count) {
  put_address(out, address);
  char* p = out + hex_column;
  char* column = out + char_column;
  int i = 0;
  for (; i < count; ++i) {
    uint8_t b = bytes[i];
    p[0] = tables.hex[b][0];
    p[1] = tables.hex[b][1];
    p[2] = ' ';
    p += 3;
    column[i] = tables.shown[b];
  }
  for (; i < bytes_per_line; ++i) {
    p[0] = ' ';
    p[1] = ' ';
    p[2] = ' ';
    p += 3;
    column[i] = ' ';
  }
  std::memcpy(p, " -  ", 4);
  column[bytes_per_line] = '\n';
}

}  // namespace

void dump_range(std::FILE* stream, const TapeEntry& entry, long first, long last) {
  long size = entry_length(entry);
  if (last > size - 1) last = size - 1;
  if (first < 0) first = 0;
  if (last < first) return;
  static_assert(char_column + bytes_per_line + 1 == line_length);
  char block[lines_per_block * line_length];
  const uint8_t* data = entry.data.get();
  int lines = 0;
  for (long a = first; a <= last; a += bytes_per_line) {
    long left = last - a + 1;
    int count = left < bytes_per_line ? int(left) : bytes_per_line;
    put_line(block + lines * line_length, unsigned(entry.start_address + a), data + a, count);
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
