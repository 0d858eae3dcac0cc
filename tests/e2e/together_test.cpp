// Runs that meet: rewrites started together on tapes that share a temporary name, merges
// that create one missing tape, a tape that another program replaces during a rewrite,
// outputs that nobody reads, and a reader of the closing lines that goes away. Each ends
// as running them one after another would, or fails with the tape as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "numbered_entries.h"
#include "support/harness.h"

namespace {

const char cannot_open[] = "Warning (3): Can't open file or file not exists.\n";
const std::string clearing = "\r" + std::string(79, ' ') + "\r";

// A run in the background: keys on its standard input, its standard output discarded or
// read through out, its standard error read through err.
struct Child {
  pid_t pid = -1;
  int keys = -1;
  int out = -1;
  int err = -1;
  std::string err_text;
};

Child spawn(const std::string& dir, const std::vector<std::string>& args, bool keys_open,
            bool read_out, bool ignore_sigpipe = false) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    std::abort();
  }
  std::vector<std::string> words = bandix_command(args);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // A run that ends before it reads its keys must not end the test with it.
  signal(SIGPIPE, SIG_IGN);
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(in_pipe[0], 0);
    if (read_out) {
      dup2(out_pipe[1], 1);
    } else {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
    }
    dup2(err_pipe[1], 2);
    signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  child.keys = in_pipe[1];
  if (!keys_open) {
    close(child.keys);
    child.keys = -1;
  }
  child.out = out_pipe[0];
  if (!read_out) {
    close(child.out);
    child.out = -1;
  }
  child.err = err_pipe[0];
  return child;
}

// Reads standard error until text has appeared in it, or it ends; true when it appeared.
bool err_until(Child& child, const std::string& text) {
  while (text.empty() || child.err_text.find(text) == std::string::npos) {
    struct pollfd watch = {child.err, POLLIN, 0};
    if (poll(&watch, 1, 20000) <= 0) return false;
    char block[4096];
    ssize_t got = read(child.err, block, sizeof block);
    if (got <= 0) return text.empty();
    child.err_text.append(block, size_t(got));
  }
  return true;
}

// Every question the child asks is answered y, as a user who is asked would; a run that
// has ended already, asking nothing, takes no answer.
void answer_yes(Child& child) {
  ssize_t taken = write(child.keys, "yyyy", 4);
  (void)taken;
}

// Reads the rest of standard error and waits: the exit status, or 128 + the signal.
int finish(Child& child) {
  if (child.keys >= 0) close(child.keys);
  if (child.out >= 0) close(child.out);
  err_until(child, "");
  close(child.err);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Entries first to last with the auto-run value given.
Bytes with_auto_run(int first, int last, uint8_t auto_run) {
  Bytes tape;
  for (int n = first; n <= last; ++n) tape = tape + entry(n, auto_run);
  return tape;
}

// Entries with the auto-run flag set, so that clearing it changes the tape.
Bytes flagged(int first, int last) {
  return with_auto_run(first, last, 0xC7);
}

}  // namespace

// Tapes whose temporary names are one: each is rewritten by its own run, whatever the
// order, and no run removes or renames another's temporary file.
TEST(Together, TapesThatShareATemporaryName) {
  struct Tape {
    const char* name;
    std::vector<std::string> args;
    Bytes after;
  };
  const Tape tapes[] = {
      {"game.tap", {"-na:3", "game.tap"}, flagged(1, 2) + entry(3) + flagged(4, 6)},
      {"game.k7", {"-ed:2", "game.k7"}, flagged(1, 1) + flagged(3, 6)},
      {"game", {"-a:1", "game"}, entry(1, 4) + flagged(2, 6)},
  };
  // A run under an emulator starts slowly: fewer trials meet as often.
  const int trials = windows_program() ? 10 : 50;
  for (size_t count : {size_t(2), size_t(3)}) {
    for (int trial = 0; trial < trials; ++trial) {
      SCOPED_TRACE(std::to_string(count) + " tapes, trial " + std::to_string(trial));
      std::string dir = make_temp_dir();
      for (size_t t = 0; t < count; ++t) write_file(dir + "/" + tapes[t].name, flagged(1, 6));
      std::vector<Child> children;
      for (size_t t = 0; t < count; ++t) children.push_back(spawn(dir, tapes[t].args, true, false));
      for (Child& child : children) answer_yes(child);
      for (Child& child : children) EXPECT_EQ(finish(child), 0) << child.err_text;
      for (size_t t = 0; t < count; ++t) {
        EXPECT_EQ(read_file(dir + "/" + tapes[t].name), tapes[t].after) << tapes[t].name;
      }
      for (Child& child : children) EXPECT_EQ(child.err_text, "");
      Names names;
      for (size_t t = 0; t < count; ++t) names.push_back(tapes[t].name);
      std::sort(names.begin(), names.end());
      EXPECT_EQ(folder_listing(dir), names);
    }
  }
}

// Merges that create one missing tape: each finds the tape the one before it made.
TEST(Together, MergesThatCreateOneTape) {
  const Bytes sources[] = {entry(7), entry(8), entry(9)};
  for (size_t count : {size_t(2), size_t(3)}) {
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    std::set<Bytes> serial;
    do {
      Bytes tape;
      for (size_t i : order) tape = tape + sources[i];
      serial.insert(tape);
    } while (std::next_permutation(order.begin(), order.end()));
    // A run under an emulator starts slowly: fewer trials meet as often.
    for (int trial = 0; trial < (windows_program() ? 15 : 100); ++trial) {
      SCOPED_TRACE(std::to_string(count) + " merges, trial " + std::to_string(trial));
      std::string dir = make_temp_dir();
      std::vector<Child> children;
      for (size_t i = 0; i < count; ++i) {
        std::string source = "source" + std::to_string(i) + ".tap";
        write_file(dir + "/" + source, sources[i]);
      }
      for (size_t i = 0; i < count; ++i) {
        std::string source = "source" + std::to_string(i) + ".tap";
        children.push_back(spawn(dir, {"-mr", "new.tap", source}, false, false));
      }
      for (Child& child : children) EXPECT_EQ(finish(child), 0) << child.err_text;
      EXPECT_EQ(serial.count(read_file(dir + "/new.tap")), 1u);
      Names names = {"new.tap"};
      for (size_t i = 0; i < count; ++i) names.push_back("source" + std::to_string(i) + ".tap");
      EXPECT_EQ(folder_listing(dir), names);
    }
  }
}

// A file that another program moves over the tape while a rewrite holds its turn is not
// replaced: the rewrite ends with message 3 and its temporary file goes.
TEST(Together, AFileMovedOverTheTapeIsNotReplaced) {
  std::string dir = dir_with(entries(1, 3));
  const Bytes other = entries(7, 8);
  write_file(dir + "/other.tap", other);
  Child child = spawn(dir, {"-hf", "game.tap"}, true, false);
  ASSERT_TRUE(err_until(child, "001: E1"));
  ASSERT_EQ(rename((dir + "/other.tap").c_str(), (dir + "/game.tap").c_str()), 0);
  EXPECT_EQ(finish(child), 3);
  EXPECT_TRUE(child.err_text.ends_with(cannot_open)) << child.err_text;
  EXPECT_EQ(read_file(dir + "/game.tap"), other);
  EXPECT_EQ(folder_listing(dir), Names{"game.tap"});
}

// An existing FIFO as an output draws the question; after y it is opened without waiting,
// and with nobody reading it the output cannot be written.
TEST(Together, AFifoOutputWithoutAReaderNeverBlocks) {
  SKIP_FOR_WINDOWS("FIFOs are POSIX");
  struct Case {
    std::vector<std::string> args;
    const char* fifo;
    const char* message;
    int status;
  };
  const Case cases[] = {
      {{"-e:1", "game.tap", "o"}, "o.001", "Warning (9): Can't write in output.xxx file.\n", 9},
      {{"-ld:1", "game.tap", "o"}, "o.001", "Warning (9): Can't write in output.xxx file.\n", 9},
      {{"-en:1", "game.tap", "fifo"}, "fifo", "Warning (6): Can't write in new file.\n", 6},
      {{"-a", "game.tap", "fifo"}, "fifo", "Warning (6): Can't write in new file.\n", 6},
  };
  for (const Case& c : cases) {
    std::string dir = dir_with(entries(1, 3));
    ASSERT_EQ(mkfifo((dir + "/" + c.fifo).c_str(), 0644), 0);
    RunResult r = in_dir(dir, c.args, "y");
    EXPECT_FALSE(r.timed_out) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.err, "WARNING: " + std::string(c.fifo) + " exists - Overwrite (y/n/a)? " +
                         clearing + c.message)
        << c.args[0];
    EXPECT_EQ(read_file(dir + "/game.tap"), entries(1, 3)) << c.args[0];
  }
}

// A reader of standard output that goes away after so many bytes: the status is 0 only
// with the tape rewritten, and anything else only with the tape as it was. The output is
// larger than a pipe holds, so that the reader's end falls while the run still writes.
TEST(Together, AReaderThatGoesAwayAtAnyPointOfTheOutput) {
  const Bytes tape = flagged(1, 999);
  const Bytes rewritten = entries(1, 999);
  std::string all = banner_text + oric_line("game.tap") + separator;
  for (int n = 1; n <= 999; ++n) all += line_of(n, n);
  all += separator;
  const size_t total = all.size();
  const size_t counts[] = {0, 1, 4096, 65536, total - separator.size() - 1, total - 1, total};
  for (bool ignored : {false, true}) {
    for (size_t count : counts) {
      SCOPED_TRACE(std::to_string(count) + " bytes read" + (ignored ? ", SIGPIPE ignored" : ""));
      std::string dir = dir_with(tape);
      Child child = spawn(dir, {"-na", "game.tap"}, false, true, ignored);
      std::string got;
      while (got.size() < count) {
        char block[4096];
        ssize_t part = read(child.out, block, std::min(sizeof block, count - got.size()));
        if (part <= 0) break;
        got.append(block, size_t(part));
      }
      close(child.out);
      child.out = -1;
      int status = finish(child);
      EXPECT_EQ(got, all.substr(0, count));
      Bytes now = read_file(dir + "/game.tap");
      if (status == 0) {
        EXPECT_EQ(now, rewritten);
      } else {
        EXPECT_EQ(now, tape);
      }
      if (count == 0) {
        EXPECT_NE(status, 0);
      }
      if (count == total) {
        EXPECT_EQ(status, 0);
      }
      EXPECT_EQ(folder_listing(dir), Names{"game.tap"});
    }
  }
}

// A tape shortened under an extraction that still takes entries from it: the run either
// wrote what it had read whole, or ends with message 3, whichever write noticed it.
TEST(Together, ATapeShortenedDuringAnExtractionIsMessageThree) {
  Bytes tape;
  for (int n = 1; n <= 3; ++n) {
    tape = tape + stored_entry("BIG" + std::to_string(n), 0x80, 0, 0x1000, pattern(30000, n));
  }
  std::string dir = dir_with(tape);
  write_file(dir + "/output.002", std::string("old"));
  Child child = spawn(dir, {"-e", "game.tap"}, true, false);
  ASSERT_TRUE(err_until(child, "exists - Overwrite (y/n/a)? "));
  ASSERT_EQ(truncate((dir + "/game.tap").c_str(), 100), 0);
  ASSERT_EQ(write(child.keys, "a", 1), 1);
  int status = finish(child);
  if (status == 0) {
    for (int n = 2; n <= 3; ++n) {
      EXPECT_EQ(read_file(dir + "/output.00" + std::to_string(n)),
                stored_entry("BIG" + std::to_string(n), 0x80, 0, 0x1000, pattern(30000, n)));
    }
  } else {
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(child.err_text.ends_with(cannot_open)) << child.err_text;
  }
}

// The answer n about what lies under the temporary name keeps it, and the tape, as they
// were: status 13.
TEST(Together, NoToWhatLiesUnderTheTemporaryNameKeepsIt) {
  SKIP_FOR_WINDOWS("symbolic links of POSIX");
  std::string dir = dir_with(entries(1, 3));
  ASSERT_EQ(symlink("elsewhere", (dir + "/game.TMP").c_str()), 0);
  RunResult r = in_dir(dir, {"-a:1", "game.tap"}, "n");
  EXPECT_EQ(r.status, 13);
  EXPECT_EQ(r.err, "WARNING: game.TMP exists - Overwrite (y/n/a)? \n");
  char target[64] = {};
  EXPECT_EQ(readlink((dir + "/game.TMP").c_str(), target, sizeof target - 1), 9);
  EXPECT_STREQ(target, "elsewhere");
  EXPECT_EQ(read_file(dir + "/game.tap"), entries(1, 3));
}

// A rewrite in place waiting for a key from a pipe, with no terminal to put back: the
// signals that end it still remove its temporary file and leave the tape as it was.
TEST(Together, AnEndingSignalAtAPromptReadFromAPipeRemovesTheTemporary) {
  SKIP_FOR_WINDOWS("POSIX signals; Windows ends a run by a console event");
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal_number);
    std::string dir = dir_with(flagged(1, 3));
    Child child = spawn(dir, {"-hf", "game.tap"}, true, false);
    ASSERT_TRUE(err_until(child, "001: E1"));
    ASSERT_TRUE(file_exists(dir + "/game.TMP"));
    kill(child.pid, signal_number);
    EXPECT_EQ(finish(child), 128 + signal_number);
    EXPECT_EQ(read_file(dir + "/game.tap"), flagged(1, 3));
    EXPECT_EQ(folder_listing(dir), Names{"game.tap"});
  }
}

namespace {

// finish, reading standard output too until it ends, but a run still going after
// timeout_ms is killed: -1 then, as for a run that waits for ever.
int finish_within(Child& child, int timeout_ms, std::string* out = nullptr) {
  if (child.keys >= 0) close(child.keys);
  child.keys = -1;
  while (child.out >= 0 || child.err >= 0) {
    struct pollfd watch[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    if (poll(watch, 2, timeout_ms) <= 0) {
      kill(child.pid, SIGKILL);
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (watch[k].revents == 0) continue;
      int& fd = k == 0 ? child.out : child.err;
      char block[4096];
      ssize_t got = read(fd, block, sizeof block);
      if (got <= 0) {
        close(fd);
        fd = -1;
      } else if (k == 1) {
        child.err_text.append(block, size_t(got));
      } else if (out != nullptr) {
        out->append(block, size_t(got));
      }
    }
  }
  for (int* fd : {&child.out, &child.err}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  int status = 0;
  waitpid(child.pid, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads standard output until text has appeared in it; true when it did.
bool out_until(Child& child, const std::string& text, std::string& seen) {
  while (seen.find(text) == std::string::npos) {
    struct pollfd watch = {child.out, POLLIN, 0};
    if (poll(&watch, 1, 20000) <= 0) return false;
    char block[4096];
    ssize_t got = read(child.out, block, sizeof block);
    if (got <= 0) return false;
    seen.append(block, size_t(got));
  }
  return true;
}

const char in_use[] = "Warning (12): k7file is in use, waiting.\n";

// The tape that -a gives of entries first to last with no auto-run flag.
Bytes auto_run_set(int first, int last) {
  return with_auto_run(first, last, 4);
}

}  // namespace

// A new file under an existing name takes that file's turn: a file that a live run holds
// (its temporary file, or the tape it rewrites in place) is waited for, and never written
// into; the new file goes in its place only after the holder is done.
TEST(Together, ANewFileWaitsForTheRunThatHoldsItsName) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // of the second run, started while the first holds
    const char* output;
    Bytes output_after;
    std::string lines;  // its summary lines
  };
  const std::string copied = line_of(1, 7) + line_of(2, 8);
  const std::string set = line_of(1, 7, "AUT") + line_of(2, 8, "AUT");
  const Case cases[] = {
      {"EN named like the live temporary file",
       {"-en", "x.tap", "game.TMP"},
       "game.TMP",
       entries(7, 8),
       copied},
      {"A named like the live temporary file",
       {"-a", "x.tap", "game.TMP"},
       "game.TMP",
       auto_run_set(7, 8),
       set},
      {"EN onto the tape being rewritten",
       {"-en", "x.tap", "game.tap"},
       "game.tap",
       entries(7, 8),
       copied},
      {"A onto the tape being rewritten",
       {"-a", "x.tap", "game.tap"},
       "game.tap",
       auto_run_set(7, 8),
       set},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = dir_with(entries(1, 3));
    write_file(dir + "/x.tap", entries(7, 8));
    Child holder = spawn(dir, {"-hf:1", "game.tap"}, true, false);
    ASSERT_TRUE(err_until(holder, "001: E1"));
    Child second = spawn(dir, c.args, true, true);
    ASSERT_EQ(write(second.keys, "y", 1), 1);
    std::string out;
    ASSERT_TRUE(out_until(second, in_use, out));
    // The holder's file is as it was while the second run waits.
    EXPECT_EQ(read_file(dir + "/game.tap"), entries(1, 3));
    ASSERT_EQ(write(holder.keys, "\r", 1), 1);
    EXPECT_EQ(finish(holder), 0) << holder.err_text;
    EXPECT_EQ(finish_within(second, 20000, &out), 0) << second.err_text;
    EXPECT_EQ(out, banner_text + oric_line("x.tap") + in_use + separator + c.lines + separator +
                       out_line(c.output));
    EXPECT_EQ(second.err_text,
              "WARNING: " + std::string(c.output) + " exists - Overwrite (y/n/a)? " + clearing);
    EXPECT_EQ(read_file(dir + "/" + c.output), c.output_after);
    if (std::string(c.output) == "game.TMP") {
      EXPECT_EQ(read_file(dir + "/game.tap"), entries(1, 3));
    }
    Names listing = {"game.tap", "x.tap"};
    if (std::string(c.output) == "game.TMP") listing.insert(listing.begin(), "game.TMP");
    EXPECT_EQ(folder_listing(dir), listing);
  }
}

// A numbered output takes its turn as well: one named like a tape that a live run rewrites
// is emptied only once that run is done.
TEST(Together, ANumberedOutputWaitsForTheRunThatRewritesIt) {
  std::string dir = dir_with(entries(1, 3), "game.001");
  write_file(dir + "/x.tap", entries(7, 8));
  Child holder = spawn(dir, {"-hf:1", "game.001"}, true, false);
  ASSERT_TRUE(err_until(holder, "001: E1"));
  Child second = spawn(dir, {"-e:1", "x.tap", "game"}, true, true);
  ASSERT_EQ(write(second.keys, "y", 1), 1);
  std::string out;
  ASSERT_TRUE(out_until(second, in_use, out));
  EXPECT_EQ(read_file(dir + "/game.001"), entries(1, 3));
  ASSERT_EQ(write(holder.keys, "\r", 1), 1);
  EXPECT_EQ(finish(holder), 0) << holder.err_text;
  EXPECT_EQ(finish_within(second, 20000, &out), 0) << second.err_text;
  EXPECT_EQ(out, banner_text + oric_line("x.tap") + separator + line_of(1, 7) + in_use + separator +
                     out_line("game.xxx (xxx=index)"));
  EXPECT_EQ(read_file(dir + "/game.001"), entry(7));
  EXPECT_EQ(folder_listing(dir), (Names{"game.001", "x.tap"}));
}

// The same, started together: each pair ends as the two runs one after the other would,
// in one order or the other, both with status 0 (every question answered y).
TEST(Together, ANewFileAndARewriteOfItsNameStartedTogether) {
  struct Case {
    const char* what;
    std::vector<std::string> rewrite, writer;
    Bytes tape, source;
    const char* output;
    std::set<Bytes> outputs;  // the output after either order; empty: no such file
    Bytes tape_after;
  };
  const Bytes long_tape = entries(1, 200);
  const Case cases[] = {
      {"EN named like the temporary file of -a",
       {"-a", "game.tap"},
       {"-en", "x.tap", "game.TMP"},
       long_tape,
       entries(7, 9),
       "game.TMP",
       {entries(7, 9), Bytes{}},
       auto_run_set(1, 200)},
      {"A named like the temporary file of -a",
       {"-a", "game.tap"},
       {"-a", "x.tap", "game.TMP"},
       long_tape,
       entries(7, 9),
       "game.TMP",
       {auto_run_set(7, 9), Bytes{}},
       auto_run_set(1, 200)},
      {"A onto a tape that -na rewrites",
       {"-na:1", "game.tap"},
       {"-a", "x.tap", "game.tap"},
       flagged(1, 6),
       entries(7, 9),
       "game.tap",
       {auto_run_set(7, 9), entry(7) + auto_run_set(8, 9)},
       {}},
      {"EN onto a tape that -na rewrites",
       {"-na:1", "game.tap"},
       {"-en", "x.tap", "game.tap"},
       flagged(1, 6),
       flagged(7, 9),
       "game.tap",
       {flagged(7, 9), entry(7) + flagged(8, 9)},
       {}},
  };
  // A run under an emulator starts slowly: fewer trials meet as often.
  const int trials = windows_program() ? 10 : 50;
  for (const Case& c : cases) {
    for (int trial = 0; trial < trials; ++trial) {
      SCOPED_TRACE(std::string(c.what) + ", trial " + std::to_string(trial));
      std::string dir = dir_with(c.tape);
      write_file(dir + "/x.tap", c.source);
      Child children[] = {spawn(dir, c.rewrite, true, false), spawn(dir, c.writer, true, false)};
      for (Child& child : children) answer_yes(child);
      for (Child& child : children) {
        EXPECT_EQ(finish_within(child, 20000), 0)
            << (&child == children ? "rewrite " : "writer ") << child.err_text;
      }
      std::string output = dir + "/" + c.output;
      EXPECT_EQ(c.outputs.count(file_exists(output) ? read_file(output) : Bytes{}), 1u);
      if (!c.tape_after.empty()) {
        EXPECT_EQ(read_file(dir + "/game.tap"), c.tape_after);
      }
      Names listing = folder_listing(dir);
      Names allowed = {"game.TMP", "game.tap", "x.tap"};
      if (!file_exists(output) || std::string(c.output) == "game.tap")
        allowed.erase(allowed.begin());
      EXPECT_EQ(listing, allowed);
    }
  }
}

// A temporary name that is a second name of the tape (as a commit cut short between a link
// and an unlink leaves it) is no live run's: it is asked about, never waited for. Answered
// y, only that name goes; refused, the tape and both names stay.
TEST(Together, ATemporaryNameLinkedToTheTapeIsAskedAboutNotWaitedFor) {
  SKIP_FOR_WINDOWS("hard links made by the test are POSIX");
  struct Case {
    std::vector<std::string> args;
    const char* keys;
    int status;
    Bytes tape_after;
    Names listing;
  };
  const Case cases[] = {
      {{"-a", "game.tap"}, "y", 0, auto_run_set(1, 3), {"game.tap", "source.tap"}},
      {{"-mr", "game.tap", "source.tap"},
       "y",
       0,
       entries(1, 3) + entry(9),
       {"game.tap", "source.tap"}},
      {{"-a", "game.tap"}, "", 13, entries(1, 3), {"game.TMP", "game.tap", "source.tap"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " answered '" + c.keys + "'");
    std::string dir = dir_with(entries(1, 3));
    write_file(dir + "/source.tap", entry(9));
    ASSERT_EQ(link((dir + "/game.tap").c_str(), (dir + "/game.TMP").c_str()), 0);
    RunOptions options;
    options.dir = dir;
    options.input = c.keys;
    options.timeout_ms = 10000;
    RunResult r = run_bandix(c.args, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, std::string("WARNING: game.TMP exists - Overwrite (y/n/a)? ") +
                         (c.status == 0 ? clearing : "\n"));
    EXPECT_EQ(r.out.find(in_use), std::string::npos);
    EXPECT_EQ(read_file(dir + "/game.tap"), c.tape_after);
    EXPECT_EQ(folder_listing(dir), c.listing);
  }
}

// Two tapes whose temporary names are second names of each other, each locked by its run
// while it waits for the other: the runs never wait for each other for ever. One whose
// tape comes second by identity may give up with 6, its tape and temporary name as they
// were; the other rewrites its tape.
TEST(Together, TapesCrossLinkedUnderTheirTemporaryNames) {
  SKIP_FOR_WINDOWS("hard links made by the test are POSIX");
  for (int trial = 0; trial < 50; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::string dir = dir_with(entries(1, 3), "p.tap");
    write_file(dir + "/r.tap", flagged(4, 6));
    ASSERT_EQ(link((dir + "/r.tap").c_str(), (dir + "/p.TMP").c_str()), 0);
    ASSERT_EQ(link((dir + "/p.tap").c_str(), (dir + "/r.TMP").c_str()), 0);
    Child children[] = {spawn(dir, {"-a", "p.tap"}, true, false),
                        spawn(dir, {"-na:1", "r.tap"}, true, false)};
    for (Child& child : children) answer_yes(child);
    int statuses[2];
    for (int k = 0; k < 2; ++k) statuses[k] = finish_within(children[k], 10000);
    Names listing = {"p.tap", "r.tap"};
    for (int k = 0; k < 2; ++k) {
      EXPECT_TRUE(statuses[k] == 0 || statuses[k] == 6) << children[k].err_text;
      if (statuses[k] == 6) {
        EXPECT_EQ(children[k].err_text.substr(children[k].err_text.find("Warning")),
                  "Warning (6): Can't write in new file.\n");
        listing.push_back(k == 0 ? "p.TMP" : "r.TMP");
      }
    }
    EXPECT_FALSE(statuses[0] == 6 && statuses[1] == 6);
    EXPECT_EQ(read_file(dir + "/p.tap"), statuses[0] == 0 ? auto_run_set(1, 3) : entries(1, 3));
    EXPECT_EQ(read_file(dir + "/r.tap"),
              statuses[1] == 0 ? entry(4) + flagged(5, 6) : flagged(4, 6));
    std::sort(listing.begin(), listing.end());
    EXPECT_EQ(folder_listing(dir), listing);
  }
}

// A reader of standard output that goes away after so many bytes, at every count, while a
// new file is made: the status is 0 exactly when the new file is there, whole; a run that
// fails has made nothing.
TEST(Together, ANewFileExistsExactlyWhenTheRunSucceedsWhereverItsReaderGoes) {
  struct Case {
    std::vector<std::string> args;
    Bytes made;
    std::string lines;
  };
  const Case cases[] = {
      {{"-en", "game.tap", "new.tap"}, entries(1, 2), line_of(1, 1) + line_of(2, 2)},
      {{"-a", "game.tap", "new.tap"},
       auto_run_set(1, 2),
       line_of(1, 1, "AUT") + line_of(2, 2, "AUT")},
  };
  for (const Case& c : cases) {
    const std::string all =
        banner_text + oric_line("game.tap") + separator + c.lines + separator + out_line("new.tap");
    for (bool ignored : {false, true}) {
      for (size_t count = 0; count <= all.size(); ++count) {
        // Every count for EN; the new file of A, and a run with SIGPIPE ignored, take the
        // same path at every count, and a Windows program starts slowly: some counts.
        bool every = c.args[0] == "-en" && !ignored && !windows_program();
        if (!every && count % 64 != 0 && count != all.size()) continue;
        SCOPED_TRACE(c.args[0] + ", " + std::to_string(count) + " bytes read" +
                     (ignored ? ", SIGPIPE ignored" : ""));
        std::string dir = dir_with(entries(1, 2));
        Child child = spawn(dir, c.args, false, true, ignored);
        std::string got;
        while (got.size() < count) {
          char block[4096];
          ssize_t part = read(child.out, block, std::min(sizeof block, count - got.size()));
          if (part <= 0) break;
          got.append(block, size_t(part));
        }
        close(child.out);
        child.out = -1;
        int status = finish(child);
        EXPECT_EQ(got, all.substr(0, count));
        if (status == 0) {
          EXPECT_EQ(read_file(dir + "/new.tap"), c.made);
          EXPECT_EQ(folder_listing(dir), (Names{"game.tap", "new.tap"}));
        } else {
          EXPECT_EQ(folder_listing(dir), Names{"game.tap"});
        }
        if (count == 0) {
          EXPECT_NE(status, 0);
        }
      }
    }
  }
}
