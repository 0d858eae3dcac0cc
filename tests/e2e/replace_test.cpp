// Replacing the K7 file: what a rewrite in place keeps of the file it replaces, the file it
// refuses, the temporary file that is the run's own, a new K7 file that is the K7 file
// itself, reading that never blocks or fails unnoticed, standard output that fails, and
// the turns that rewrites of one tape take.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "numbered_entries.h"
#include "support/harness.h"

namespace {

const Bytes tape = entries(1, 3);
const Bytes tape_a1 = entry(1, 4) + entries(2, 3);  // the tape after -a:1
const Bytes source = stored_entry("SRC", 0x40, 0, 0x9000, pattern(5, 9));

const char cannot_open[] = "Warning (3): Can't open file or file not exists.\n";
const char cannot_write_new[] = "Warning (6): Can't write in new file.\n";
const char cannot_write_stdout[] = "Warning (11): Can't write on standard output.\n";
const char in_use[] = "Warning (12): k7file is in use, waiting.\n";

mode_t mode_of(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

std::string link_of(const std::string& path) {
  char target[4096];
  ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  return length < 0 ? "(no link)" : std::string(target, size_t(length));
}

struct Ended {
  int status;
  std::string out, err;
};

Ended run_with(const std::string& dir, const std::vector<std::string>& args,
               const StartOptions& setup) {
  BackgroundRun child = start_bandix(args, dir, setup);
  int status = finish_run(child);
  return {status, child.out_text, child.err_text};
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

}  // namespace

TEST(NoMemory, RewriteInPlaceUnderAnAddressSpaceLimitIsMessageTwo) {
  SKIP_FOR_WINDOWS("an address-space limit (RLIMIT_AS) does not reach a program under wine");
  if (sanitized()) GTEST_SKIP() << "the sanitizers need more address space than the limit";
  std::string gap = emulator_gap(EmulatorGap::address_space_limit);
  if (!gap.empty()) GTEST_SKIP() << gap;
  Bytes big;
  for (int n = 0; n < 999; ++n) {
    Bytes one = stored_entry("BIG", 0x80, 0, 0x0000, pattern(65536, n));
    big.insert(big.end(), one.begin(), one.end());
  }
  std::string dir = dir_with(big);
  StartOptions setup;
  setup.address_space_kib = 20000;
  Ended r = run_with(dir, {"-a", "game.tap"}, setup);
  EXPECT_EQ(r.err, "Warning (2): Not enough memory.\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(read_file(dir + "/game.tap"), big);
  EXPECT_EQ(folder_listing(dir), Names{"game.tap"});
}

// A name planted where the temporary file goes is asked about, then removed: nothing is
// ever written where it points.
TEST(Temporary, APlantedLinkIsNeverFollowed) {
  SKIP_FOR_WINDOWS("symbolic links of POSIX");
  for (bool dangling : {true, false}) {
    std::string dir = dir_with(tape);
    std::string outside = make_temp_dir();
    std::string target = outside + (dangling ? "/nothing" : "/victim");
    if (!dangling) write_file(target, std::string("keep me"));
    ASSERT_EQ(symlink(target.c_str(), (dir + "/game.TMP").c_str()), 0);
    RunResult r = in_dir(dir, {"-a:1", "game.tap"}, "y");
    EXPECT_EQ(r.status, 0) << dangling;
    EXPECT_EQ(r.err,
              "WARNING: game.TMP exists - Overwrite (y/n/a)? \r" + std::string(79, ' ') + "\r")
        << dangling;
    EXPECT_EQ(read_file(dir + "/game.tap"), tape_a1) << dangling;
    EXPECT_TRUE(S_ISREG(mode_of(dir + "/game.tap"))) << dangling;
    EXPECT_EQ(folder_listing(dir), Names{"game.tap"}) << dangling;
    if (dangling) {
      EXPECT_FALSE(file_exists(target));
    } else {
      EXPECT_EQ(text_of(read_file(target)), "keep me");
    }
  }
}

// Every end that does not replace the tape takes the temporary file away with it.
TEST(Temporary, RemovedOnEveryEndWithoutReplace) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    long file_size;
    int status;
  };
  const Case cases[] = {
      {"write cut short", {"-na", "game.tap"}, 40, 6},
      {"no entry", {"-a", "plain.bin"}, -1, 4},
      {"merge cut short", {"-mr", "game.tap", "source.tap"}, 60, 6},
  };
  for (const Case& c : cases) {
    // A file-size limit is POSIX.
    if (c.file_size >= 0 && windows_program()) continue;
    std::string dir = dir_with(tape);
    write_file(dir + "/plain.bin", std::string("no tape"));
    write_file(dir + "/source.tap", source);
    StartOptions setup;
    setup.file_size_limit = c.file_size;
    Ended r = run_with(dir, c.args, setup);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(read_file(dir + "/game.tap"), tape) << c.what;
    EXPECT_EQ(folder_listing(dir), (Names{"game.tap", "plain.bin", "source.tap"})) << c.what;
  }
}

// A new K7 file under another name that cannot be written whole is taken away, and the
// tape stays as it was.
TEST(NewK7File, AWriteCutShortLeavesNoHalfWrittenTape) {
  SKIP_FOR_WINDOWS("a file-size limit (RLIMIT_FSIZE) is POSIX");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    long file_size;
  };
  const Case cases[] = {
      {"A to a new file", {"-a", "game.tap", "new.tap"}, 40},
      {"EN to a new file", {"-en", "game.tap", "new.tap"}, 40},
      {"A with nothing written", {"-a", "game.tap", "new.tap"}, 0},
  };
  for (const Case& c : cases) {
    std::string dir = dir_with(tape);
    StartOptions setup;
    setup.file_size_limit = c.file_size;
    Ended r = run_with(dir, c.args, setup);
    EXPECT_EQ(r.status, 6) << c.what;
    EXPECT_EQ(r.err, cannot_write_new) << c.what;
    EXPECT_EQ(read_file(dir + "/game.tap"), tape) << c.what;
    EXPECT_FALSE(file_exists(dir + "/new.tap")) << c.what;
  }
  // A file that was there before is the user's, whatever the run left in it.
  std::string dir = dir_with(tape);
  write_file(dir + "/new.tap", std::string("old"));
  RunOptions options;
  options.dir = dir;
  options.input = "y";
  options.file_size_limit = 40;
  RunResult answered = run_bandix({"-a", "game.tap", "new.tap"}, options);
  EXPECT_EQ(answered.status, 6);
  EXPECT_EQ(text_of(read_file(dir + "/new.tap")), "old");
  EXPECT_EQ(folder_listing(dir), (Names{"game.tap", "new.tap"}));
  EXPECT_EQ(read_file(dir + "/game.tap"), tape);

  // Written whole, it stays.
  dir = dir_with(tape);
  Ended r = run_with(dir, {"-a:1", "game.tap", "new.tap"}, StartOptions{});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir + "/new.tap"), tape_a1);
}

TEST(Temporary, SignalsDuringARewriteInPlaceLeaveTheTapeWholeAndNoTemporary) {
  SKIP_FOR_WINDOWS("POSIX signals; Ctrl-C and Ctrl-Break are tested on the console handler");
  // SIGPIPE is not sent this way: a test process that ignores it passes that on.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    std::string dir = dir_with(tape);
    PtyRun run = start_pty({"-hf", "game.tap"}, dir);
    ASSERT_TRUE(pty_wait_for(run, "001: E1")) << signal_number;
    ASSERT_TRUE(file_exists(dir + "/game.TMP"));
    kill(run.pid, signal_number);
    EXPECT_EQ(pty_finish(run), 128 + signal_number);
    EXPECT_EQ(read_file(dir + "/game.tap"), tape) << signal_number;
    EXPECT_EQ(folder_listing(dir), Names{"game.tap"}) << signal_number;
  }

  // A reader that is gone before the tape is replaced; a run started with SIGPIPE ignored
  // sees the failed write instead.
  for (bool ignored : {false, true}) {
    std::string dir = dir_with(tape);
    StartOptions setup;
    setup.out = Stream::reader_gone;
    setup.ignore_sigpipe = ignored;
    Ended r = run_with(dir, {"-a:1", "game.tap"}, setup);
    EXPECT_EQ(r.status, ignored ? 11 : 128 + SIGPIPE);
    EXPECT_EQ(r.err, ignored ? cannot_write_stdout : "");
    EXPECT_EQ(read_file(dir + "/game.tap"), tape);
    EXPECT_EQ(folder_listing(dir), Names{"game.tap"});
  }
}

TEST(KeptProperties, PermissionBitsOfTheReplacedTape) {
  SKIP_FOR_WINDOWS("permission bits are POSIX");
  for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604), mode_t(0755)}) {
    std::string dir = dir_with(tape);
    ASSERT_EQ(chmod((dir + "/game.tap").c_str(), mode), 0);
    RunResult r = in_dir(dir, {"-a:1", "game.tap"});
    EXPECT_EQ(r.status, 0) << std::oct << mode;
    EXPECT_EQ(read_file(dir + "/game.tap"), tape_a1);
    EXPECT_EQ(mode_of(dir + "/game.tap") & 07777, mode) << std::oct << mode;
  }

  // A tape that a merge creates gets what any new file gets, not the temporary file's.
  std::string dir = make_temp_dir();
  write_file(dir + "/source.tap", source);
  mode_t mask = umask(027);
  RunResult r = in_dir(dir, {"-mr", "new.tap", "source.tap"});
  umask(mask);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(mode_of(dir + "/new.tap") & 07777, 0640u);
}

TEST(KeptProperties, AReadOnlyTapeIsRefused) {
  SKIP_FOR_WINDOWS(
      "permission bits are POSIX; the read-only attribute is tested on the new-file unit");
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  std::string dir = dir_with(tape);
  ASSERT_EQ(chmod((dir + "/game.tap").c_str(), 0444), 0);
  for (const char* option : {"-a", "-na", "-ed:1", "-hf"}) {
    RunResult r = in_dir(dir, {option, "game.tap"});
    EXPECT_EQ(r.status, 6) << option;
    EXPECT_EQ(r.err, cannot_write_new) << option;
    EXPECT_EQ(r.out, banner_text + oric_line("game.tap")) << option;
    EXPECT_EQ(read_file(dir + "/game.tap"), tape) << option;
    EXPECT_EQ(mode_of(dir + "/game.tap") & 07777, 0444u) << option;
    EXPECT_EQ(folder_listing(dir), Names{"game.tap"}) << option;
  }
  // A new file under another name needs no right to the tape.
  RunResult copy = in_dir(dir, {"-a:1", "game.tap", "new.tap"});
  EXPECT_EQ(copy.status, 0);
  EXPECT_EQ(read_file(dir + "/new.tap"), tape_a1);
}

// The owner and group of the replaced tape, as far as the test may give them: root any,
// another user his own and a group he belongs to.
TEST(KeptProperties, OwnerAndGroup) {
  SKIP_FOR_WINDOWS("owner and group are POSIX");
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid == 0) {
    uid = 12345;
    gid = 23456;
  } else {
    gid_t groups[64];
    int count = getgroups(64, groups);
    for (int i = 0; i < count; ++i) {
      if (groups[i] != getegid()) gid = groups[i];
    }
  }
  std::string dir = dir_with(tape);
  if (chown((dir + "/game.tap").c_str(), uid, gid) != 0) GTEST_SKIP() << "chown refused";
  RunResult r = in_dir(dir, {"-a:1", "game.tap"});
  EXPECT_EQ(r.status, 0);
  struct stat info;
  ASSERT_EQ(stat((dir + "/game.tap").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, uid);
  EXPECT_EQ(info.st_gid, gid);
  EXPECT_EQ(read_file(dir + "/game.tap"), tape_a1);
}

// A tape named through links is rewritten where the links lead, and the links stay.
TEST(KeptProperties, LinksStayLinks) {
  SKIP_FOR_WINDOWS("symbolic links of POSIX");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, where it points
  };
  const Case cases[] = {
      {"a link", {{"game.tap", "real/tape.k7"}}},
      {"a chain of two", {{"game.tap", "middle.tap"}, {"middle.tap", "real/tape.k7"}}},
  };
  for (const Case& c : cases) {
    std::string dir = make_temp_dir();
    ASSERT_EQ(mkdir((dir + "/real").c_str(), 0755), 0);
    write_file(dir + "/real/tape.k7", tape);
    ASSERT_EQ(chmod((dir + "/real/tape.k7").c_str(), 0640), 0);
    for (const auto& link : c.links) {
      ASSERT_EQ(symlink(link.second.c_str(), (dir + "/" + link.first).c_str()), 0);
    }
    RunResult r = in_dir(dir, {"-a:1", "game.tap"});
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    for (const auto& link : c.links) EXPECT_EQ(link_of(dir + "/" + link.first), link.second);
    EXPECT_EQ(read_file(dir + "/real/tape.k7"), tape_a1) << c.what;
    EXPECT_EQ(mode_of(dir + "/real/tape.k7") & 07777, 0640u) << c.what;
    Names names = {"real"};
    for (const auto& link : c.links) names.push_back(link.first);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(folder_listing(dir), names) << c.what;
    EXPECT_EQ(folder_listing(dir + "/real"), Names{"tape.k7"}) << c.what;
  }
}

// A new file over an existing one, under the output name, takes its place as a rewrite in
// place does: its permission bits stay, and a link to it stays a link.
TEST(KeptProperties, ANewFileOverAnExistingOneKeepsItsModeAndLinks) {
  SKIP_FOR_WINDOWS("symbolic links and permission bits of POSIX");
  for (const char* option : {"-a:1", "-en"}) {
    SCOPED_TRACE(option);
    std::string dir = dir_with(tape);
    ASSERT_EQ(mkdir((dir + "/real").c_str(), 0755), 0);
    write_file(dir + "/real/out.k7", std::string("old output"));
    ASSERT_EQ(chmod((dir + "/real/out.k7").c_str(), 0604), 0);
    ASSERT_EQ(symlink("real/out.k7", (dir + "/out.tap").c_str()), 0);
    RunResult r = in_dir(dir, {option, "game.tap", "out.tap"}, "y");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "WARNING: out.tap exists - Overwrite (y/n/a)? \r" + std::string(79, ' ') + "\r");
    EXPECT_EQ(link_of(dir + "/out.tap"), "real/out.k7");
    EXPECT_EQ(read_file(dir + "/real/out.k7"), std::string(option) == "-en" ? tape : tape_a1);
    EXPECT_EQ(mode_of(dir + "/real/out.k7") & 07777, 0604u);
    EXPECT_EQ(folder_listing(dir), (Names{"game.tap", "out.tap", "real"}));
    EXPECT_EQ(folder_listing(dir + "/real"), Names{"out.k7"});
  }
}

// MR creates a tape only where nothing is; what is there and is no regular file, or what
// cannot be opened, is never replaced.
TEST(KeptProperties, MergeRefusesWhatItCannotReplace) {
  SKIP_FOR_WINDOWS("FIFOs and symbolic links of POSIX");
  std::string dir = make_temp_dir();
  write_file(dir + "/source.tap", source);
  ASSERT_EQ(mkfifo((dir + "/fifo.tap").c_str(), 0644), 0);
  ASSERT_EQ(symlink("loop.tap", (dir + "/loop.tap").c_str()), 0);
  // Root could replace /dev/null itself should the refusal fail, so it gets a device node
  // of its own, in the test's folder; anyone else cannot write in /dev.
  std::string device = "/dev/null";
  if (geteuid() == 0) {
    device = dir + "/null.tap";
    // Without the right to make device nodes a FIFO stands in.
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
      ASSERT_EQ(mkfifo(device.c_str(), 0644), 0);
    }
  }
  struct Case {
    std::string k7;
    const char* err;
    int status;
  };
  const Case cases[] = {
      {"fifo.tap", cannot_write_new, 6},
      {device, cannot_write_new, 6},
      {"loop.tap", cannot_open, 3},
  };
  for (const Case& c : cases) {
    RunResult r = in_dir(dir, {"-mr", c.k7, "source.tap"});
    EXPECT_FALSE(r.timed_out) << c.k7;
    EXPECT_EQ(r.status, c.status) << c.k7;
    EXPECT_EQ(r.err, c.err) << c.k7;
  }
  EXPECT_TRUE(S_ISFIFO(mode_of(dir + "/fifo.tap")));
  EXPECT_FALSE(S_ISREG(mode_of(device)));
  EXPECT_FALSE(file_exists(device + ".TMP"));
  EXPECT_EQ(link_of(dir + "/loop.tap"), "loop.tap");
  Names left = {"fifo.tap", "loop.tap"};
  if (device != "/dev/null") left.push_back("null.tap");
  left.push_back("source.tap");
  EXPECT_EQ(folder_listing(dir), left);
}

TEST(KeptProperties, MergeOnAFolderWithoutAccessIsMessageThree) {
  SKIP_FOR_WINDOWS("permission bits are POSIX");
  if (geteuid() == 0) GTEST_SKIP() << "root may enter any folder";
  std::string dir = make_temp_dir();
  write_file(dir + "/source.tap", source);
  ASSERT_EQ(mkdir((dir + "/shut").c_str(), 0755), 0);
  write_file(dir + "/shut/game.tap", tape);
  ASSERT_EQ(chmod((dir + "/shut").c_str(), 0), 0);
  RunResult r = in_dir(dir, {"-mr", "shut/game.tap", "source.tap"});
  chmod((dir + "/shut").c_str(), 0755);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, cannot_open);
  EXPECT_EQ(read_file(dir + "/shut/game.tap"), tape);
}

// Argument 3 naming the tape itself is a rewrite in place: no question, one rename, and a
// failure on the way leaves the tape whole.
TEST(SameFile, ANewFileThatIsTheTapeIsARewriteInPlace) {
  SKIP_FOR_WINDOWS("symbolic links and permission bits of POSIX");
  struct Case {
    std::vector<std::string> args;
    Bytes result;
    std::string out;
  };
  const std::string line1 = line_of(1, 1, "AUT");
  const Case cases[] = {
      {{"-a:1", "game.tap", "./game.tap"},
       tape_a1,
       separator + line1 + separator + out_line("./game.tap")},
      {{"-a:1", "game.tap", "link.tap"},
       tape_a1,
       separator + line1 + separator + out_line("link.tap")},
      {{"-na", "game.tap", "./game.tap"},
       tape,
       separator + line_of(1, 1) + line_of(2, 2) + line_of(3, 3) + separator +
           out_line("./game.tap")},
      {{"-ed:2", "game.tap", "link.tap"},
       entry(1) + entry(3),
       separator + line_of(2, 2) + separator + out_line("link.tap")},
      {{"-en:1", "game.tap", "./game.tap"},
       entry(1),
       separator + line_of(1, 1) + separator + out_line("./game.tap")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    std::string dir = dir_with(tape);
    ASSERT_EQ(symlink("game.tap", (dir + "/link.tap").c_str()), 0);
    ASSERT_EQ(chmod((dir + "/game.tap").c_str(), 0640), 0);
    RunResult r = in_dir(dir, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, banner_text + oric_line("game.tap") + c.out);
    EXPECT_EQ(read_file(dir + "/game.tap"), c.result);
    EXPECT_EQ(mode_of(dir + "/game.tap") & 07777, 0640u);
    EXPECT_EQ(link_of(dir + "/link.tap"), "game.tap");
    EXPECT_EQ(folder_listing(dir), (Names{"game.tap", "link.tap"}));

    // The same under a file-size limit that stops the write.
    std::string limited = dir_with(tape);
    ASSERT_EQ(symlink("game.tap", (limited + "/link.tap").c_str()), 0);
    RunResult cut = in_dir(limited, c.args, "", 10);
    EXPECT_EQ(cut.status, 6);
    EXPECT_EQ(cut.err, cannot_write_new);
    EXPECT_EQ(read_file(limited + "/game.tap"), tape);
    EXPECT_EQ(folder_listing(limited), (Names{"game.tap", "link.tap"}));
  }
}

TEST(Opening, AFifoWithoutAWriterNeverBlocks) {
  SKIP_FOR_WINDOWS("FIFOs are POSIX");
  std::string dir = dir_with(tape);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  RunResult v = in_dir(dir, {"-v", "fifo"});
  EXPECT_FALSE(v.timed_out);
  EXPECT_EQ(v.status, 4);
  EXPECT_EQ(v.err, "Warning (4): Incorect file, is not a Oric k7file.\n");

  // As a merge source it gives nothing, like a source that cannot be read, and so does a
  // folder.
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
  RunResult mr = in_dir(dir, {"-mr", "game.tap", "fifo", "folder"});
  EXPECT_FALSE(mr.timed_out);
  EXPECT_EQ(mr.status, 0);
  EXPECT_EQ(read_file(dir + "/game.tap"), tape);
}

// A pipe with its writer, as a shell's process substitution gives it, is read as a file,
// its rest included.
TEST(Opening, APipeWithAWriterIsRead) {
  SKIP_FOR_WINDOWS("the pipe is named by /dev/fd, which is POSIX");
  for (const char* option : {"-v", "-a"}) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    Bytes piped = tape + Bytes{1, 2, 3};
    ASSERT_EQ(write(ends[1], piped.data(), piped.size()), ssize_t(piped.size()));
    close(ends[1]);
    std::string dir = make_temp_dir();
    StartOptions setup;
    setup.keep_fd = ends[0];
    std::string path = "/dev/fd/" + std::to_string(ends[0]);
    Ended r = run_with(dir, {option, path, "new.tap"}, setup);
    close(ends[0]);
    EXPECT_EQ(r.status, 0) << option << r.err;
    EXPECT_NE(r.out.find("Warning (10): Can't read beyond file 003, the rest of k7file is kept.\n"),
              std::string::npos)
        << option;
    EXPECT_NE(r.out.find("003: E3"), std::string::npos) << option;
    if (std::string(option) == "-a") {
      const Bytes rest = {1, 2, 3};
      EXPECT_EQ(read_file(dir + "/new.tap"), entry(1, 4) + entry(2, 4) + entry(3, 4) + rest);
    }
  }
}

TEST(StandardOutput, AFullDeviceIsMessageEleven) {
  SKIP_FOR_WINDOWS("/dev/full is POSIX");
  if (!file_exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  Bytes many;
  for (int n = 1; n <= 30; ++n) many = many + entry(n);
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {{{"-v", "game.tap"}}, {{"-vm", "game.tap"}}, {{"-ld:1", "game.tap"}}};
  for (const Case& c : cases) {
    std::string dir = dir_with(many);
    StartOptions setup;
    setup.out_path = "/dev/full";
    Ended r = run_with(dir, c.args, setup);
    EXPECT_EQ(r.err, cannot_write_stdout) << c.args[0];
    EXPECT_EQ(r.status, 11) << c.args[0];
  }

  // A rewrite in place whose output is lost leaves the tape as it was, and a new file is
  // not made.
  const std::vector<std::string> writes[] = {
      {"-a:1", "game.tap"}, {"-en", "game.tap", "new.tap"}, {"-a", "game.tap", "new.tap"}};
  for (const std::vector<std::string>& args : writes) {
    std::string dir = dir_with(tape);
    StartOptions setup;
    setup.out_path = "/dev/full";
    Ended r = run_with(dir, args, setup);
    EXPECT_EQ(r.err, cannot_write_stdout) << args[0];
    EXPECT_EQ(r.status, 11) << args[0];
    EXPECT_EQ(read_file(dir + "/game.tap"), tape) << args[0];
    EXPECT_EQ(folder_listing(dir), Names{"game.tap"}) << args[0];
  }
}

// A merge source that cannot be opened for want of a free descriptor is no source that
// gives no entry: the run ends with message 3 and makes nothing.
TEST(Opening, ASourceWithoutAFreeDescriptorIsMessageThree) {
  SKIP_FOR_WINDOWS("a limit of open files (RLIMIT_NOFILE) is POSIX");
  std::string gap = emulator_gap(EmulatorGap::open_files_limit);
  if (!gap.empty()) GTEST_SKIP() << gap;
  std::string dir = make_temp_dir();
  write_file(dir + "/source.tap", source);
  StartOptions setup;
  setup.open_files = 5;
  Ended r = run_with(dir, {"-mr", "new.tap", "source.tap"}, setup);
  EXPECT_EQ(r.err, cannot_open);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, banner_text + oric_line("new.tap"));
  EXPECT_EQ(folder_listing(dir), Names{"source.tap"});
}

namespace {

struct Rewrite {
  std::vector<std::string> args;
};

// The tape that running the rewrites one after another, in every order, gives.
// Six entries with the auto-run flag set, so that clearing it changes the tape.
Bytes turns_tape() {
  Bytes tape;
  for (int n = 1; n <= 6; ++n) tape = tape + entry(n, 0xC7);
  return tape;
}

std::set<Bytes> every_order(const std::vector<Rewrite>& rewrites) {
  std::vector<size_t> order(rewrites.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::set<Bytes> results;
  do {
    std::string dir = dir_with(turns_tape());
    write_file(dir + "/source.tap", source);
    for (size_t i : order) EXPECT_EQ(in_dir(dir, rewrites[i].args).status, 0);
    results.insert(read_file(dir + "/game.tap"));
  } while (std::next_permutation(order.begin(), order.end()));
  return results;
}

}  // namespace

TEST(Turns, RewritesStartedTogetherTakeTurns) {
  const std::vector<Rewrite> two = {{{"-a:3", "game.tap"}}, {{"-ed:2", "game.tap"}}};
  const std::vector<Rewrite> three = {
      {{"-na:3", "game.tap"}}, {{"-ed:2", "game.tap"}}, {{"-mr:3", "game.tap", "source.tap"}}};
  for (const std::vector<Rewrite>* rewrites : {&two, &three}) {
    std::set<Bytes> expected = every_order(*rewrites);
    // Each order gives its own tape, so that a lost or mixed rewrite cannot pass for one.
    ASSERT_EQ(expected.size(), rewrites->size() == 2 ? 2u : 4u);
    // A Windows program starts under wine in a good part of a second.
    int trials = windows_program() ? 10 : 50;
    for (int trial = 0; trial < trials; ++trial) {
      SCOPED_TRACE(std::to_string(rewrites->size()) + " rewrites, trial " + std::to_string(trial));
      std::string dir = dir_with(turns_tape());
      ASSERT_EQ(chmod((dir + "/game.tap").c_str(), 0600), 0);
      write_file(dir + "/source.tap", source);
      std::vector<BackgroundRun> children;
      for (const Rewrite& rewrite : *rewrites) children.push_back(start_bandix(rewrite.args, dir));
      for (BackgroundRun& child : children) EXPECT_EQ(finish_run(child), 0) << child.err_text;
      EXPECT_EQ(expected.count(read_file(dir + "/game.tap")), 1u);
      // Permission bits are POSIX.
      if (!windows_program()) {
        EXPECT_EQ(mode_of(dir + "/game.tap") & 07777, 0600u);
      }
      EXPECT_EQ(folder_listing(dir), (Names{"game.tap", "source.tap"}));
    }
  }
}

// A run that holds the tape, killed, lets the waiting run go on; a run that only reads
// never waits.
TEST(Turns, AKilledHolderLetsTheNextRunGoOn) {
  SKIP_FOR_WINDOWS("POSIX signals");
  std::string dir = dir_with(tape);
  StartOptions held;
  held.keys = Stream::piped;
  BackgroundRun holder = start_bandix({"-hf", "game.tap"}, dir, held);
  ASSERT_TRUE(read_until(holder, "001: E1"));

  RunResult view = in_dir(dir, {"-v:9", "game.tap"});
  EXPECT_EQ(view.out, banner_text + oric_line("game.tap"));
  EXPECT_EQ(view.status, 0);

  StartOptions answered;
  answered.keys = Stream::piped;
  BackgroundRun waiting = start_bandix({"-a:1", "game.tap"}, dir, answered);
  ASSERT_TRUE(read_until(waiting, in_use));
  // The holder's temporary file is left behind by SIGKILL; the next run asks about it.
  ASSERT_TRUE(send_keys(waiting, "y"));
  kill(holder.pid, SIGKILL);
  EXPECT_EQ(finish_run(holder), 128 + SIGKILL);
  EXPECT_EQ(finish_run(waiting), 0) << waiting.err_text;
  EXPECT_EQ(waiting.out_text, banner_text + oric_line("game.tap") + in_use + separator +
                                  line_of(1, 1, "AUT") + separator);
  EXPECT_EQ(read_file(dir + "/game.tap"), tape_a1);
  EXPECT_EQ(folder_listing(dir), Names{"game.tap"});
}
