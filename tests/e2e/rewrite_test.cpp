// Rewriting the K7 file: auto-run flags, deleting, merging, headers; the temporary file
// and its replacement of the K7 file.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "numbered_entries.h"
#include "support/harness.h"

namespace {

Bytes with_auto(int n, uint8_t autorun) {
  return entry(n, autorun);
}

// The count comes first and the starting number second: tape_of(4, 3) runs to 3 + 4 - 1 = 6, so it
// holds entries 3 to 6.
Bytes tape_of(int count, int first = 1) {
  return entries(first, first + count - 1);
}

// 200 entries of 64 KiB with the auto-run value given: long enough to write that a kill
// meets the run at any of its steps.
Bytes big_tape(uint8_t auto_run) {
  // From start 0x0000, 65536 bytes end at 0xFFFF, the last address that the two address bytes of a
  // header can hold. Two tapes made with different auto-run values have the same size and differ
  // in the flag alone.
  Bytes tape;
  for (int n = 0; n < 200; ++n)
    tape = tape + stored_entry("BIG", 0x80, auto_run, 0x0000, pattern(65536, n));
  return tape;
}

// Starts the program in dir on args, its streams on the null device, and kills it after
// delay_us microseconds, wherever it is then; the run's process number.
pid_t kill_run_after(const std::string& dir, const std::vector<std::string>& args, int delay_us) {
  StartOptions options;
  options.out = Stream::null_device;
  options.err = Stream::null_device;
  BackgroundRun run = start_bandix(args, dir, options);
  usleep(useconds_t(delay_us));
  // SIGKILL can't be caught, so no cleanup in the program runs. The signal has to go out before
  // finish_run, which waits for the end of the run.
  kill(run.pid, SIGKILL);
  finish_run(run);
  return run.pid;
}

}  // namespace

// The flags start as unset, 0xC7 and unset: -a writes 4 over a flag that is already set to another
// value as well as over an unset one.
TEST(Rewrite, AutoRunSetAndClearedInPlace) {
  std::string dir = dir_with(entry(1) + with_auto(2, 0xC7) + entry(3));
  RunResult a = in_dir(dir, {"-a:2-3", "game.tap"});
  EXPECT_EQ(a.out, banner_text + oric_line("game.tap") + separator + line_of(2, 2, "AUT") +
                       line_of(3, 3, "AUT") + separator);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(read_file(dir + "/game.tap"), entry(1) + with_auto(2, 4) + with_auto(3, 4));
  EXPECT_EQ(folder_listing(dir), Names{"game.tap"});

  RunResult na = in_dir(dir, {"-na:3", "game.tap"});
  EXPECT_EQ(na.status, 0);
  // Clearing entry 3 gives back its first bytes exactly, while entry 2, outside the list, keeps
  // the 4 of the run before.
  EXPECT_EQ(read_file(dir + "/game.tap"), entry(1) + with_auto(2, 4) + entry(3));
}

TEST(Rewrite, NewFileLeavesTheTapeUntouched) {
  Bytes tape = tape_of(3);
  std::string dir = dir_with(tape);
  RunResult r = in_dir(dir, {"-a:1", "game.tap", "new.tap"});
  EXPECT_EQ(r.out, banner_text + oric_line("game.tap") + separator + line_of(1, 1, "AUT") +
                       separator + out_line("new.tap"));
  EXPECT_EQ(read_file(dir + "/game.tap"), tape);
  // Entries outside the list are copied too: -a:1 changes the first one, and 2 and 3 follow
  // unchanged.
  EXPECT_EQ(read_file(dir + "/new.tap"), with_auto(1, 4) + entry(2) + entry(3));
}

TEST(Rewrite, TemporaryNameOfATmpTape) {
  // The temporary name is the tape's name with its extension turned into TMP, which here is the
  // tape itself. The run must neither take the tape for a leftover nor leave a second file behind.
  std::string dir = dir_with(tape_of(2), "GAME.TMP");
  RunResult r = in_dir(dir, {"-a", "GAME.TMP"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir + "/GAME.TMP"), with_auto(1, 4) + with_auto(2, 4));
  EXPECT_EQ(folder_listing(dir), Names{"GAME.TMP"});
}

// A new file whose temporary name is the tape's own name goes through a name of its own:
// the tape is neither asked about nor touched.
TEST(Rewrite, ANewFileNamedLikeTheTapeWithoutItsTmp) {
  for (const char* option : {"-en", "-a:1"}) {
    std::string dir = dir_with(tape_of(2), "game.TMP");
    RunResult r = in_dir(dir, {option, "game.TMP", "game.tap"});
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_EQ(r.err, "") << option;
    EXPECT_EQ(read_file(dir + "/game.TMP"), tape_of(2)) << option;
    // Without a list -en takes all entries, so its copy equals the tape; -a:1 differs from it in
    // the first flag.
    EXPECT_EQ(read_file(dir + "/game.tap"),
              std::string(option) == "-en" ? tape_of(2) : with_auto(1, 4) + entry(2))
        << option;
    // Upper case sorts before lower case in these listings, so game.TMP stands ahead of game.tap.
    EXPECT_EQ(folder_listing(dir), (Names{"game.TMP", "game.tap"})) << option;
  }
}

TEST(Rewrite, DeleteSelectedEntries) {
  Bytes tape = tape_of(4);
  std::string dir = dir_with(tape);
  RunResult none = in_dir(dir, {"-ed", "game.tap", "copy.tap"});
  // With no list -ed selects nothing: the copy is whole, and the output has no entry lines and no
  // separators around them.
  EXPECT_EQ(none.out, banner_text + oric_line("game.tap") + out_line("copy.tap"));
  EXPECT_EQ(read_file(dir + "/copy.tap"), tape);

  RunResult some = in_dir(dir, {"-ed:2-3", "game.tap"});
  EXPECT_EQ(some.out, banner_text + oric_line("game.tap") + separator + line_of(2, 2) +
                          line_of(3, 3) + separator);
  EXPECT_EQ(read_file(dir + "/game.tap"), entry(1) + entry(4));

  // Numbers are positions in the tape as it now stands. After the run before, it holds entries 1
  // and 4, so 1-2 selects both.
  RunResult all = in_dir(dir, {"-ed:1-2", "game.tap"});
  EXPECT_EQ(all.status, 0);
  // Deleting the last entries leaves an empty file; the tape itself is not removed.
  EXPECT_EQ(read_file(dir + "/game.tap"), Bytes());
}

TEST(Rewrite, NothingReadLeavesTheFileAndNoTemporary) {
  std::string dir = dir_with(Bytes{1, 2, 3});
  // The three options run on the same folder one after another, so a change or a leftover from one
  // would also show in the next.
  for (const char* option : {"-a", "-na", "-ed:1"}) {
    RunResult r = in_dir(dir, {option, "game.tap"});
    EXPECT_EQ(r.status, 4) << option;
    EXPECT_EQ(r.err, "Warning (4): Incorect file, is not a Oric k7file.\n");
    EXPECT_EQ(read_file(dir + "/game.tap"), (Bytes{1, 2, 3}));
    EXPECT_EQ(folder_listing(dir), Names{"game.tap"});
  }
}

TEST(Merge, AppendsWithoutAList) {
  std::string dir = dir_with(tape_of(4));
  // s1 holds two entries, but a merge takes the first of each source: entry 12 must not turn up in
  // the tape.
  write_file(dir + "/s1", entry(11) + entry(12));
  write_file(dir + "/s2", entry(13));
  RunResult r = in_dir(dir, {"-mr", "game.tap", "s1", "s2"});
  // line_of takes the position in the tape and then the entry's number: entry 11 lands at position
  // 5, behind the four already there.
  EXPECT_EQ(r.out, banner_text + oric_line("game.tap") + separator + line_of(5, 11) +
                       line_of(6, 13) + separator);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir + "/game.tap"), tape_of(4) + entry(11) + entry(13));
}

TEST(Merge, ReplacesSelectedEntries) {
  std::string dir = dir_with(tape_of(9));
  write_file(dir + "/s1", entry(21));
  write_file(dir + "/s2", entry(22));
  RunResult r = in_dir(dir, {"-mr:2:7", "game.tap", "s1", "s2"});
  EXPECT_EQ(r.out, banner_text + oric_line("game.tap") + separator + line_of(2, 21) +
                       line_of(7, 22) + separator);
  // Slots and sources pair up in order, 2 with s1 and 7 with s2. Around them stay entry 1, entries
  // 3 to 6 from tape_of(4, 3), and 8 and 9 from tape_of(2, 8).
  EXPECT_EQ(read_file(dir + "/game.tap"),
            entry(1) + entry(21) + tape_of(4, 3) + entry(22) + tape_of(2, 8));

  // A missing first source leaves entry 2 as it is; the second still replaces entry 7.
  std::string missing = dir_with(tape_of(9));
  write_file(missing + "/s2", entry(22));
  RunResult m = in_dir(missing, {"-mr:2:7", "game.tap", "nothing", "s2"});
  EXPECT_EQ(m.out, banner_text + oric_line("game.tap") + separator + line_of(7, 22) + separator);
  EXPECT_EQ(read_file(missing + "/game.tap"), tape_of(6) + entry(22) + tape_of(2, 8));
}

TEST(Merge, SlotWithoutEntryConsumesItsSource) {
  std::string dir = dir_with(tape_of(5));
  write_file(dir + "/s1", entry(31));
  write_file(dir + "/s2", entry(32));
  // Slot 7 lies beyond the five entries, yet s1 is paired with it and used up. s2 has no slot
  // left, so it is appended at position 6.
  RunResult r = in_dir(dir, {"-mr:7", "game.tap", "s1", "s2"});
  EXPECT_EQ(r.out, banner_text + oric_line("game.tap") + separator + line_of(6, 32) + separator);
  EXPECT_EQ(read_file(dir + "/game.tap"), tape_of(5) + entry(32));
}

TEST(Merge, CreatesAMissingTape) {
  std::string dir = make_temp_dir();
  write_file(dir + "/s1", entry(1));
  write_file(dir + "/s2", entry(2));
  write_file(dir + "/s3", entry(3));
  RunResult r = in_dir(dir, {"-mr", "new.tap", "s1", "s2", "s3"});
  EXPECT_EQ(r.out, banner_text + oric_line("new.tap") + separator + line_of(1, 1) + line_of(2, 2) +
                       line_of(3, 3) + separator);
  EXPECT_EQ(read_file(dir + "/new.tap"), tape_of(3));
  EXPECT_EQ(folder_listing(dir), (Names{"new.tap", "s1", "s2", "s3"}));

  // When no source gives an entry, the missing tape is not created, not even as an empty file.
  RunResult nothing = in_dir(dir, {"-mr", "other.tap", "absent"});
  EXPECT_EQ(nothing.status, 4);
  EXPECT_EQ(folder_listing(dir), (Names{"new.tap", "s1", "s2", "s3"}));
}

TEST(Merge, StopsAtNineHundredNinetyNineEntries) {
  Bytes tape;
  // With 998 entries there is room for one more: s1 becomes number 999, and s2 and s3 are turned
  // away with a single warning between them. That warning goes to standard output among the entry
  // lines, and the status stays 0.
  for (int n = 0; n < 998; ++n) tape = tape + stored_entry("K", 0x80, 0, 0x0500, pattern(1, n));
  std::string dir = dir_with(tape);
  write_file(dir + "/s1", entry(1));
  write_file(dir + "/s2", entry(2));
  write_file(dir + "/s3", entry(3));
  RunResult r = in_dir(dir, {"-mr", "game.tap", "s1", "s2", "s3"});
  EXPECT_EQ(r.out, banner_text + oric_line("game.tap") + separator + line_of(999, 1) +
                       "Warning (8): Can't add a new file Max=999.\n" + separator);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir + "/game.tap"), tape + entry(1));
}

TEST(Merge, SourceWithDamagedFirstEntryGivesNothing) {
  std::string dir = dir_with(tape_of(2));
  Bytes damaged = entry(41);
  // This breaks the third 0x16 of the leader. Entry 42 behind it is intact, but the merge does not
  // search on for it, and the next source takes position 3.
  damaged[2] = 0;
  write_file(dir + "/bad", damaged + entry(42));
  write_file(dir + "/good", entry(43));
  RunResult r = in_dir(dir, {"-mr", "game.tap", "bad", "good"});
  EXPECT_EQ(r.out, banner_text + oric_line("game.tap") + separator + line_of(3, 43) + separator);
  EXPECT_EQ(read_file(dir + "/game.tap"), tape_of(2) + entry(43));
}

TEST(HeaderFile, WrapsAPlainFile) {
  std::string dir = make_temp_dir();
  Bytes plain = pattern(300, 5);
  plain[0] = 0x00;  // no signature: a plain file
  write_file(dir + "/plain.bin", plain);
  // Return at once keeps the empty name and the start address.
  RunResult r = in_dir(dir, {"-hf", "plain.bin", "wrapped.tap"}, "\r");
  EXPECT_EQ(r.status, 0);
  // Bytes 8 and 9 hold the end address and 10 and 11 the start, high byte first. From $0001, 300
  // bytes end at 1 + 300 - 1 = 300 = $012C. The last 0x00 closes the empty name.
  EXPECT_EQ(read_file(dir + "/wrapped.tap"), (Bytes{0x16, 0x16, 0x16, 0x24, 0x00, 0x00, 0x80, 0x00,
                                                    0x01, 0x2C, 0x00, 0x01, 0x00, 0x00} +
                                              plain));
  EXPECT_EQ(r.out,
            banner_text + oric_line("plain.bin") + separator + separator + out_line("wrapped.tap"));
  // The editor draws its line on standard error, which is why standard output has nothing between
  // its separators. The name field is 35 wide, all blanks for an empty name.
  EXPECT_NE(r.err.find("\r001: " + std::string(35, ' ') + " - COD NOT - $0001 $012C ($012C=300)\n"),
            std::string::npos);
  EXPECT_EQ(read_file(dir + "/plain.bin"), plain);
}

TEST(HeaderFile, RenamesAndMovesAnEntry) {
  std::string dir = dir_with(tape_of(2));
  // Name "AB", then End to the last address digit, back three, type C000.
  RunResult r = in_dir(dir, {"-hf:2", "game.tap"}, "AB\x1b[F\x1b[D\x1b[D\x1b[Dc000\r");
  EXPECT_EQ(r.status, 0);
  // The data stays as it was and the end address follows the new start: three bytes from $C000 end
  // at $C002.
  Bytes expected = entry(1) + stored_entry("AB", 0x80, 0, 0xC000, pattern(3, 2));
  EXPECT_EQ(read_file(dir + "/game.tap"), expected);
}

TEST(HeaderFile, SizesThatDoNotFitWrapNothing) {
  // An empty file has no last byte to give an end address. From $0001, 65536 bytes would end at
  // $10000, which two bytes can't hold; 65535 would still end at $FFFF.
  for (size_t size : {size_t(0), size_t(65536)}) {
    std::string dir = make_temp_dir();
    write_file(dir + "/plain.bin", Bytes(size, 0x41));
    RunResult r = in_dir(dir, {"-hf", "plain.bin"}, "\r");
    EXPECT_EQ(r.status, 4) << size;
    EXPECT_EQ(read_file(dir + "/plain.bin").size(), size);
    EXPECT_EQ(folder_listing(dir), Names{"plain.bin"});
  }
}

TEST(Faults, FailedWriteNeverReplacesTheTape) {
  SKIP_FOR_WINDOWS("/dev/full is POSIX");
  Bytes tape = tape_of(3);
  std::string dir = dir_with(tape);
  RunResult limited = in_dir(dir, {"-a", "game.tap"}, "", 40);
  EXPECT_EQ(limited.err, "Warning (6): Can't write in new file.\n");
  EXPECT_EQ(limited.status, 6);
  EXPECT_EQ(read_file(dir + "/game.tap"), tape);

  // GTEST_SKIP leaves the test here, so the part above has run even on a system without the
  // device.
  if (!file_exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  // The device exists already, so the run asks before it overwrites; y gets it as far as the
  // write, which fails there for want of space.
  RunResult full = in_dir(dir, {"-na", "game.tap", "/dev/full"}, "y");
  EXPECT_EQ(full.status, 6);
  EXPECT_EQ(read_file(dir + "/game.tap"), tape);
}

TEST(Faults, EndedAtAPromptLeavesTheTape) {
  Bytes tape = tape_of(30);
  std::string dir = dir_with(tape);
  RunResult escape = in_dir(dir, {"-vm", "game.tap"}, "\x1b");
  // 27 is the character code of Escape.
  EXPECT_EQ(escape.status, 27);
  write_file(dir + "/game.TMP", std::string("old"));
  // A file under the temporary name is asked about. The answer n ends the run with 13 before
  // anything is written, so both the old file and the tape survive.
  RunResult no = in_dir(dir, {"-a", "game.tap"}, "n");
  EXPECT_EQ(no.status, 13);
  EXPECT_EQ(read_file(dir + "/game.tap"), tape);
  EXPECT_EQ(text_of(read_file(dir + "/game.TMP")), "old");
}

TEST(Faults, KilledRewriteLeavesTheOldTapeOrTheNewOne) {
  SKIP_FOR_WINDOWS("POSIX signals");
  const Bytes tape = big_tape(0);
  // The two tapes differ in their flags alone, so a file that mixes old and new parts, or is cut
  // short, equals neither.
  const Bytes rewritten = big_tape(4);
  std::string dir = dir_with(tape);
  std::srand(7);
  for (int attempt = 0; attempt < 8; ++attempt) {
    // The attempt before may have finished its rewrite, and a tape already flagged could not show
    // whether this run replaced it.
    write_file(dir + "/game.tap", tape);
    // A killed run may leave its temporary file. The next run would then stop to ask about it
    // instead of writing, and the kill would test nothing.
    std::remove((dir + "/game.TMP").c_str());
    kill_run_after(dir, {"-a", "game.tap"}, std::rand() % 150000);
    Bytes now = read_file(dir + "/game.tap");
    // Compared as a plain truth value, a failure prints the size and not two tapes of some 13 MB.
    EXPECT_TRUE(now == tape || now == rewritten) << "attempt " << attempt << ": " << now.size();
  }
}

// A run killed while it makes a new file under a name of its own leaves no part of it
// under that name: the file is there whole, or not at all, and beside the tape there is at
// most its temporary file (and, where files are first made under a private name, that
// name).
TEST(Faults, KilledRunLeavesTheNewFileWholeOrNotAtAll) {
  SKIP_FOR_WINDOWS("POSIX signals");
  const Bytes tape = big_tape(0);
  const Bytes rewritten = big_tape(4);
  std::srand(11);
  for (const char* option : {"-en", "-a"}) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      SCOPED_TRACE(std::string(option) + ", attempt " + std::to_string(attempt));
      // A new folder for each attempt: what a killed run leaves must not count against the next
      // one.
      std::string dir = dir_with(tape);
      pid_t pid = kill_run_after(dir, {option, "game.tap", "new.tap"}, std::rand() % 100000);
      // Where the system makes no file without a name, the killed run's private name may
      // stay too, for the next run that makes a temporary file there to remove.
      Names left;
      // The dash after the process number closes it off: the prefix for run 12 does not match a
      // name made by run 123.
      const std::string own = ".bandix-" + std::to_string(pid) + "-";
      for (const std::string& name : folder_listing(dir)) {
        if (!(name.starts_with(own) && name.ends_with(".TMP"))) left.push_back(name);
      }
      // These are the three states a kill may leave: nothing made yet, the temporary file alone,
      // or the finished file alone. Both new names at once would mean that the temporary file was
      // copied and not renamed.
      EXPECT_TRUE(left == Names{"game.tap"} || left == (Names{"game.tap", "new.TMP"}) ||
                  left == (Names{"game.tap", "new.tap"}))
          << testing::PrintToString(left);
      if (file_exists(dir + "/new.tap")) {
        EXPECT_TRUE(read_file(dir + "/new.tap") ==
                    (std::string(option) == "-en" ? tape : rewritten));
      }
      EXPECT_TRUE(read_file(dir + "/game.tap") == tape);
    }
  }
}

TEST(HeaderFile, EditorLineComesAfterTheLinesAboveItInOneStream) {
  std::string dir = dir_with(tape_of(1));
  RunOptions options;
  options.dir = dir;
  // Escape in the editor keeps the entry as it is and the run goes on to make new.tap, unlike
  // Escape at the -vm prompt, which ends the run.
  options.input = "\x1b";
  // With both streams in one, the expected text also fixes their order: the lines on standard
  // output must be out before the editor draws on standard error.
  options.merge_streams = true;
  RunResult r = run_bandix({"-hf", "game.tap", "new.tap"}, options);
  std::string line = "001: E1" + std::string(33, ' ') + " - COD NOT - $0501 $0503 ($0003=3)";
  // The editor draws the whole line, goes back to its start and writes the first five characters,
  // "001: ", again, which puts the cursor on the name. At the end it draws the line once more and
  // closes it with a line feed.
  EXPECT_EQ(r.out, banner_text + oric_line("game.tap") + separator + line + "\r" +
                       line.substr(0, 5) + "\r" + line + "\n" + separator + out_line("new.tap"));
}
