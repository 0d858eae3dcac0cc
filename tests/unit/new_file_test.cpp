// The new file from its creation to its commit or abandonment: the temporary name taken
// with its turn, what lies under it, the folder and the tape that change before the
// commit, and the signals that end the run at each stage.
#include "platform/new_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/signals.h"
#include "support/harness.h"

namespace {

const std::string old_bytes = "old tape";
const std::string new_bytes = "the new tape";

// What the calls were given, for the test to look at.
struct Seen {
  int waits = 0;
  std::vector<std::string> asked;
  int held_fd = -1;  // a holder's lock, let go at the first wait
  std::string held_path;
};

void seen_waiting(void* context) {
  Seen& seen = *static_cast<Seen*>(context);
  ++seen.waits;
  if (seen.held_fd >= 0) {
    // The holder replaces its tape with its temporary file and ends.
    unlink(seen.held_path.c_str());
    close(seen.held_fd);
    seen.held_fd = -1;
  }
}

void seen_may_remove(void* context, const std::string& path) {
  static_cast<Seen*>(context)->asked.push_back(path);
}

NewFileCalls calls_for(Seen& seen) {
  return {&seen, seen_waiting, seen_may_remove};
}

// The tape dir/sub/t.tap, of the given permissions, located and locked, with its temporary
// name t.TMP.
NewFile locked_tape(const std::string& dir, mode_t permissions = 0644) {
  mkdir((dir + "/sub").c_str(), 0755);
  write_file(dir + "/sub/t.tap", old_bytes);
  EXPECT_EQ(chmod((dir + "/sub/t.tap").c_str(), permissions), 0);
  NewFile file;
  EXPECT_TRUE(locate_target(file, dir + "/sub/t.tap"));
  SystemHandle fd = open_for_reading(dir + "/sub/t.tap");
  EXPECT_NE(fd, no_handle);
  fd = take_tape_turn(file, fd, NewFileCalls{});
  EXPECT_NE(fd, no_handle);
  close(int(fd));
  name_temporary_file(file, "t.TMP");
  return file;
}

bool write_text(NewFile& file, const std::string& text) {
  WritePiece pieces[2] = {{text.data(), 4}, {text.data() + 4, text.size() - 4}};
  return write_new_file(file, pieces, 2);
}

mode_t mode_of(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

}  // namespace

TEST(NewFile, ReplacesTheTapeKeepingItsModeAndLeavesNothingElse) {
  std::string dir = make_temp_dir();
  NewFile file = locked_tape(dir, 0640);
  Seen seen;
  ASSERT_TRUE(begin_replacement(file, calls_for(seen)));
  EXPECT_EQ(folder_listing(dir + "/sub"), (std::vector<std::string>{"t.TMP", "t.tap"}));
  EXPECT_EQ(mode_of(dir + "/sub/t.TMP") & 07777, 0600u);
  EXPECT_TRUE(write_text(file, new_bytes));
  EXPECT_TRUE(complete_new_file(file));
  EXPECT_EQ(commit_new_file(file), CommitResult::done);
  EXPECT_EQ(text_of(read_file(dir + "/sub/t.tap")), new_bytes);
  EXPECT_EQ(mode_of(dir + "/sub/t.tap") & 07777, 0640u);
  EXPECT_EQ(folder_listing(dir + "/sub"), std::vector<std::string>{"t.tap"});
  EXPECT_EQ(seen.waits, 0);
  EXPECT_TRUE(seen.asked.empty());
}

// Whatever lies under the temporary name and no live run holds is asked about and
// removed itself, never followed; what cannot be removed makes begin fail.
TEST(NewFile, WhatLiesUnderTheTemporaryNameIsAskedAboutAndRemoved) {
  struct Case {
    const char* what;
    bool begins;
  };
  const Case cases[] = {
      {"a file", true}, {"a link to a file", true}, {"a dangling link", true}, {"a folder", false}};
  for (const Case& c : cases) {
    std::string dir = make_temp_dir();
    std::string outside = make_temp_dir();
    NewFile file = locked_tape(dir);
    std::string temp = dir + "/sub/t.TMP";
    std::string what = c.what;
    if (what == "a file") write_file(temp, std::string("left by a killed run"));
    if (what == "a link to a file") {
      write_file(outside + "/target", std::string("kept"));
      ASSERT_EQ(symlink((outside + "/target").c_str(), temp.c_str()), 0);
    }
    if (what == "a dangling link") {
      ASSERT_EQ(symlink((outside + "/nothing").c_str(), temp.c_str()), 0);
    }
    if (what == "a folder") {
      ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
    }
    Seen seen;
    EXPECT_EQ(begin_replacement(file, calls_for(seen)), c.begins) << c.what;
    EXPECT_EQ(seen.asked, std::vector<std::string>{"t.TMP"}) << c.what;
    EXPECT_EQ(seen.waits, 0) << c.what;
    if (c.begins) {
      EXPECT_TRUE(S_ISREG(mode_of(temp))) << c.what;
      abandon_new_file(file);
      EXPECT_EQ(folder_listing(dir + "/sub"), std::vector<std::string>{"t.tap"}) << c.what;
    } else {
      EXPECT_TRUE(S_ISDIR(mode_of(temp))) << c.what;
      EXPECT_EQ(folder_listing(dir + "/sub"), (std::vector<std::string>{"t.TMP", "t.tap"}))
          << c.what;
    }
    if (what == "a link to a file") {
      EXPECT_EQ(text_of(read_file(outside + "/target")), "kept");
    }
    EXPECT_EQ(folder_listing(outside), what == "a link to a file"
                                           ? std::vector<std::string>{"target"}
                                           : std::vector<std::string>{});
    EXPECT_EQ(text_of(read_file(dir + "/sub/t.tap")), old_bytes) << c.what;
  }
}

// A temporary file that a live run holds is waited for, never asked about or removed;
// once its holder has let go, the name is the run's own.
TEST(NewFile, ATemporaryNameHeldByALiveRunIsWaitedFor) {
  std::string dir = make_temp_dir();
  NewFile file = locked_tape(dir);
  Seen seen;
  seen.held_path = dir + "/sub/t.TMP";
  write_file(seen.held_path, std::string("another run's"));
  seen.held_fd = open(seen.held_path.c_str(), O_RDONLY);
  ASSERT_EQ(flock(seen.held_fd, LOCK_EX), 0);
  ASSERT_TRUE(begin_replacement(file, calls_for(seen)));
  EXPECT_EQ(seen.waits, 1);
  EXPECT_TRUE(seen.asked.empty());
  EXPECT_TRUE(write_text(file, new_bytes));
  EXPECT_TRUE(complete_new_file(file));
  EXPECT_EQ(commit_new_file(file), CommitResult::done);
  EXPECT_EQ(text_of(read_file(dir + "/sub/t.tap")), new_bytes);
}

namespace {

std::string swap_folder;  // the test's folder, for the hooks below

// The tape's folder taken away and a link to another folder put in its place.
void folder_becomes_a_link(const NewFile&) {
  ASSERT_EQ(rename((swap_folder + "/sub").c_str(), (swap_folder + "/moved").c_str()), 0);
  ASSERT_EQ(symlink("other", (swap_folder + "/sub").c_str()), 0);
}

// Another program moves a file of its own over the tape.
void file_moved_over_the_tape(const NewFile&) {
  ASSERT_EQ(rename((swap_folder + "/other/t.tap").c_str(), (swap_folder + "/sub/t.tap").c_str()),
            0);
}

}  // namespace

TEST(NewFile, AFolderOrTapeChangedBeforeTheCommitNeverMovesWhereItWrites) {
  struct Case {
    const char* what;
    void (*hook)(const NewFile&);
    CommitResult result;
    const char* tape;        // where the tape the run loaded is then
    std::string tape_bytes;  // what it holds
    const char* other;       // the other program's file
  };
  const Case cases[] = {
      {"folder swapped for a link", folder_becomes_a_link, CommitResult::done, "/moved/t.tap",
       new_bytes, "/other/t.tap"},
      {"file moved over the tape", file_moved_over_the_tape, CommitResult::changed, nullptr, "",
       "/sub/t.tap"},
  };
  for (const Case& c : cases) {
    std::string dir = make_temp_dir();
    swap_folder = dir;
    ASSERT_EQ(mkdir((dir + "/other").c_str(), 0700), 0);
    write_file(dir + "/other/t.tap", std::string("not to be touched"));
    NewFile file = locked_tape(dir);
    Seen seen;
    ASSERT_TRUE(begin_replacement(file, calls_for(seen)));
    EXPECT_TRUE(write_text(file, new_bytes));
    EXPECT_TRUE(complete_new_file(file));
    set_before_commit_hook(c.hook);
    CommitResult result = commit_new_file(file);
    set_before_commit_hook(nullptr);
    if (result != CommitResult::done) abandon_new_file(file);
    EXPECT_EQ(result, c.result) << c.what;
    if (c.tape != nullptr) {
      EXPECT_EQ(text_of(read_file(dir + c.tape)), c.tape_bytes) << c.what;
    }
    EXPECT_EQ(text_of(read_file(dir + c.other)), "not to be touched") << c.what;
    for (const char* folder : {"/sub", "/moved", "/other"}) {
      for (const std::string& name : folder_listing(dir + folder)) {
        EXPECT_EQ(name, "t.tap") << c.what << folder;
      }
    }
  }
}

namespace {

enum class Stage { before_create, after_create, during_write, before_rename };

int stage_signal = 0;

void signal_now(const NewFile&) {
  raise(stage_signal);
}

// In a child: a rewrite of dir/sub/t.tap that a signal ends at stage.
[[noreturn]] void rewrite_until(const std::string& dir, Stage stage, int signal_number) {
  install_signal_handlers();
  stage_signal = signal_number;
  NewFile file = locked_tape(dir);
  if (stage == Stage::before_create) raise(signal_number);
  Seen seen;
  if (!begin_replacement(file, calls_for(seen))) _exit(100);
  if (stage == Stage::after_create) raise(signal_number);
  write_text(file, new_bytes);
  if (stage == Stage::during_write) raise(signal_number);
  write_text(file, new_bytes);
  if (!complete_new_file(file)) _exit(101);
  if (stage == Stage::before_rename) set_before_commit_hook(signal_now);
  commit_new_file(file);
  _exit(0);
}

}  // namespace

TEST(NewFile, ASignalAtAnyStageLeavesNoTemporaryAndTheTapeWhole) {
  const Stage stages[] = {Stage::before_create, Stage::after_create, Stage::during_write,
                          Stage::before_rename};
  for (Stage stage : stages) {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) {
      SCOPED_TRACE("stage " + std::to_string(int(stage)) + ", signal " +
                   std::to_string(signal_number));
      std::string dir = make_temp_dir();
      pid_t child = fork();
      if (child == 0) {
        signal(signal_number, SIG_DFL);
        rewrite_until(dir, stage, signal_number);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status));
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), signal_number);
      }
      EXPECT_EQ(folder_listing(dir + "/sub"), std::vector<std::string>{"t.tap"});
      EXPECT_EQ(text_of(read_file(dir + "/sub/t.tap")), old_bytes);
    }
  }
}

TEST(NewFile, ACreatedFileIsRemovedUnlessCommittedAKeptOneStays) {
  for (bool remove_on_failure : {true, false}) {
    std::string dir = make_temp_dir();
    NewFile file;
    ASSERT_TRUE(create_new_file(file, dir + "/new.tap", remove_on_failure));
    EXPECT_FALSE(create_new_file(file, dir + "/new.tap", remove_on_failure));
    EXPECT_TRUE(write_text(file, new_bytes));
    abandon_new_file(file);
    EXPECT_EQ(file_exists(dir + "/new.tap"), !remove_on_failure);

    NewFile kept;
    std::string path = dir + "/kept.tap";
    ASSERT_TRUE(create_new_file(kept, path, remove_on_failure));
    EXPECT_TRUE(write_text(kept, new_bytes));
    EXPECT_TRUE(complete_new_file(kept));
    EXPECT_EQ(commit_new_file(kept), CommitResult::done);
    abandon_new_file(kept);
    EXPECT_EQ(text_of(read_file(path)), new_bytes);
  }
}

// A FIFO is opened without waiting for a reader; without one it cannot be opened.
TEST(NewFile, AFifoWithoutAReaderIsNoOutput) {
  std::string path = make_temp_dir() + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  EXPECT_TRUE(name_readable(path));
  NewFile file;
  EXPECT_FALSE(open_existing_file(file, path));
  int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(open_existing_file(file, path));
  EXPECT_TRUE(write_text(file, new_bytes));
  EXPECT_TRUE(complete_new_file(file));
  char got[32] = {};
  EXPECT_EQ(read(reader, got, sizeof got), ssize_t(new_bytes.size()));
  close(reader);
  EXPECT_TRUE(S_ISFIFO(mode_of(path)));
}

namespace {

// A program that heeds no turns takes the temporary name for a file of its own.
void temporary_name_taken(const NewFile&) {
  ASSERT_EQ(unlink((swap_folder + "/sub/t.TMP").c_str()), 0);
  write_file(swap_folder + "/sub/t.TMP", std::string("someone else's"));
}

}  // namespace

TEST(NewFile, OnlyTheRunsOwnFileIsRenamedOverTheTape) {
  std::string dir = make_temp_dir();
  swap_folder = dir;
  NewFile file = locked_tape(dir);
  Seen seen;
  ASSERT_TRUE(begin_replacement(file, calls_for(seen)));
  EXPECT_TRUE(write_text(file, new_bytes));
  EXPECT_TRUE(complete_new_file(file));
  set_before_commit_hook(temporary_name_taken);
  EXPECT_EQ(commit_new_file(file), CommitResult::failed);
  set_before_commit_hook(nullptr);
  abandon_new_file(file);
  EXPECT_EQ(text_of(read_file(dir + "/sub/t.tap")), old_bytes);
  EXPECT_EQ(text_of(read_file(dir + "/sub/t.TMP")), "someone else's");
}

namespace {

// A text as long as the sizes together, with no run of bytes that repeats nearby.
std::string text_of_sizes(const std::vector<size_t>& sizes) {
  size_t total = 0;
  for (size_t size : sizes) total += size;
  std::string text;
  for (size_t k = 0; k < total; ++k) text.push_back(char('a' + (k * 7 + k / 251) % 26));
  return text;
}

// The pieces of those sizes cut from text, added one call each; true when every add was.
bool add_pieces(NewFile& file, const std::string& text, const std::vector<size_t>& sizes) {
  bool all_added = true;
  size_t at = 0;
  for (size_t size : sizes) {
    WritePiece piece = {text.data() + at, size};
    if (!add_to_new_file(file, &piece, 1)) all_added = false;
    at += size;
  }
  return all_added;
}

}  // namespace

// Pieces held for one call go out whole and in order, however the batch is cut: by its
// count of pieces, by a piece larger than its budget, or by a write of the file's own.
TEST(NewFile, PiecesHeldGoOutWholeAndInOrder) {
  struct Case {
    const char* what;
    std::vector<size_t> sizes;
  };
  std::vector<size_t> many(3000, 3);
  std::vector<size_t> large = {5, 9, size_t(3) << 20, 1, 7};
  std::vector<size_t> over_budget(300, 5000);
  const Case cases[] = {
      {"more pieces than a batch holds", many},
      {"a piece larger than the budget", large},
      {"bytes beyond the budget", over_budget},
  };
  for (const Case& c : cases) {
    std::string path = make_temp_dir() + "/new.tap";
    NewFile file;
    ASSERT_TRUE(create_new_file(file, path, false)) << c.what;
    std::string text = text_of_sizes(c.sizes);
    EXPECT_TRUE(add_pieces(file, text, c.sizes)) << c.what;
    // A write of its own goes after what is held.
    EXPECT_TRUE(write_text(file, new_bytes)) << c.what;
    std::string more = "and what follows";
    WritePiece after = {more.data(), more.size()};
    EXPECT_TRUE(add_to_new_file(file, &after, 1)) << c.what;
    EXPECT_TRUE(complete_new_file(file)) << c.what;
    EXPECT_EQ(commit_new_file(file), CommitResult::done) << c.what;
    EXPECT_TRUE(text_of(read_file(path)) == text + new_bytes + more) << c.what;
  }
}

// A write that the file-size limit cuts short in the middle of a batch fails the file:
// what lies before the limit is written, nothing more is taken, and the file is not
// complete. Run in a child, which the limit must not outlive.
TEST(NewFile, AWriteCutShortInTheMiddleOfABatchFailsTheFile) {
  const size_t limit = 50000;
  std::string path = make_temp_dir() + "/new.tap";
  std::vector<size_t> sizes(2000, 100);
  std::string text = text_of_sizes(sizes);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit cap = {rlim_t(limit), rlim_t(limit)};
    setrlimit(RLIMIT_FSIZE, &cap);
    NewFile file;
    if (!create_new_file(file, path, false)) _exit(10);
    if (add_pieces(file, text, sizes))
      _exit(11);  // the batch that met the limit is told when it is written
    if (!file.failed) _exit(12);
    WritePiece more = {"x", 1};
    if (add_to_new_file(file, &more, 1) || flush_new_file(file)) _exit(13);
    if (complete_new_file(file)) _exit(14);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(text_of(read_file(path)) == text.substr(0, limit));
}

// The tape itself under the temporary name is no live run's temporary file: it is asked
// about and that name removed, and nothing is waited for. The tape stays whole.
TEST(NewFile, NoRunWaitsForItsOwnTapeLinkedUnderTheTemporaryName) {
  std::string dir = make_temp_dir();
  NewFile file = locked_tape(dir);
  ASSERT_EQ(link((dir + "/sub/t.tap").c_str(), (dir + "/sub/t.TMP").c_str()), 0);
  Seen seen;
  ASSERT_TRUE(begin_replacement(file, calls_for(seen)));
  EXPECT_EQ(seen.waits, 0);
  EXPECT_EQ(seen.asked, std::vector<std::string>{"t.TMP"});
  EXPECT_TRUE(write_text(file, new_bytes));
  EXPECT_TRUE(complete_new_file(file));
  EXPECT_EQ(commit_new_file(file), CommitResult::done);
  EXPECT_EQ(text_of(read_file(dir + "/sub/t.tap")), new_bytes);
  EXPECT_EQ(folder_listing(dir + "/sub"), Names{"t.tap"});
}

// A numbered output, or any file written under its own name, that a live run holds is
// waited for before it is emptied; one that this run holds is not.
TEST(NewFile, AnExistingOutputTakesItsTurnBeforeItIsEmptied) {
  std::string dir = make_temp_dir();
  Seen seen;
  seen.held_path = dir + "/out.001";
  write_file(seen.held_path, std::string("another run's"));
  seen.held_fd = open(seen.held_path.c_str(), O_RDONLY);
  ASSERT_EQ(flock(seen.held_fd, LOCK_EX), 0);
  // Held, the file is still whole: the holder has taken its name away when it lets go.
  NewFile file;
  ASSERT_TRUE(open_existing_file(file, dir + "/out.001", calls_for(seen)));
  EXPECT_EQ(seen.waits, 1);
  EXPECT_TRUE(write_text(file, new_bytes));
  EXPECT_TRUE(complete_new_file(file));
  EXPECT_EQ(text_of(read_file(dir + "/out.001")), new_bytes);
  EXPECT_EQ(folder_listing(dir), Names{"out.001"});

  // The run's own K7 file, locked by it, is written without a wait.
  NewFile tape = locked_tape(dir);
  Seen own;
  NewFile output;
  ASSERT_TRUE(open_existing_file(output, dir + "/sub/t.tap", calls_for(own)));
  EXPECT_EQ(own.waits, 0);
  abandon_new_file(output);
  abandon_new_file(tape);
}

namespace {

enum class KillAt { made, named, written, before_rename, renamed };

KillAt kill_at = KillAt::made;

void kill_at_step(NewFileStep step, const NewFile&) {
  if ((step == NewFileStep::made && kill_at == KillAt::made) ||
      (step == NewFileStep::named && kill_at == KillAt::named) ||
      (step == NewFileStep::renamed && kill_at == KillAt::renamed)) {
    raise(SIGKILL);
  }
}

void kill_now(const NewFile&) {
  raise(SIGKILL);
}

// In a child: the new file of dir/sub/t.tap (a replacement of the tape, or the tape made
// new), killed at kill_at.
[[noreturn]] void new_tape_until_killed(const std::string& dir, bool replaces) {
  install_signal_handlers();
  NewFile file;
  if (replaces) {
    file = locked_tape(dir);
  } else {
    if (!locate_target(file, dir + "/sub/t.tap")) _exit(100);
    name_temporary_file(file, "t.TMP");
  }
  set_step_hook(kill_at_step);
  Seen seen;
  if (!begin_replacement(file, calls_for(seen))) _exit(101);
  write_text(file, new_bytes);
  if (kill_at == KillAt::written) raise(SIGKILL);
  if (!complete_new_file(file)) _exit(102);
  if (kill_at == KillAt::before_rename) set_before_commit_hook(kill_now);
  commit_new_file(file);
  _exit(0);
}

// The names in the folder less the private names a killed run may leave where the system
// makes no file without a name: ".bandix-" digits "-" digits ".TMP".
Names without_private_names(const Names& names) {
  Names kept;
  for (const std::string& name : names) {
    if (!(name.starts_with(".bandix-") && name.ends_with(".TMP"))) kept.push_back(name);
  }
  return kept;
}

}  // namespace

// A run killed at any step of its new file leaves the tape whole, old or new, and beside it
// at most its temporary file, unlocked, once that has its name: never a file under another
// name. The next run asks about that one alone and leaves nothing behind; it takes away
// whatever private name a kill left where the system makes no file without a name.
TEST(NewFile, AKillAtAnyStepLeavesNothingBehindButTheTemporaryName) {
  struct Step {
    KillAt at;
    Names left_beside;  // what the kill leaves beside the tape
  };
  const Step steps[] = {{KillAt::made, {}},
                        {KillAt::named, {"t.TMP"}},
                        {KillAt::written, {"t.TMP"}},
                        {KillAt::before_rename, {"t.TMP"}},
                        {KillAt::renamed, {}}};
  for (bool replaces : {true, false}) {
    for (const Step& step : steps) {
      kill_at = step.at;
      SCOPED_TRACE(std::string(replaces ? "replacing" : "making") + " the tape, step " +
                   std::to_string(int(step.at)));
      std::string dir = make_temp_dir();
      ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
      if (replaces) write_file(dir + "/sub/t.tap", old_bytes);
      pid_t child = fork();
      if (child == 0) new_tape_until_killed(dir, replaces);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      bool finished = step.at == KillAt::renamed;
      Names expected = step.left_beside;
      if (finished || replaces) expected.push_back("t.tap");
      Names left = folder_listing(dir + "/sub");
      EXPECT_EQ(without_private_names(left), expected);
      if (step.at != KillAt::made) {
        EXPECT_EQ(left, expected);
      }
      if (finished || replaces) {
        EXPECT_EQ(text_of(read_file(dir + "/sub/t.tap")), finished ? new_bytes : old_bytes);
      }

      // The next run.
      NewFile next;
      ASSERT_TRUE(locate_target(next, dir + "/sub/t.tap"));
      if (finished || replaces) {
        SystemHandle fd = take_tape_turn(next, open_for_reading(dir + "/sub/t.tap"), {});
        close_handle(fd);
      }
      next.temp_name = "t.TMP";
      Seen seen;
      ASSERT_TRUE(begin_replacement(next, calls_for(seen)));
      EXPECT_EQ(seen.waits, 0);
      EXPECT_EQ(seen.asked, step.left_beside);
      EXPECT_TRUE(write_text(next, "the next run's"));
      EXPECT_TRUE(complete_new_file(next));
      EXPECT_EQ(commit_new_file(next), CommitResult::done);
      EXPECT_EQ(folder_listing(dir + "/sub"), Names{"t.tap"});
      EXPECT_EQ(text_of(read_file(dir + "/sub/t.tap")), "the next run's");
    }
  }
  set_step_hook(nullptr);
}

namespace {

std::string private_folder;      // the folder of the test below
bool private_name_made = false;  // the file was made under a private name first

void look_for_private_name(NewFileStep step, const NewFile&) {
  if (step != NewFileStep::made) return;
  std::string own = ".bandix-" + std::to_string(getpid()) + "-";
  for (const std::string& name : folder_listing(private_folder)) {
    if (name.starts_with(own)) private_name_made = true;
  }
}

}  // namespace

// Where the temporary file is made under a private name first, a private name of this
// program's pattern that no run holds was left by a killed run and goes; one that a live
// run holds, and any other hidden name, stay. Where it is made without a name, nothing is
// looked for.
TEST(NewFile, LeftPrivateNamesAreRemovedLiveOnesAndOthersStay) {
  std::string dir = make_temp_dir();
  NewFile file = locked_tape(dir);
  const Names left = {".bandix-123-0.TMP", ".bandix-77-4.TMP"};
  const Names kept = {".TMP-5-0", ".bandix-1-2.TMP", ".bandix-12.TMP", ".bandix-x-1.TMP",
                      ".hidden"};
  for (const Names* names : {&left, &kept}) {
    for (const std::string& name : *names) write_file(dir + "/sub/" + name, std::string("x"));
  }
  int live = open((dir + "/sub/.bandix-1-2.TMP").c_str(), O_RDONLY);
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  private_folder = dir + "/sub";
  private_name_made = false;
  set_step_hook(look_for_private_name);
  Seen seen;
  ASSERT_TRUE(begin_replacement(file, calls_for(seen)));
  set_step_hook(nullptr);
  abandon_new_file(file);
  close(live);
  Names expected = kept;
  if (!private_name_made) expected.insert(expected.end(), left.begin(), left.end());
  expected.push_back("t.tap");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_listing(dir + "/sub"), expected);
}

namespace {

int signal_at_rename = 0;

void signal_after_rename(NewFileStep step, const NewFile&) {
  if (step == NewFileStep::renamed) raise(signal_at_rename);
}

}  // namespace

// An ending signal that comes after the rename, while the folder is synced, ends nothing:
// the run goes on to its end with success, and the new tape is in place.
TEST(NewFile, AnEndingSignalAfterTheRenameLetsTheRunEndWithSuccess) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) {
    SCOPED_TRACE(signal_number);
    std::string dir = make_temp_dir();
    pid_t child = fork();
    if (child == 0) {
      signal(signal_number, SIG_DFL);
      install_signal_handlers();
      signal_at_rename = signal_number;
      NewFile file = locked_tape(dir);
      commit_ends_run(file);
      set_step_hook(signal_after_rename);
      Seen seen;
      if (!begin_replacement(file, calls_for(seen)) || !write_text(file, new_bytes) ||
          !complete_new_file(file) || commit_new_file(file) != CommitResult::done) {
        _exit(100);
      }
      std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), 0);
    EXPECT_EQ(folder_listing(dir + "/sub"), Names{"t.tap"});
    EXPECT_EQ(text_of(read_file(dir + "/sub/t.tap")), new_bytes);
  }
}
