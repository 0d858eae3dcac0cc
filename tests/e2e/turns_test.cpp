// Runs that take turns on one file: numbered outputs that two runs write at once, and a
// live run's temporary file that has a second name while a run on a sibling tape, whose
// temporary name is the same, comes along. Each file ends as one run's whole output, and
// no run removes a file that another holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "numbered_entries.h"
#include "support/harness.h"

namespace {

// Entry n of tape one or two: the same name and start, data of a size of each tape's own,
// so that a file holding the one's entry over the other's shows it.
Bytes entry_of(int tape, int n) {
  return stored_entry("E" + std::to_string(n), 0x80, 0, uint16_t(0x0500 + n),
                      pattern(tape == 1 ? 3 : 40, n));
}

Bytes tape_of(int tape, int count) {
  Bytes bytes;
  for (int n = 1; n <= count; ++n) bytes = bytes + entry_of(tape, n);
  return bytes;
}

std::string numbered(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "o.%03d", n);
  return name;
}

ino_t inode_of(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

}  // namespace

// Two runs writing the same 999 numbered outputs from two tapes, every question answered
// y: both end with 0, as one after the other would, and every file is one run's entry,
// whole.
TEST(Turns, TwoRunsWritingTheSameNumberedOutputsEachWriteWholeFiles) {
  constexpr int count = 999;
  const Bytes tapes[2] = {tape_of(1, count), tape_of(2, count)};
  // A run under an emulator starts slowly: fewer trials meet as often.
  const int trials = windows_program() ? 5 : 50;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::string dir = make_temp_dir();
    write_file(dir + "/one.tap", tapes[0]);
    write_file(dir + "/two.tap", tapes[1]);
    // Every other file is there before: both runs ask about it and wait for its turn, so
    // that the one behind catches up with the other at the next, which one creates.
    for (int n = 1; n <= count; n += 2) write_file(dir + "/" + numbered(n), std::string("old"));
    RunOptions options;
    options.dir = dir;
    options.input = std::string(count, 'y');
    options.timeout_ms = 60000;
    RunResult results[2];
    std::thread second([&] { results[1] = run_bandix({"-e", "two.tap", "o"}, options); });
    results[0] = run_bandix({"-e", "one.tap", "o"}, options);
    second.join();
    for (const RunResult& r : results) {
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 0) << r.err;
    }
    int mixed = 0;
    for (int n = 1; n <= count; ++n) {
      Bytes got = read_file(dir + "/" + numbered(n));
      if (got != entry_of(1, n) && got != entry_of(2, n)) ++mixed;
    }
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(folder_listing(dir).size(), size_t(count + 2));
    if (HasFailure()) break;
  }
}

// A live run's temporary file given a second name elsewhere, as a folder linked whole
// (cp -al) gives it, while a run on a sibling tape of the same temporary name comes along:
// that run waits, and never asks about or removes the locked file; the live run then puts
// its own file in its tape's place.
TEST(Turns, ALiveTemporaryFileWithASecondNameIsNeverTakenFromItsRun) {
  SKIP_FOR_WINDOWS("hard links and a pseudo-terminal");
  std::string dir = make_temp_dir();
  write_file(dir + "/game.tap", entries(1, 2));
  write_file(dir + "/game.k7", entries(3, 4));
  ASSERT_EQ(mkdir((dir + "/copy").c_str(), 0755), 0);
  // The header editor holds the run, its temporary file made, until a key comes.
  PtyRun live = start_pty({"-hf", "game.tap"}, dir);
  ASSERT_TRUE(pty_wait_for(live, "\r001: ", 10000));
  ASSERT_EQ(link((dir + "/game.TMP").c_str(), (dir + "/copy/game.TMP").c_str()), 0);
  RunOptions options;
  options.dir = dir;
  options.input = "yyyy";
  RunResult sibling;
  std::thread other([&] { sibling = run_bandix({"-a", "game.k7"}, options); });
  // The sibling meets the live run's file meanwhile, or comes after its end: either way
  // it must leave the file alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  pty_send(live, "\r\r");
  int live_status = pty_finish(live, 10000);
  other.join();
  EXPECT_EQ(live_status, 0) << live.screen;
  EXPECT_EQ(read_file(dir + "/game.tap"), entries(1, 2));
  // What took the tape's place is the live run's own file, the one linked elsewhere.
  EXPECT_EQ(inode_of(dir + "/game.tap"), inode_of(dir + "/copy/game.TMP"));
  EXPECT_FALSE(sibling.timed_out);
  EXPECT_EQ(sibling.err.find("Overwrite"), std::string::npos) << sibling.err;
  if (sibling.status == 0) {
    EXPECT_EQ(read_file(dir + "/game.k7"), entry(3, 4) + entry(4, 4));
  } else {
    // A run that holds its tape's turn waits a bounded time for a file of two names.
    EXPECT_EQ(sibling.status, 6);
    EXPECT_EQ(sibling.err, "Warning (6): Can't write in new file.\n");
    EXPECT_EQ(read_file(dir + "/game.k7"), entries(3, 4));
  }
  EXPECT_EQ(folder_listing(dir), (Names{"copy", "game.k7", "game.tap"}));
}

// A dangling link that another user planted in a folder sticky and writable by all, as
// /tmp is, leads no run to create the file it points to: the run ends with message 6, and
// nothing is made. Giving a link away takes the rights of root.
TEST(Turns, NoNewFileThroughAnotherUsersLinkInAStickyFolder) {
  SKIP_FOR_WINDOWS("symbolic links and owners of POSIX");
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  std::string dir = make_temp_dir();
  write_file(dir + "/game.tap", entries(1, 2));
  ASSERT_EQ(mkdir((dir + "/shared").c_str(), 01777), 0);
  ASSERT_EQ(chmod((dir + "/shared").c_str(), 01777), 0);
  ASSERT_EQ(mkdir((dir + "/private").c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir + "/private/new.tap").c_str(), (dir + "/shared/new.tap").c_str()), 0);
  ASSERT_EQ(lchown((dir + "/shared/new.tap").c_str(), 65534, 65534), 0);
  for (const char* option : {"-en", "-a"}) {
    SCOPED_TRACE(option);
    RunResult r = in_dir(dir, {option, "game.tap", "shared/new.tap"});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, "Warning (6): Can't write in new file.\n");
    EXPECT_EQ(folder_listing(dir + "/private"), Names{});
    EXPECT_EQ(folder_listing(dir + "/shared"), Names{"new.tap"});
  }
}

// A device as the output name (NUL, and nul.tap, which names it too) has no identity of a
// file, yet it is there: the new K7 file is written to it as it is, with status 0, and no
// temporary file is made beside it.
TEST(Turns, ADeviceAsTheOutputNameIsWrittenAsItIs) {
  if (!windows_program()) GTEST_SKIP() << "the device names of Windows";
  for (const char* device : {"NUL", "nul.tap"}) {
    for (const char* option : {"-en", "-a"}) {
      SCOPED_TRACE(std::string(option) + " into " + device);
      std::string dir = dir_with(entries(1, 2));
      RunResult r = in_dir(dir, {option, "game.tap", device});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(r.out.ends_with(out_line(device))) << r.out;
      EXPECT_EQ(read_file(dir + "/game.tap"), entries(1, 2));
      EXPECT_EQ(folder_listing(dir), Names{"game.tap"});
    }
  }
}

namespace {

// A folder served again through bindfs, a file system of the kind that serves names rather
// than files, as sshfs does; unmounted at the end of the scope. mounted is false where no
// such file system can be mounted here.
struct NameServedFolder {
  std::string under = make_temp_dir();
  std::string path = make_temp_dir();
  bool mounted = std::system(("bindfs '" + under + "' '" + path + "' 2>/dev/null").c_str()) == 0;
  NameServedFolder() = default;
  NameServedFolder(const NameServedFolder&) = delete;
  NameServedFolder& operator=(const NameServedFolder&) = delete;
  ~NameServedFolder() {
    if (!mounted) return;
    std::string quiet = " '" + path + "' 2>/dev/null";
    if (std::system(("fusermount3 -u" + quiet).c_str()) != 0 &&
        std::system(("fusermount -u" + quiet).c_str()) != 0) {
      int ignored = std::system(("umount" + quiet).c_str());
      (void)ignored;
    }
  }
};

}  // namespace

// On a file system that serves names rather than files, a lock taken through one name of a
// file is not seen through another: runs on sibling tapes whose temporary name is one still
// take turns on it. Nobody answers a question: a run that took another's file for one left
// behind would end with 13.
TEST(Turns, SiblingTapesTakeTurnsOnAFileSystemThatServesNames) {
  SKIP_FOR_WINDOWS("a FUSE mount");
  NameServedFolder folder;
  if (!folder.mounted) GTEST_SKIP() << "no bindfs mount can be made here";
  const char* names[] = {"game.tap", "game.k7", "game"};
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    for (const char* name : names) write_file(folder.path + "/" + name, entries(1, 3));
    RunOptions options;
    options.dir = folder.path;
    RunResult results[3];
    std::thread runs[3];
    for (int k = 0; k < 3; ++k) {
      runs[k] = std::thread([&, k] { results[k] = run_bandix({"-a", names[k]}, options); });
    }
    for (std::thread& run : runs) run.join();
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(results[k].status, 0) << names[k] << ": " << results[k].err;
      EXPECT_EQ(read_file(folder.path + "/" + names[k]), entry(1, 4) + entry(2, 4) + entry(3, 4));
    }
    EXPECT_EQ(folder_listing(folder.path), (Names{"game", "game.k7", "game.tap"}));
    if (HasFailure()) break;
  }
}
