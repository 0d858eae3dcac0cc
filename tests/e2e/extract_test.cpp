// Extraction into numbered files, a new K7 file or bare data; listing files; the
// overwrite question; output that cannot be written whole.
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"

namespace {

// What standard error shows once a question has been answered with yes or all: return to column 0,
// blanks over the text, return again. A refusal leaves the question standing and only ends its
// line.
const char cleared[] =
    "\r                                                                               \r";

// The arguments are name, type byte, autorun byte, start address and data. The type bytes 0x00,
// 0x80 and 0x40 are listed as BAS, COD and DAT; autorun 0 shows as NOT and 4 as AUT.
const Bytes entry_1 = stored_entry("ONE", 0x00, 0, 0x0501, pattern(40));
const Bytes entry_2 = stored_entry("TWO", 0x80, 4, 0x0600, pattern(3, 1));
const Bytes entry_3 = stored_entry("THREE", 0x40, 0, 0xBFFF, pattern(17, 2));
// The name is padded to 35 columns, so the spaces shrink as it grows: 3 + 32 here, 5 + 30 for
// THREE. The end address is inclusive: $0501 + 40 - 1 = $0528.
const std::string line_1 =
    "001: ONE" + std::string(32, ' ') + " - BAS NOT - $0501 $0528 ($0028=40)\n";
const std::string line_2 =
    "002: TWO" + std::string(32, ' ') + " - COD AUT - $0600 $0602 ($0003=3)\n";
const std::string line_3 =
    "003: THREE" + std::string(30, ' ') + " - DAT NOT - $BFFF $C00F ($0011=17)\n";

// Each call makes a new folder, so output files left by one run cannot raise the overwrite
// question in another.
std::string tape_dir() {
  std::string dir = make_temp_dir();
  write_file(dir + "/game.tap", entry_1 + entry_2 + entry_3);
  return dir;
}

}  // namespace

TEST(Extract, EachEntryIntoItsOwnNumberedFile) {
  std::string dir = tape_dir();
  RunResult r = in_dir(dir, {"-e", "game.tap"});
  EXPECT_EQ(r.out, banner_text + oric_line("game.tap") + separator + line_1 + line_2 + line_3 +
                       separator + out_line("output.xxx (xxx=index)"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir + "/output.001"), entry_1);
  EXPECT_EQ(read_file(dir + "/output.002"), entry_2);
  EXPECT_EQ(read_file(dir + "/output.003"), entry_3);
  // The pieces joined give back the tape byte for byte, so each numbered file must keep its
  // entry's header and name, not just its data.
  EXPECT_EQ(read_file(dir + "/output.001") + read_file(dir + "/output.002") +
                read_file(dir + "/output.003"),
            read_file(dir + "/game.tap"));
  EXPECT_EQ(folder_listing(dir), (Names{"game.tap", "output.001", "output.002", "output.003"}));

  // The number is the entry's index in the tape, not a count of files written: selecting entry 2
  // alone gives part.002.
  RunResult named = in_dir(dir, {"-e:2", "game.tap", "part"});
  EXPECT_EQ(named.out, banner_text + oric_line("game.tap") + separator + line_2 + separator +
                           out_line("part.xxx (xxx=index)"));
  EXPECT_EQ(read_file(dir + "/part.002"), entry_2);
  EXPECT_FALSE(file_exists(dir + "/part.001"));
}

TEST(Extract, BareDataOfAnEntry) {
  std::string dir = tape_dir();
  RunResult r = in_dir(dir, {"-ec:3", "game.tap"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir + "/output.003"), pattern(17, 2));
  EXPECT_FALSE(file_exists(dir + "/output.001"));
}

TEST(Extract, SelectedEntriesIntoOneNewTape) {
  std::string dir = tape_dir();
  // The selection is given as 3 then 1, but lines and entries come out in tape order.
  RunResult r = in_dir(dir, {"-en:3:1", "game.tap", "two.tap"});
  EXPECT_EQ(r.out, banner_text + oric_line("game.tap") + separator + line_1 + line_3 + separator +
                       out_line("two.tap"));
  EXPECT_EQ(read_file(dir + "/two.tap"), entry_1 + entry_3);
  // Option letters work in upper case too, and without a name the new tape is plain "output", with
  // no number.
  RunResult plain = in_dir(dir, {"-EN:2", "game.tap"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(read_file(dir + "/output"), entry_2);
  EXPECT_EQ(read_file(dir + "/game.tap"), entry_1 + entry_2 + entry_3);
}

TEST(Overwrite, TheQuestionAndItsAnswers) {
  const char question[] = "WARNING: output.002 exists - Overwrite (y/n/a)? ";
  // y replaces this file only: output.003 is asked about again.
  std::string dir = tape_dir();
  write_file(dir + "/output.002", std::string("old"));
  write_file(dir + "/output.003", std::string("old"));
  // The q is no answer and the capital Y accepts output.002. An up-arrow sequence then comes
  // before the y for output.003. Each question is expected once, so stray keys must not print it
  // again.
  RunResult y = in_dir(dir, {"-e", "game.tap"}, "qY\x1b[Ay");
  EXPECT_EQ(y.err, std::string(question) + cleared +
                       "WARNING: output.003 exists - Overwrite (y/n/a)? " + cleared);
  EXPECT_EQ(y.status, 0);
  EXPECT_EQ(read_file(dir + "/output.003"), entry_3);

  // a replaces this one and every later one without asking.
  RunResult a = in_dir(dir, {"-e", "game.tap"}, "a");
  EXPECT_EQ(a.err, "WARNING: output.001 exists - Overwrite (y/n/a)? " + std::string(cleared));
  EXPECT_EQ(a.status, 0);

  // n, or end of input, ends the run with 13 and leaves the file as it was; the files
  // before it remain.
  for (const char* keys : {"N", ""}) {
    // A new folder is needed: in the old one output.001 would be asked about first, and output.003
    // would already exist.
    std::string fresh = tape_dir();
    write_file(fresh + "/output.002", std::string("old"));
    RunResult n = in_dir(fresh, {"-e", "game.tap"}, keys);
    EXPECT_EQ(n.err, std::string(question) + "\n");
    EXPECT_EQ(n.status, 13);
    EXPECT_EQ(text_of(read_file(fresh + "/output.002")), "old");
    EXPECT_EQ(read_file(fresh + "/output.001"), entry_1);
    EXPECT_FALSE(file_exists(fresh + "/output.003"));
  }
}

TEST(Overwrite, QuestionShowsOnlyTheFileName) {
  std::string dir = tape_dir();
  RunResult mk = in_dir(dir, {"-en:1", "game.tap", "sub.tap"});
  ASSERT_EQ(mk.status, 0);
  RunResult r = in_dir(dir, {"-en:1", "game.tap", "./sub.tap"}, "y");
  EXPECT_EQ(r.err, "WARNING: sub.tap exists - Overwrite (y/n/a)? " + std::string(cleared));
}

TEST(Listing, DumpOfTwoEntries) {
  std::string dir = make_temp_dir();
  write_file(dir + "/two.tap",
             stored_entry("HI", 0x80, 0, 0x0500,
                          {0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x0D, 0x0A, 0x00, 0xC1, 0xE2, 0xA0, 0x9B,
                           0x20, 0x31, 0x32, 0x33, 0x34, 0x35}) +
                 stored_entry("Z", 0x40, 0, 0x0000, {0x7F}));
  RunResult r = in_dir(dir, {"-ld", "two.tap", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(r.out.size() - 79), out_line("list.xxx (xxx=index)"));
  // The 18 bytes fill one row of 16 and a padded row of 2. The text column drops the top bit
  // before choosing a character: 0xC1 shows as A and 0xE2 as b, while 0x9B becomes 0x1B, a control
  // code, and shows as a dot.
  EXPECT_EQ(text_of(read_file(dir + "/list.001")),
            "001: HI                                  - COD NOT - $0500 $0511 ($0012=18)\n"
            "\n"
            "$0500:  48 65 6C 6C 6F 0D 0A 00 C1 E2 A0 9B 20 31 32 33  -  Hello...Ab . 123\n"
            "$0510:  34 35                                            -  45              \n"
            "\n");
  // One byte at $0000 also ends at $0000. 0x7F goes into the text column as it is, not as a dot.
  EXPECT_EQ(text_of(read_file(dir + "/list.002")),
            "002: Z                                   - DAT NOT - $0000 $0000 ($0001=1)\n"
            "\n"
            "$0000:  7F                                               -  \x7f               \n"
            "\n");
}

TEST(Create, AnswersNotImplementedAtTheFirstSelectedEntry) {
  std::string dir = tape_dir();
  RunResult r = in_dir(dir, {"-cd:2-3", "game.tap"});
  EXPECT_EQ(r.out, banner_text + oric_line("game.tap") + separator + line_2);
  EXPECT_EQ(r.err, "Warning (5): Option not implemented.\n");
  EXPECT_EQ(r.status, 5);
  // The tape has three entries, so 7 selects none: the unimplemented option is never reached and
  // the run succeeds.
  RunResult none = in_dir(dir, {"-cbd:7", "game.tap"});
  EXPECT_EQ(none.out, banner_text + oric_line("game.tap"));
  EXPECT_EQ(none.status, 0);
}

TEST(WriteFailure, NumberedFileCutShortIsMessageNine) {
  SKIP_FOR_WINDOWS("a file-size limit (RLIMIT_FSIZE) is POSIX");
  std::string dir = tape_dir();
  // The limit of 30 bytes lies between the two files: entry 2 takes 20 bytes (13 before the name,
  // 4 for the name and its NUL, 3 of data) and entry 3 takes 36. The first is therefore whole and
  // the second fails after its line is printed.
  RunResult r = in_dir(dir, {"-e:2-3", "game.tap"}, "", 30);
  EXPECT_EQ(r.err, "Warning (9): Can't write in output.xxx file.\n");
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.out, banner_text + oric_line("game.tap") + separator + line_2 + line_3);
  EXPECT_EQ(read_file(dir + "/output.002"), entry_2);

  std::string listing = tape_dir();
  // The heading line and the blank line take 77 bytes, so a limit of 100 cuts the first dump row
  // of output.001.
  RunResult ld = in_dir(listing, {"-ld", "game.tap"}, "", 100);
  EXPECT_EQ(ld.err, "Warning (9): Can't write in output.xxx file.\n");
  EXPECT_EQ(ld.status, 9);
}

TEST(WriteFailure, NewTapeCutShortIsMessageSix) {
  SKIP_FOR_WINDOWS("/dev/full is POSIX");
  std::string dir = tape_dir();
  // Entry 1 takes 57 bytes, so the limit of 60 is met inside entry 2. All three lines are still
  // expected, but not the closing separator and output line.
  RunResult r = in_dir(dir, {"-en", "game.tap", "new.tap"}, "", 60);
  EXPECT_EQ(r.out, banner_text + oric_line("game.tap") + separator + line_1 + line_2 + line_3);
  EXPECT_EQ(r.err, "Warning (6): Can't write in new file.\n");
  EXPECT_EQ(r.status, 6);
  if (!file_exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  // The device opens normally but every write to it fails for lack of space. As it already exists,
  // the overwrite question needs the y.
  RunResult full = in_dir(dir, {"-en", "game.tap", "/dev/full"}, "y");
  EXPECT_EQ(full.status, 6);
}

TEST(Overwrite, QuestionComesAfterTheLinesAboveItInOneStream) {
  std::string dir = tape_dir();
  write_file(dir + "/output.002", std::string("old"));
  RunOptions options;
  options.dir = dir;
  options.input = "y";
  // With both streams in one, the order of the texts can be checked: buffered summary lines must
  // be flushed before the question is written, or it would appear above them.
  options.merge_streams = true;
  RunResult r = run_bandix({"-e:2", "game.tap"}, options);
  EXPECT_EQ(r.out, banner_text + oric_line("game.tap") + separator + line_2 +
                       "WARNING: output.002 exists - Overwrite (y/n/a)? " + cleared + separator +
                       out_line("output.xxx (xxx=index)"));
}
