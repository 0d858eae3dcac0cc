// A K7 file that is a regular file is read through a mapping: outputs that are the tape
// itself never empty it under the entries still to be written from it, and a tape that
// another program shortens while the run holds it ends the run with message 3, the tape
// kept as it is and the temporary file gone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/harness.h"

namespace {

// Entries that span several pages each, so that a tape emptied under its mapping takes
// pages away that are still to be read.
Bytes entry(int n) {
  return stored_entry("E" + std::to_string(n), 0x80, 0, 0x1000, pattern(9000, n));
}

const Bytes tape = entry(1) + entry(2) + entry(3);

const char cannot_open[] = "Warning (3): Can't open file or file not exists.\n";

std::string summary(int n) {
  return "00" + std::to_string(n) + ": E" + std::to_string(n) + std::string(33, ' ') +
         " - COD NOT - $1000 $3327 ($2328=9000)\n";
}

std::string tape_dir() {
  std::string dir = make_temp_dir();
  write_file(dir + "/game.tap", tape);
  return dir;
}

}  // namespace

// A new K7 file that is the tape under another name is written through the temporary file,
// never into the tape itself.
TEST(MappedTape, ANewFileThatIsTheTapeByAHardLinkIsWrittenAside) {
  std::string dir = tape_dir();
  ASSERT_EQ(link((dir + "/game.tap").c_str(), (dir + "/same.tap").c_str()), 0);
  RunResult r = in_dir(dir, {"-en", "game.tap", "same.tap"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, banner_text + oric_line("game.tap") + separator + summary(1) + summary(2) +
                       summary(3) + separator + out_line("same.tap"));
  EXPECT_EQ(read_file(dir + "/game.tap"), tape);
  EXPECT_EQ(read_file(dir + "/same.tap"), tape);
  EXPECT_EQ(folder_listing(dir), (Names{"game.tap", "same.tap"}));
}

// A numbered file that is the tape: what the entries after it need is taken from the tape
// before it is emptied, so every file gets what the tape held.
TEST(MappedTape, ANumberedFileThatIsTheTapeLeavesTheOthersWhole) {
  struct Case {
    const char* option;
    int linked;  // the numbered file that is a link to the tape
  };
  for (const Case& c : {Case{"-e", 1}, Case{"-e", 2}, Case{"-ec", 1}}) {
    SCOPED_TRACE(std::string(c.option) + " with out.00" + std::to_string(c.linked));
    std::string dir = tape_dir();
    std::string linked = dir + "/out.00" + std::to_string(c.linked);
    ASSERT_EQ(link((dir + "/game.tap").c_str(), linked.c_str()), 0);
    RunResult r = in_dir(dir, {c.option, "game.tap", "out"}, "y");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner_text + oric_line("game.tap") + separator + summary(1) + summary(2) +
                         summary(3) + separator + out_line("out.xxx (xxx=index)"));
    EXPECT_EQ(r.err, "WARNING: out.00" + std::to_string(c.linked) +
                         " exists - Overwrite (y/n/a)? \r" + std::string(79, ' ') + "\r");
    for (int n = 1; n <= 3; ++n) {
      Bytes stored = entry(n);
      Bytes data(stored.end() - 9000, stored.end());
      EXPECT_EQ(read_file(dir + "/out.00" + std::to_string(n)),
                std::string(c.option) == "-ec" ? data : stored)
          << n;
    }
  }
}

// The tape cut short while the run waits for a key: the pages it lost read as nothing
// the run could use, so it ends with message 3 and replaces nothing.
TEST(MappedTape, ATapeShortenedUnderTheRunEndsItWithMessageThree) {
  SKIP_FOR_WINDOWS("the K7 file is not mapped, and the run waits under a pseudo-terminal");
  std::string gap = emulator_gap(EmulatorGap::bus_error_address);
  if (!gap.empty()) GTEST_SKIP() << gap;
  struct Case {
    std::vector<std::string> args;
    const char* wait_for;  // what the run shows while it waits for the key
    const char* key;
  };
  const Case cases[] = {
      {{"-hf:1", "game.tap"}, "E1", "\r"},
      {{"-ld:2", "game.tap", "out"}, "Overwrite (y/n/a)?", "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string dir = tape_dir();
    write_file(dir + "/out.002", "old");
    PtyRun run = start_pty(c.args, dir);
    ASSERT_TRUE(pty_wait_for(run, c.wait_for));
    ASSERT_EQ(truncate((dir + "/game.tap").c_str(), 100), 0);
    pty_send(run, c.key);
    EXPECT_EQ(pty_finish(run), 3);
    // The terminal ends the line with a carriage return and a line feed.
    EXPECT_NE(run.screen.find(std::string(cannot_open, sizeof cannot_open - 2) + "\r\n"),
              std::string::npos)
        << run.screen;
    EXPECT_EQ(read_file(dir + "/game.tap"), Bytes(tape.begin(), tape.begin() + 100));
    EXPECT_EQ(folder_listing(dir), (Names{"game.tap", "out.002"}));
  }
}
