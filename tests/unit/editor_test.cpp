/*
 * Feeds key sequences to edit_header and checks the entry it leaves and the bytes it writes to
 * standard error. Most tests go through edit, which supplies the keys as input, captures standard
 * error and confirms that the line count is untouched. One table covers cursor movement, typing,
 * trimming and the address rules, and the tests after it pin down the redraws exactly. The last
 * test puts a pseudo terminal in place of standard error to see what a terminal would receive.
 */
#include "console/editor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "console_input.h"
#include "support/pseudo_terminal.h"
#include "support/tape_builder.h"
#include "tape/summary.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

const std::string left = "\x1b[D";
const std::string right = "\x1b[C";
const std::string home = "\x1b[H";
const std::string end = "\x1b[F";
const std::string del = "\x1b[3~";
const std::string up_down = "\x1b[A\x1b[B";
// From End (57) three steps left reach the first address digit.
const std::string to_digits = end + left + left + left;

// A BASIC entry from start on with length bytes; the editor reads no data, so it holds none.
TapeEntry entry_of(const std::string& name, uint16_t start, long length) {
  return entry_from(entry_header(file_type_basic, 0, start, uint16_t(start + length - 1)), name,
                    nullptr, 0);
}

// Edits entry 1 with the keys; standard error is captured and returned.
std::string edit(TapeEntry& entry, const std::string& keys) {
  ConsoleState state;
  give_input(state, keys);
  // An arbitrary count that has to come back unchanged.
  state.line_count = 5;
  char line[summary_size];
  // Google Test sends standard error to a file here, so the editor is not writing to a terminal in
  // these tests.
  CaptureStderr();
  edit_header(state, line, 1, entry);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(state.line_count, 5) << "the editor is not paged";
  close(state.keys.fd);
  return err;
}

}  // namespace

// Columns count from 0: the name field is 5 to 39, 40 lies behind it, 53 is the dollar and 54 to
// 57 are the address digits. Typing overwrites and steps right. The end address moves with the
// start, so the length stays the same.
TEST(EditHeader, KeysAndTheEntriesTheyLeave) {
  struct Case {
    const char* what;
    std::string name;
    uint16_t start;
    long length;
    std::string keys;
    std::string new_name;
    uint16_t new_start;
    uint16_t new_end;
  };
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  const std::string x35(35, 'x');
  // Some cases traced: from End at 57, three rights stop at 58, one left returns to 57 and 7 makes
  // 0x0507; a stop at 57 would have given 0x0571. In the backspace and delete case B, C, D and E
  // all land on column 6, which leaves AELLO. With 0x4000 bytes a start of C001 would end at
  // 0x10000 and is refused, while C000 ends at 0xFFFF.
  const Case cases[] = {
      {"rename", "HELLO", 0x0501, 0xFF, "WORLD\r", "WORLD", 0x0501, 0x05FF},
      {"overwrite part of the name", "HELLO", 0x0501, 0xFF, "J\r", "JELLO", 0x0501, 0x05FF},
      {"return alone drops trailing blanks", "AB   ", 0x0501, 0xFF, "\r", "AB", 0x0501, 0x05FF},
      {"return cuts a long name to the field", forty, 0x0501, 0xFF, "\r",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678", 0x0501, 0x05FF},
      {"escape keeps a long name whole", forty, 0x0501, 0xFF, "\x1b", forty, 0x0501, 0x05FF},
      {"escape keeps the name and applies the address", "HELLO", 0x0501, 0xFF,
       "NEW" + to_digits + "c000\x1b", "HELLO", 0xC000, 0xC0FE},
      {"end of input counts as escape", "HELLO", 0x0501, 0xFF, "NEW" + end + "9", "HELLO", 0x0509,
       0x0607},
      {"35 characters fill the field, more are ignored", "HELLO", 0x0501, 0xFF, x35 + "yz\r", x35,
       0x0501, 0x05FF},
      {"right from 40 reaches the dollar, once more the digits", "HELLO", 0x0501, 0xFF,
       x35 + right + right + "1234\r", x35, 0x1234, 0x1332},
      {"the dollar takes no digit", "HELLO", 0x0501, 0xFF, x35 + right + "1234\r", x35, 0x0501,
       0x05FF},
      {"left from the dollar lands behind the name", "HELLO", 0x0501, 0xFF,
       end + left + left + left + left + left + "Q" + left + "Q\r",
       "HELLO" + std::string(29, ' ') + "Q", 0x0501, 0x05FF},
      {"home and end", "HELLO", 0x0501, 0xFF, "AB" + home + "C" + end + "8\r", "CBLLO", 0x0508,
       0x0606},
      {"never left of the name", "HELLO", 0x0501, 0xFF, home + left + "\x08" + del + "\x7fX\r",
       "XELLO", 0x0501, 0x05FF},
      {"never right of the digits' end", "HELLO", 0x0501, 0xFF,
       end + right + right + right + left + "7\r", "HELLO", 0x0507, 0x0605},
      {"backspace and delete only move", "HELLO", 0x0501, 0xFF,
       "AB\x08"
       "C" +
           del +
           "D\x7f"
           "E\r",
       "AELLO", 0x0501, 0x05FF},
      {"up and down do nothing", "HELLO", 0x0501, 0xFF, up_down + "X\r", "XELLO", 0x0501, 0x05FF},
      {"address digits are hex and upper-cased", "HELLO", 0x0501, 0xFF, to_digits + "G: c0x00\r",
       "HELLO", 0xC000, 0xC0FE},
      {"moved to C000 the end follows", "HELLO", 0x0501, 0x2000, to_digits + "C000\r", "HELLO",
       0xC000, 0xDFFF},
      {"an end beyond FFFF is refused, the name still taken", "HELLO", 0x0501, 0x4000,
       "NEW" + to_digits + "C001\r", "NEWLO", 0x0501, 0x4500},
      {"an end at FFFF is taken", "HELLO", 0x0501, 0x4000, to_digits + "C000\r", "HELLO", 0xC000,
       0xFFFF},
      {"a blanked name is empty", "HELLO", 0x0501, 0xFF, "     \r", "", 0x0501, 0x05FF},
      {"percent in the name", "100%", 0x0501, 0xFF, "\r", "100%", 0x0501, 0x05FF},
      {"percent typed", "HELLO", 0x0501, 0xFF, "%s%n\r", "%s%nO", 0x0501, 0x05FF},
      {"control and high bytes at the end are trimmed", "AB\x01\x90\xff", 0x0501, 0xFF, "\r", "AB",
       0x0501, 0x05FF},
      {"control bytes inside are kept",
       "A\x01"
       "B",
       0x0501, 0xFF, "\r",
       "A\x01"
       "B",
       0x0501, 0x05FF},
      {"a high byte typed is ignored", "HELLO", 0x0501, 0xFF, "\xe9X\r", "XELLO", 0x0501, 0x05FF},
      {"an entry without data keeps its addresses", "EMPTY", 0x0501, 0, to_digits + "C000\r",
       "EMPTY", 0x0501, 0x0500},
  };
  for (const Case& c : cases) {
    TapeEntry entry = entry_of(c.name, c.start, c.length);
    edit(entry, c.keys);
    EXPECT_EQ(std::string(entry.name), c.new_name) << c.what;
    EXPECT_EQ(entry.start_address, c.new_start) << c.what;
    EXPECT_EQ(entry.end_address, c.new_end) << c.what;
    // The addresses are held twice, as numbers and as header bytes, and an edit has to keep both
    // in step.
    EXPECT_EQ(entry.header.start_hi, c.new_start >> 8) << c.what;
    EXPECT_EQ(entry.header.start_lo, c.new_start & 0xFF) << c.what;
    EXPECT_EQ(entry.header.end_hi, c.new_end >> 8) << c.what;
    EXPECT_EQ(entry.header.end_lo, c.new_end & 0xFF) << c.what;
  }
}

// Before each key is read the line is written again from its start up to the cursor, which also
// leaves the cursor in place. Right passes over the E by writing it. Three keys give three
// redraws, then comes the whole line with a newline.
TEST(EditHeader, WritesLineRedrawsAndFinalLine) {
  TapeEntry entry = entry_of("HELLO", 0x0501, 0xFF);
  std::string err = edit(entry, "J" + right + "\r");
  EXPECT_EQ(err,
            "001: HELLO                               - BAS NOT - $0501 $05FF ($00FF=255)"
            "\r001: "
            "\r001: J"
            "\r001: JE"
            "\r001: JELLO                               - BAS NOT - $0501 $05FF ($00FF=255)\n");
}

TEST(EditHeader, RedrawCrossesTheGapInOneStep) {
  TapeEntry entry = entry_of("HELLO", 0x0501, 0xFF);
  std::string err = edit(entry, end + left + left + left + left + left + "\x1b");
  const std::string to_40 = "\r001: HELLO" + std::string(30, ' ');
  const std::string to_53 = to_40 + " - BAS NOT - ";
  const std::string tail = "$0501 $05FF ($00FF=255)";
  // Redraws at 5, 57, 56, 55, 54, 53, then 40 where Escape is read.
  EXPECT_EQ(err, to_53.substr(1) + tail + "\r001: " + to_53 + "$050" + to_53 + "$05" + to_53 +
                     "$0" + to_53 + "$" + to_53 + to_40 + to_53 + tail + "\n");
}

TEST(EditHeader, PercentIsShownAsItself) {
  TapeEntry entry = entry_of("%s%n%d", 0x0501, 0xFF);
  std::string err = edit(entry, "\r");
  // The last carriage return begins the final line. The name's 6 characters and 29 blanks fill the
  // field of 35, which would not hold if the name were taken as a format.
  EXPECT_EQ(err.substr(err.rfind('\r')),
            "\r001: %s%n%d" + std::string(29, ' ') + " - BAS NOT - $0501 $05FF ($00FF=255)\n");
}

TEST(EditHeader, TerminalSeesNoControlBytesOfTheName) {
  const std::string hostile = "A\x1b[2J\x07\x9b";
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios settings;
  ASSERT_EQ(tcgetattr(slave, &settings), 0);
  // Raw mode turns off output processing, so a newline is not expanded and the master end reads
  // just the bytes that were written.
  cfmakeraw(&settings);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &settings), 0);

  TapeEntry entry = entry_of(hostile, 0x0501, 0xFF);
  ConsoleState state;
  give_input(state, "\x1b");
  char line[summary_size];
  // Standard error is the slave end during the edit alone and is restored before the checks below.
  int saved = dup(2);
  dup2(slave, 2);
  edit_header(state, line, 1, entry);
  dup2(saved, 2);
  close(saved);

  std::string screen;
  // The slave end is still open, so a blocking read would wait once the screen is drained. Without
  // blocking it returns -1 and the loop ends.
  fcntl(master, F_SETFL, O_NONBLOCK);
  char block[1024];
  ssize_t got;
  while ((got = read(master, block, sizeof block)) > 0) screen.append(block, size_t(got));
  close(master);
  close(slave);
  close(state.keys.fd);

  EXPECT_EQ(screen.find_first_of(std::string("\x1b\x07\x9b", 3)), std::string::npos)
      << testing::PrintToString(screen);
  // Each of the three control bytes becomes one question mark, so the 7 bytes keep 7 columns and
  // 28 blanks fill the field.
  EXPECT_NE(screen.find("\r001: A?[2J??" + std::string(28, ' ') + " - BAS NOT - $0501"),
            std::string::npos)
      << testing::PrintToString(screen);
  // The replacement is for display; the entry keeps the bytes of its name.
  EXPECT_EQ(std::string(entry.name), hostile);
}
