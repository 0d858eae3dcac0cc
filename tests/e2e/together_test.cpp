// Runs that meet: rewrites started together on tapes that share a temporary name, merges
// that create one missing tape, a tape that another program replaces during a rewrite,
// outputs that nobody reads, and a reader of the closing lines that goes away. Each ends
// as running them one after another would, or fails with the tape as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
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
// read, its standard error read.
BackgroundRun spawn(const std::string& dir, const std::vector<std::string>& args, bool keys_open,
                    bool read_out, bool ignore_sigpipe = false) {
  StartOptions options;
  options.keys = keys_open ? Stream::piped : Stream::ended;
  options.out = read_out ? Stream::piped : Stream::null_device;
  options.ignore_sigpipe = ignore_sigpipe;
  return start_bandix(args, dir, options);
}

// Every question the child asks is answered y, as a user who is asked would; a run that
// has ended already, asking nothing, takes no answer.
void answer_yes(BackgroundRun& child) {
  send_keys(child, "yyyy");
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
      std::vector<BackgroundRun> children;
      for (size_t t = 0; t < count; ++t) children.push_back(spawn(dir, tapes[t].args, true, false));
      for (BackgroundRun& child : children) answer_yes(child);
      for (BackgroundRun& child : children) EXPECT_EQ(finish_run(child), 0) << child.err_text;
      for (size_t t = 0; t < count; ++t) {
        EXPECT_EQ(read_file(dir + "/" + tapes[t].name), tapes[t].after) << tapes[t].name;
      }
      for (BackgroundRun& child : children) EXPECT_EQ(child.err_text, "");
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
      std::vector<BackgroundRun> children;
      for (size_t i = 0; i < count; ++i) {
        std::string source = "source" + std::to_string(i) + ".tap";
        write_file(dir + "/" + source, sources[i]);
      }
      for (size_t i = 0; i < count; ++i) {
        std::string source = "source" + std::to_string(i) + ".tap";
        children.push_back(spawn(dir, {"-mr", "new.tap", source}, false, false));
      }
      for (BackgroundRun& child : children) EXPECT_EQ(finish_run(child), 0) << child.err_text;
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
  BackgroundRun child = spawn(dir, {"-hf", "game.tap"}, true, false);
  ASSERT_TRUE(read_until(child, "001: E1"));
  ASSERT_EQ(rename((dir + "/other.tap").c_str(), (dir + "/game.tap").c_str()), 0);
  EXPECT_EQ(finish_run(child), 3);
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
      BackgroundRun child = spawn(dir, {"-na", "game.tap"}, false, true, ignored);
      read_out_then_close(child, count);
      int status = finish_run(child);
      EXPECT_EQ(child.out_text, all.substr(0, count));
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
  BackgroundRun child = spawn(dir, {"-e", "game.tap"}, true, false);
  ASSERT_TRUE(read_until(child, "exists - Overwrite (y/n/a)? "));
  ASSERT_EQ(truncate((dir + "/game.tap").c_str(), 100), 0);
  ASSERT_TRUE(send_keys(child, "a"));
  int status = finish_run(child);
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
    BackgroundRun child = spawn(dir, {"-hf", "game.tap"}, true, false);
    ASSERT_TRUE(read_until(child, "001: E1"));
    ASSERT_TRUE(file_exists(dir + "/game.TMP"));
    kill(child.pid, signal_number);
    EXPECT_EQ(finish_run(child), 128 + signal_number);
    EXPECT_EQ(read_file(dir + "/game.tap"), flagged(1, 3));
    EXPECT_EQ(folder_listing(dir), Names{"game.tap"});
  }
}

namespace {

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
    BackgroundRun holder = spawn(dir, {"-hf:1", "game.tap"}, true, false);
    ASSERT_TRUE(read_until(holder, "001: E1"));
    BackgroundRun second = spawn(dir, c.args, true, true);
    ASSERT_TRUE(send_keys(second, "y"));
    ASSERT_TRUE(read_until(second, in_use));
    // The holder's file is as it was while the second run waits.
    EXPECT_EQ(read_file(dir + "/game.tap"), entries(1, 3));
    ASSERT_TRUE(send_keys(holder, "\r"));
    EXPECT_EQ(finish_run(holder), 0) << holder.err_text;
    EXPECT_EQ(finish_run(second), 0) << second.err_text;
    EXPECT_EQ(second.out_text, banner_text + oric_line("x.tap") + in_use + separator + c.lines +
                                   separator + out_line(c.output));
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
  BackgroundRun holder = spawn(dir, {"-hf:1", "game.001"}, true, false);
  ASSERT_TRUE(read_until(holder, "001: E1"));
  BackgroundRun second = spawn(dir, {"-e:1", "x.tap", "game"}, true, true);
  ASSERT_TRUE(send_keys(second, "y"));
  ASSERT_TRUE(read_until(second, in_use));
  EXPECT_EQ(read_file(dir + "/game.001"), entries(1, 3));
  ASSERT_TRUE(send_keys(holder, "\r"));
  EXPECT_EQ(finish_run(holder), 0) << holder.err_text;
  EXPECT_EQ(finish_run(second), 0) << second.err_text;
  EXPECT_EQ(second.out_text, banner_text + oric_line("x.tap") + separator + line_of(1, 7) + in_use +
                                 separator + out_line("game.xxx (xxx=index)"));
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
      BackgroundRun children[] = {spawn(dir, c.rewrite, true, false),
                                  spawn(dir, c.writer, true, false)};
      for (BackgroundRun& child : children) answer_yes(child);
      for (BackgroundRun& child : children) {
        EXPECT_EQ(finish_run(child, 20000), 0)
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
    BackgroundRun children[] = {spawn(dir, {"-a", "p.tap"}, true, false),
                                spawn(dir, {"-na:1", "r.tap"}, true, false)};
    for (BackgroundRun& child : children) answer_yes(child);
    int statuses[2];
    for (int k = 0; k < 2; ++k) statuses[k] = finish_run(children[k], 10000);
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

// A reader of standard output that goes away while a new file is made: the status is 0
// exactly when the new file is there, whole; a run that fails has made nothing. The output
// is larger than a pipe holds, so that a reader that goes with more than a pipe's worth
// still to come fails the run whatever the speed of the two; nearer the end, where what
// is left may all be in the pipe already, the run may end either way.
TEST(Together, ANewFileExistsExactlyWhenTheRunSucceedsWhereverItsReaderGoes) {
  const std::string lines_of_copy = [] {
    std::string lines;
    for (int n = 1; n <= 999; ++n) lines += line_of(n, n);
    return lines;
  }();
  const std::string lines_of_set = [] {
    std::string lines;
    for (int n = 1; n <= 999; ++n) lines += line_of(n, n, "AUT");
    return lines;
  }();
  struct Rewrite {
    std::vector<std::string> args;
    Bytes made;
    const std::string& lines;
  };
  const Rewrite rewrites[] = {
      {{"-en", "game.tap", "new.tap"}, entries(1, 999), lines_of_copy},
      {{"-a", "game.tap", "new.tap"}, auto_run_set(1, 999), lines_of_set},
  };
  // The most that a pipe holds on the systems the tests run on.
  const size_t pipe_capacity = 65536;
  enum class Ends : uint8_t { failed, succeeded, either };
  struct Cut {
    const char* what;
    bool gone_before_start;
    size_t read;    // bytes read before the reader goes,
    bool from_end;  // counted back from the end of the output
    Ends ends;
  };
  const Cut cuts[] = {
      {"a reader gone before the run starts", true, 0, false, Ends::failed},
      {"a reader that goes at once", false, 0, false, Ends::failed},
      {"a reader that goes after a byte", false, 1, false, Ends::failed},
      {"a reader that goes after 4 KiB", false, 4096, false, Ends::failed},
      {"a reader that goes with a pipe and a byte to come", false, pipe_capacity + 1, true,
       Ends::failed},
      {"a reader that goes before the name of the new file", false, out_line("new.tap").size() + 1,
       true, Ends::either},
      {"a reader that goes before the last byte", false, 1, true, Ends::either},
      {"a reader that reads it all", false, 0, true, Ends::succeeded},
  };
  for (const Rewrite& rewrite : rewrites) {
    const std::string all = banner_text + oric_line("game.tap") + separator + rewrite.lines +
                            separator + out_line("new.tap");
    ASSERT_GT(all.size(), pipe_capacity + 4096);
    for (bool ignored : {false, true}) {
      for (const Cut& cut : cuts) {
        SCOPED_TRACE(rewrite.args[0] + ", " + cut.what + (ignored ? ", SIGPIPE ignored" : ""));
        const size_t count = cut.from_end ? all.size() - cut.read : cut.read;
        std::string dir = dir_with(entries(1, 999));
        StartOptions options;
        options.out = cut.gone_before_start ? Stream::reader_gone : Stream::piped;
        options.ignore_sigpipe = ignored;
        BackgroundRun child = start_bandix(rewrite.args, dir, options);
        read_out_then_close(child, count);
        int status = finish_run(child);
        EXPECT_EQ(child.out_text, all.substr(0, count));
        if (cut.ends == Ends::failed) {
          // A Windows program is told of a broken pipe by its write alone.
          bool told_by_write = ignored || windows_program();
          EXPECT_EQ(status, told_by_write ? 11 : 128 + SIGPIPE);
          EXPECT_EQ(child.err_text,
                    told_by_write ? "Warning (11): Can't write on standard output.\n" : "");
        } else if (cut.ends == Ends::succeeded) {
          EXPECT_EQ(status, 0) << child.err_text;
        }
        if (status == 0) {
          EXPECT_EQ(read_file(dir + "/new.tap"), rewrite.made);
          EXPECT_EQ(folder_listing(dir), (Names{"game.tap", "new.tap"}));
        } else {
          EXPECT_EQ(folder_listing(dir), Names{"game.tap"});
        }
      }
    }
  }
}
