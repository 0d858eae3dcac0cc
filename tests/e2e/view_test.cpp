// Viewing a tape: the start-up lines, the K7 file line, separators and summary lines,
// paging, and the loading limits.
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"

namespace {

// The tests look for the prompt on standard error only, so standard output must stay the same with
// and without paging.
const char page_prompt[] = "(press key for next screen, return for next line or escape)";
// Blanks out the prompt and returns to column one. It follows each prompt whatever answers it,
// even the end of input.
const char cleared[] =
    "\r                                                                               \r";

// One entry of each kind the summaries tell apart. The end address shown is inclusive: $0501 plus
// 255 bytes ends at $05FF, and a single byte at $A000 starts and ends there.
Bytes three_entries() {
  return stored_entry("HELLO", 0x00, 0x80, 0x0501, pattern(255)) +
         stored_entry("CODE%d\\x", 0x80, 0x00, 0x0600, pattern(16, 1)) +
         stored_entry("", 0x40, 0x00, 0xA000, pattern(1, 2));
}

// The name field is 35 columns wide: "HELLO" takes 5 and 30 spaces follow.
const std::string line_1 =
    "001: HELLO" + std::string(30, ' ') + " - BAS AUT - $0501 $05FF ($00FF=255)\n";
// This name holds %d and a backslash, which must come out as they are and not act as a format or
// an escape.
const std::string line_2 =
    "002: CODE%d\\x" + std::string(27, ' ') + " - COD NOT - $0600 $060F ($0010=16)\n";
const std::string line_3 = "003: " + std::string(35, ' ') + " - DAT NOT - $A000 $A000 ($0001=1)\n";

// Each call stores the tape in a new folder as game.tap, so args must use that name. Without keys
// the program meets the end of input at once.
RunResult view(const std::vector<std::string>& args, const Bytes& tape,
               const std::string& keys = "") {
  std::string dir = make_temp_dir();
  write_file(dir + "/game.tap", tape);
  RunOptions options;
  options.dir = dir;
  options.input = keys;
  return run_bandix(args, options);
}

// The entries share name, address and length, so their summaries differ only in the number: two
// bytes from $0500 end at $0501.
Bytes many_entries(int count) {
  Bytes tape;
  for (int i = 0; i < count; ++i) tape = tape + stored_entry("E", 0x80, 0, 0x0500, pattern(2, i));
  return tape;
}

}  // namespace

TEST(View, ThreeEntriesByteForByte) {
  RunResult r = view({"-v", "game.tap"}, three_entries());
  EXPECT_EQ(r.out,
            std::string(banner_text) +
                "OricFile: game.tap                                                            \n" +
                separator + line_1 + line_2 + line_3 + separator);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The first percent sign must be the one in the name, four characters in. If the name were
  // missing, npos + 4 would wrap to 3 and the comparison with npos would fail too.
  EXPECT_EQ(r.out.find("%"), r.out.find("CODE%d") + 4);
}

TEST(View, SelectionByIndexList) {
  // The list says 3 before 1, yet the lines come in tape order. The capital V works like the small
  // one.
  RunResult some = view({"-V:3:1", "game.tap"}, three_entries());
  EXPECT_EQ(some.out,
            banner_text + oric_line("game.tap") + separator + line_1 + line_3 + separator);
  // A range wholly past the last entry is no error: status 0, and not even the separators are
  // printed.
  RunResult beyond = view({"-v:4-9", "game.tap"}, three_entries());
  EXPECT_EQ(beyond.out, banner_text + oric_line("game.tap"));
  EXPECT_EQ(beyond.status, 0);
}

TEST(View, NoEntryIsMessageFour) {
  Bytes damaged = three_entries();
  // Only the start of the first entry is spoilt and two whole entries follow, but the expected
  // result is still that of an empty tape: the reader does not search ahead for them.
  damaged[3] = 0x16;
  for (const Bytes& tape : {Bytes(), damaged, Bytes{0x16, 0x16, 0x16}}) {
    RunResult r = view({"-v", "game.tap"}, tape);
    EXPECT_EQ(r.out, banner_text + oric_line("game.tap"));
    EXPECT_EQ(r.err, "Warning (4): Incorect file, is not a Oric k7file.\n");
    EXPECT_EQ(r.status, 4);
  }
}

TEST(View, DamagedLaterEntryEndsTheTape) {
  Bytes tape = three_entries();
  // One missing byte at the end costs the whole third entry. The warning names the last entry that
  // was kept, 002, and the status stays 0.
  Bytes cut(tape.begin(), tape.end() - 1);
  RunResult r = view({"-v", "game.tap"}, cut);
  EXPECT_EQ(r.out, banner_text + oric_line("game.tap") +
                       "Warning (10): Can't read beyond file 002, the rest of k7file is kept.\n" +
                       separator + line_1 + line_2 + separator);
  EXPECT_EQ(r.status, 0);
}

TEST(View, AThousandEntriesWarnOnceAndKeepNineHundredNinetyNine) {
  // The range reaches past the limit, so only entry 999 is listed, and both warnings come before
  // the first separator.
  RunResult r = view({"-v:999-1000", "game.tap"}, many_entries(1000));
  EXPECT_EQ(r.out, banner_text + oric_line("game.tap") +
                       "Warning (7): Can't read a new file Max=999.\n"
                       "Warning (10): Can't read beyond file 999, the rest of k7file is kept.\n" +
                       separator + "999: E" + std::string(34, ' ') +
                       " - COD NOT - $0500 $0501 ($0002=2)\n" + separator);
  EXPECT_EQ(r.status, 0);
  // Exactly 999 entries fit, so the limit must be reported only from the thousandth on.
  RunResult exact = view({"-v:999", "game.tap"}, many_entries(999));
  EXPECT_EQ(exact.out.find("Warning"), std::string::npos);
}

// A tape on a pipe is read as a stream that passes over the data: the same lines, the
// same warnings in the same places and the same end as the tape in a file.
TEST(View, ATapeOnAPipeReadsAsAFile) {
  SKIP_FOR_WINDOWS("the pipe is named by /dev/stdin, which is POSIX");
  Bytes tape = three_entries();
  // The largest span two 16-bit addresses can give: $0000 to $FFFF is 65536 bytes, a length of
  // $10000 that no longer fits in 16 bits itself.
  Bytes big = stored_entry("BIG", 0x40, 0, 0x0000, pattern(65536, 3));
  struct Case {
    const char* option;
    Bytes tape;
    std::string out;  // after the "OricFile:" line
    int status;
  };
  const std::string rest_after_2 =
      "Warning (10): Can't read beyond file 002, the rest of k7file is kept.\n";
  // Warnings concern the whole tape and not the selection: with -v:2 the 70000 trailing bytes of
  // 0x16 form no fourth entry, so the warning names 003 though only 002 is listed. In the last
  // case the tape stops before any entry is complete, which gives status 4 and no separators.
  const Case cases[] = {
      {"-v", tape, separator + line_1 + line_2 + line_3 + separator, 0},
      {"-vm", tape, separator + line_1 + line_2 + line_3 + separator, 0},
      {"-v", Bytes(tape.begin(), tape.end() - 1),
       rest_after_2 + separator + line_1 + line_2 + separator, 0},
      {"-v:2", tape + Bytes(70000, 0x16),
       "Warning (10): Can't read beyond file 003, the rest of k7file is kept.\n" + separator +
           line_2 + separator,
       0},
      {"-v", big + Bytes(big.begin(), big.end() - 1),
       "Warning (10): Can't read beyond file 001, the rest of k7file is kept.\n" + separator +
           "001: BIG" + std::string(32, ' ') + " - DAT NOT - $0000 $FFFF ($10000=65536)\n" +
           separator,
       0},
      {"-v:999-1000", many_entries(1000),
       "Warning (7): Can't read a new file Max=999.\n"
       "Warning (10): Can't read beyond file 999, the rest of k7file is kept.\n" +
           separator + "999: E" + std::string(34, ' ') + " - COD NOT - $0500 $0501 ($0002=2)\n" +
           separator,
       0},
      {"-v", Bytes{0x16, 0x16, 0x16, 0x24}, "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " on " + std::to_string(c.tape.size()) + " bytes");
    RunOptions options;
    // Assigning by range keeps the zero bytes of the tape, which a C string would end at.
    options.input.assign(c.tape.begin(), c.tape.end());
    RunResult r = run_bandix({c.option, "/dev/stdin"}, options);
    EXPECT_EQ(r.out, banner_text + oric_line("/dev/stdin") + c.out);
    EXPECT_EQ(r.err, c.status == 4 ? "Warning (4): Incorect file, is not a Oric k7file.\n" : "");
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(View, LongNamesAreCutInTheFileLine) {
  std::string dir = make_temp_dir();
  std::string name = std::string(80, 'n') + ".tap";
  write_file(dir + "/" + name, three_entries());
  RunOptions options;
  options.dir = dir;
  RunResult r = run_bandix({"-v:1", name}, options);
  // The name has 84 characters and only its first 68 are shown, so the suffix is lost. The line is
  // built by hand because oric_line pads and cannot shorten.
  EXPECT_EQ(r.out, banner_text + ("OricFile: " + std::string(68, 'n') + "\n") + separator + line_1 +
                       separator);
}

TEST(View, ControlBytesOfNamesPassUnchangedToAPipe) {
  // On a terminal \x1b[2J clears the screen and \x9b can open a control sequence. Output here goes
  // to a pipe, where the bytes must arrive unaltered.
  Bytes tape = stored_entry("A\x1b[2J\x9b", 0x80, 0, 0x0600, pattern(1));
  RunResult r = view({"-v", "game.tap"}, tape);
  EXPECT_NE(r.out.find("001: A\x1b[2J\x9b "), std::string::npos);
}

TEST(Paging, StopsEveryTwentyFourLinesUnderVm) {
  // 3 start-up lines, the file line, a separator, 30 summaries, a separator: 36 line ends.
  Bytes tape = many_entries(30);
  RunResult plain = view({"-v", "game.tap"}, tape);
  EXPECT_EQ(plain.err, "");

  // One key is enough: after 24 line ends only 12 remain, fewer than another page.
  RunResult space = view({"-vm", "game.tap"}, tape, " ");
  EXPECT_EQ(space.err, std::string(page_prompt) + cleared);
  EXPECT_EQ(space.status, 0);
  EXPECT_EQ(space.out, plain.out);

  // Return shows one more line, then the next line end stops again.
  RunResult returns = view({"-vm", "game.tap"}, tape, "\r\rx");
  EXPECT_EQ(returns.err,
            std::string(page_prompt) + cleared + page_prompt + cleared + page_prompt + cleared);
  EXPECT_EQ(returns.status, 0);

  // An extended key counts by its second code: an arrow is a page, not an escape.
  RunResult arrow = view({"-vm", "game.tap"}, tape, "\x1b[A");
  EXPECT_EQ(arrow.err, std::string(page_prompt) + cleared);
  EXPECT_EQ(arrow.status, 0);
}

TEST(Paging, EscapeOrEndOfInputEndsTheRun) {
  Bytes tape = many_entries(30);
  // A lone Escape and an input that ends at the prompt must give the same result.
  for (const char* keys : {"\x1b", ""}) {
    RunResult r = view({"-vm", "game.tap"}, tape, keys);
    EXPECT_EQ(r.status, 27);
    size_t lines = 0;
    for (char c : r.out) lines += c == '\n';
    // Nothing may follow the first page, so exactly 24 line ends have come out.
    EXPECT_EQ(lines, 24u);
    EXPECT_EQ(r.err, std::string(page_prompt) + cleared);
  }
}
