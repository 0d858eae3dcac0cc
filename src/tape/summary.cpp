/*
 * Formats an entry as one line of fixed columns, and separately masks control bytes for a
 * terminal.
 */
#include "tape/summary.h"

#include <cstdio>

namespace {

const char* type_word(uint8_t file_type) {
  switch (file_type) {
    case file_type_basic:
      return "BAS";
    case file_type_data:
      return "DAT";
    case file_type_code:
      return "COD";
    default:
      return "???";
  }
}

}  // namespace

char* format_summary(char* line, int index, const TapeEntry& entry) {
  long length = entry_length(entry);
  // Negative widths pad on the right and precisions cut, so a 254-character name still takes 35
  // columns.
  std::snprintf(line, summary_size, "%0*i: %*.*s - %*.*s %*.*s - $%0*X $%0*X ($%0*X=%u)", 3, index,
                -35, 35, entry.name, -3, 3, type_word(entry.header.file_type), -3, 3,
                entry.header.auto_run != 0 ? "AUT" : "NOT", 4, unsigned(entry.start_address), 4,
                unsigned(entry.end_address), 4, unsigned(length), unsigned(length));
  return line;
}

void make_printable(char* out, const char* line) {
  size_t i = 0;
  for (; line[i] != '\0'; ++i) {
    // Unsigned, because where char is signed a byte such as 0xE9 would be negative and become '?'.
    unsigned char c = static_cast<unsigned char>(line[i]);
    out[i] = (c < 0x20 || (c >= 0x7F && c <= 0x9F)) ? '?' : char(c);
  }
  out[i] = '\0';
}
