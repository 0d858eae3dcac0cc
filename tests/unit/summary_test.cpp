/*
 * Checks the one-line summary of a tape entry, built from its header and name alone, and the copy
 * of it made for terminals.
 */
#include "tape/summary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/tape_builder.h"

namespace {

// An entry without data: the summary reads only the header and the name.
TapeEntry entry_of(const char* name, uint8_t type, uint8_t autorun, uint16_t start, uint16_t end) {
  return entry_from(entry_header(type, autorun, start, end), name, nullptr, 0);
}

}  // namespace

TEST(Summary, LinesAndColumns) {
  struct Case {
    int index;
    TapeEntry entry;
    const char* line;
  };
  // The length counts both ends, so $0501 to $05FF is 255 and $0000 to $FFFF is 65536. Autorun
  // values 1, 4 and 0xFF all read AUT. The name is cut or padded to 35 columns, and a %s in it
  // stays plain text.
  Case cases[] = {
      {1, entry_of("HELLO", 0x00, 0, 0x0501, 0x05FF),
       "001: HELLO                               - BAS NOT - $0501 $05FF ($00FF=255)"},
      {42, entry_of("A NAME OF MORE THAN THIRTY-FIVE CHARACTERS", 0x80, 4, 0xC000, 0xDFFF),
       "042: A NAME OF MORE THAN THIRTY-FIVE CHA - COD AUT - $C000 $DFFF ($2000=8192)"},
      {999, entry_of("", 0x40, 0xFF, 0x0000, 0x0000),
       "999:                                     - DAT AUT - $0000 $0000 ($0001=1)"},
      {7, entry_of("100%s\\n", 0x01, 1, 0x0000, 0xFFFF),
       "007: 100%s\\n                             - ??? AUT - $0000 $FFFF ($10000=65536)"},
      {3, entry_of("X", 0xC0, 0, 0x1000, 0x1000),
       "003: X                                   - ??? NOT - $1000 $1000 ($0001=1)"},
  };
  for (const Case& c : cases) {
    char line[summary_size];
    EXPECT_STREQ(format_summary(line, c.index, c.entry), c.line);
  }
  char line[summary_size];
  EXPECT_EQ(std::strlen(format_summary(line, 7, cases[3].entry)), 79u);
}

TEST(Summary, PrintableCopyForTerminals) {
  char out[summary_size];
  // The control bytes 0x1B, 0x7F and 0x9B become question marks, which leaves [2J as plain text;
  // 0xA0 and 0xFF lie above the control range 0x80 to 0x9F and are kept.
  make_printable(out, "001: A\x1b[2JB\x7f\x9b\xa0\xff!");
  EXPECT_STREQ(out, "001: A?[2JB??\xa0\xff!");
}
