// Turns told by locks alone: a locked file under the temporary name is waited for whatever
// its names, and never removed while it is held; tapes linked crosswise under each other's
// temporary names wait for each other a bounded time only. And closes that fail: the file
// is then not complete, and a run that writes it ends with a failure and leaves nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "driver/run.h"
#include "platform/new_file.h"
#include "support/harness.h"
#include "support/tape_builder.h"

namespace {

const std::string old_bytes = "old tape";
const std::string new_bytes = "the new tape";
const std::string other_bytes = "another tape";

ino_t inode_of(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// dir/sub/t.tap and dir/sub/other.tap, t.tap coming before other.tap by identity or after
// it as asked (their names swapped where the system made them the other way round); then
// t.tap located and locked, with the temporary name t.TMP.
NewFile tape_beside_other(const std::string& dir, bool tape_first) {
  std::string sub = dir + "/sub";
  mkdir(sub.c_str(), 0755);
  write_file(sub + "/t.tap", old_bytes);
  write_file(sub + "/other.tap", other_bytes);
  if ((inode_of(sub + "/t.tap") < inode_of(sub + "/other.tap")) != tape_first) {
    EXPECT_EQ(rename((sub + "/t.tap").c_str(), (sub + "/swap").c_str()), 0);
    EXPECT_EQ(rename((sub + "/other.tap").c_str(), (sub + "/t.tap").c_str()), 0);
    EXPECT_EQ(rename((sub + "/swap").c_str(), (sub + "/other.tap").c_str()), 0);
    write_file(sub + "/t.tap", old_bytes);
    write_file(sub + "/other.tap", other_bytes);
  }
  NewFile file;
  EXPECT_TRUE(locate_target(file, sub + "/t.tap"));
  SystemHandle fd = take_tape_turn(file, open_for_reading(sub + "/t.tap"), NewFileCalls{});
  EXPECT_NE(fd, no_handle);
  close(int(fd));
  name_temporary_file(file, "t.TMP");
  return file;
}

// path opened and locked, as another run holds its file.
int held(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  EXPECT_EQ(flock(fd, LOCK_EX), 0);
  return fd;
}

// What the waits and questions were, in order, and the holder that lets go (after
// release_after_ms from the first wait; never, for -1), doing then what its end would.
struct Holder {
  std::atomic<int> fd{-1};
  int release_after_ms = -1;
  std::string remove_at_release;  // the name the holder's end takes away, if any
  std::string unlink_soon;        // a second name that goes at once after the first wait
  std::vector<std::string> events;
  std::thread releaser;
};

void holder_waiting(void* context) {
  Holder& holder = *static_cast<Holder*>(context);
  holder.events.push_back("wait");
  if (holder.release_after_ms < 0) return;
  holder.releaser = std::thread([&holder] {
    if (!holder.unlink_soon.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      unlink(holder.unlink_soon.c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(holder.release_after_ms));
    if (!holder.remove_at_release.empty()) unlink(holder.remove_at_release.c_str());
    close(holder.fd);
    holder.fd = -1;
  });
}

void holder_asked(void* context, const std::string& path) {
  Holder& holder = *static_cast<Holder*>(context);
  // A question is only ever asked once the holder has let go.
  holder.events.push_back(holder.fd < 0 ? "asked " + path : "asked while held " + path);
}

NewFileCalls calls_for(Holder& holder) {
  return {&holder, holder_waiting, holder_asked};
}

void finish(Holder& holder) {
  if (holder.releaser.joinable()) holder.releaser.join();
  if (holder.fd >= 0) close(holder.fd);
}

}  // namespace

// A locked file of two names under the temporary name (another tape linked there, or a
// live run's temporary file linked elsewhere too) is waited for, whichever tape comes first;
// once let go it is asked about as any file left there, or gone with its run.
TEST(Turns, ALockedFileOfTwoNamesUnderTheTemporaryNameIsWaitedForNeverRemoved) {
  struct Case {
    bool tape_first;
    bool name_taken_away;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {true, false, {"wait", "asked t.TMP"}},
      {false, false, {"wait", "asked t.TMP"}},
      {true, true, {"wait"}},
      {false, true, {"wait"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tape_first ? "tape first" : "tape after") +
                 (c.name_taken_away ? ", name taken away" : ", name left"));
    std::string dir = make_temp_dir();
    NewFile file = tape_beside_other(dir, c.tape_first);
    std::string sub = dir + "/sub";
    ASSERT_EQ(link((sub + "/other.tap").c_str(), (sub + "/t.TMP").c_str()), 0);
    Holder holder;
    holder.fd = held(sub + "/other.tap");
    holder.release_after_ms = 200;
    if (c.name_taken_away) holder.remove_at_release = sub + "/t.TMP";
    bool begun = begin_replacement(file, calls_for(holder));
    finish(holder);
    ASSERT_TRUE(begun);
    EXPECT_EQ(holder.events, c.events);
    ASSERT_TRUE(complete_new_file(file));
    EXPECT_EQ(commit_new_file(file), CommitResult::done);
    EXPECT_EQ(text_of(read_file(sub + "/other.tap")), other_bytes);
    EXPECT_EQ(folder_listing(sub), (Names{"other.tap", "t.tap"}));
  }
}

// Tapes linked crosswise under each other's temporary names: of the two runs, the one whose
// tape comes first waits for the other as long as it takes; the other waits a bounded time,
// then gives up, removing nothing, so that the first goes on.
TEST(Turns, ATapeHeldUnderTheTemporaryNameIsWaitedForABoundedTimeByOneRunOfTwo) {
  for (bool tape_first : {true, false}) {
    SCOPED_TRACE(tape_first ? "tape first: waits on" : "tape after: gives up");
    std::string dir = make_temp_dir();
    NewFile file = tape_beside_other(dir, tape_first);
    std::string sub = dir + "/sub";
    ASSERT_EQ(link((sub + "/other.tap").c_str(), (sub + "/t.TMP").c_str()), 0);
    Holder holder;
    holder.fd = held(sub + "/other.tap");
    // Longer than the bounded wait, which would give up before.
    if (tape_first) holder.release_after_ms = 2000;
    bool begun = begin_replacement(file, calls_for(holder));
    finish(holder);
    EXPECT_EQ(begun, tape_first);
    if (tape_first) {
      EXPECT_EQ(holder.events, (std::vector<std::string>{"wait", "asked t.TMP"}));
      abandon_new_file(file);
      EXPECT_EQ(folder_listing(sub), (Names{"other.tap", "t.tap"}));
    } else {
      EXPECT_EQ(holder.events, std::vector<std::string>{"wait"});
      EXPECT_EQ(folder_listing(sub), (Names{"other.tap", "t.TMP", "t.tap"}));
    }
    EXPECT_EQ(text_of(read_file(sub + "/other.tap")), other_bytes);
    EXPECT_EQ(text_of(read_file(sub + "/t.tap")), old_bytes);
  }
}

// A live run's temporary file where the system renames only by a link and an unlink: for
// that moment it has its private name and the temporary name. Held open, the moment ends in
// a wait for as long as the run takes, even by the run whose wait would be bounded.
TEST(Turns, TheMomentBetweenALiveRunsLinkAndUnlinkIsWaitedFor) {
  for (bool tape_first : {true, false}) {
    SCOPED_TRACE(tape_first ? "tape first" : "tape after");
    std::string dir = make_temp_dir();
    NewFile file = tape_beside_other(dir, tape_first);
    std::string sub = dir + "/sub";
    // other.tap stands for the live run's file under its private name.
    std::string private_name = sub + "/.bandix-1-0.TMP";
    ASSERT_EQ(rename((sub + "/other.tap").c_str(), private_name.c_str()), 0);
    ASSERT_EQ(link(private_name.c_str(), (sub + "/t.TMP").c_str()), 0);
    Holder holder;
    holder.fd = held(private_name);
    holder.unlink_soon = private_name;
    holder.release_after_ms = 2000;
    holder.remove_at_release = sub + "/t.TMP";
    bool begun = begin_replacement(file, calls_for(holder));
    finish(holder);
    ASSERT_TRUE(begun);
    EXPECT_EQ(holder.events, std::vector<std::string>{"wait"});
    ASSERT_TRUE(complete_new_file(file));
    EXPECT_EQ(commit_new_file(file), CommitResult::done);
    EXPECT_EQ(folder_listing(sub), Names{"t.tap"});
  }
}

namespace {

int failing_close(int) {
  errno = EIO;
  return -1;
}

}  // namespace

// An error the system reports at a close (as NFS does for a full server) makes the file
// incomplete, for every kind of file: nothing of a replacement or of a created file is
// left, the tape is as it was, and a kept file stays as written.
TEST(Turns, AFailingCloseLeavesTheFileIncomplete) {
  enum class Kind { in_place, new_name, created, kept };
  struct Case {
    Kind kind;
    const char* what;
    Names left;
  };
  const Case cases[] = {
      {Kind::in_place, "replacement, synced", {"t.tap"}},
      {Kind::new_name, "replacement under a new name", {"t.tap"}},
      {Kind::created, "created file", {"t.tap"}},
      {Kind::kept, "kept file", {"out.001", "t.tap"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = make_temp_dir();
    write_file(dir + "/t.tap", old_bytes);
    NewFile file;
    if (c.kind == Kind::in_place || c.kind == Kind::new_name) {
      ASSERT_TRUE(locate_target(file, dir + "/t.tap"));
      SystemHandle fd = take_tape_turn(file, open_for_reading(dir + "/t.tap"), NewFileCalls{});
      ASSERT_NE(fd, no_handle);
      close(int(fd));
      name_temporary_file(file, "t.TMP");
      ASSERT_TRUE(begin_replacement(file, NewFileCalls{}));
      if (c.kind == Kind::new_name) skip_sync_of_new_file(file);
    } else {
      ASSERT_TRUE(create_new_file(file, dir + "/out.001", c.kind == Kind::created));
    }
    WritePiece piece = {new_bytes.data(), new_bytes.size()};
    ASSERT_TRUE(write_new_file(file, &piece, 1));
    set_close_hook(failing_close);
    bool complete = complete_new_file(file);
    set_close_hook(nullptr);
    EXPECT_FALSE(complete);
    abandon_new_file(file);
    EXPECT_EQ(text_of(read_file(dir + "/t.tap")), old_bytes);
    EXPECT_EQ(folder_listing(dir), c.left);
  }
}

namespace {

// bandix run with args in dir, in a process of its own, with every checked close failing:
// its exit status; what it printed goes to out_dir.
int run_with_failing_close(const std::string& dir, const std::string& out_dir,
                           std::vector<std::string> args) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int nothing = open("/dev/null", O_RDONLY);
    int out = open((out_dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((out_dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(nothing, 0);
    dup2(out, 1);
    dup2(err, 2);
    set_close_hook(failing_close);
    std::vector<char*> argv;
    std::string program = "bandix";
    argv.push_back(program.data());
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    _exit(bandix_main(int(argv.size() - 1), argv.data()));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Bytes entry_of(int n) {
  return stored_entry("E" + std::to_string(n), 0x80, 0, uint16_t(0x0500 + n), pattern(3, n));
}

}  // namespace

// A run whose new K7 file fails at its close ends with message 6 and leaves no new file and
// the tape as it was: EN, the new file of A, and a rewrite in place.
TEST(Turns, ARunWhoseNewTapeFailsAtItsCloseEndsWithSixAndLeavesNothing) {
  const std::vector<std::string> cases[] = {
      {"-en", "game.tap", "new.tap"},
      {"-a", "game.tap", "new.tap"},
      {"-a", "game.tap"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 2 ? " into a new name" : " in place"));
    std::string dir = make_temp_dir();
    std::string out_dir = make_temp_dir();
    Bytes tape = entry_of(1) + entry_of(2);
    write_file(dir + "/game.tap", tape);
    EXPECT_EQ(run_with_failing_close(dir, out_dir, args), 6);
    EXPECT_EQ(text_of(read_file(out_dir + "/err")), "Warning (6): Can't write in new file.\n");
    EXPECT_EQ(read_file(dir + "/game.tap"), tape);
    EXPECT_EQ(folder_listing(dir), Names{"game.tap"});
  }
}

namespace {

// The other run of the next test: it finds the file just created, takes its turn first
// and writes its own output there, then holds on or is done at once.
int other_run = -1;
bool other_run_done = false;
const std::string other_output = "another run's longer output";

void other_run_takes_the_turn(NewFileStep step, const NewFile& file) {
  if (step != NewFileStep::created) return;
  other_run = open(file.target.c_str(), O_WRONLY);
  EXPECT_EQ(flock(other_run, LOCK_EX), 0);
  EXPECT_EQ(write(other_run, other_output.data(), other_output.size()),
            ssize_t(other_output.size()));
  if (!other_run_done) return;
  close(other_run);
  other_run = -1;
}

}  // namespace

// A numbered output just created, whose turn another run has before its creator, holding
// it still or done with it already: the creator waits for it as for any file that exists,
// and empties it again, so that it holds one run's output whole.
TEST(Turns, AFileJustCreatedWhoseTurnAnotherRunTookIsWaitedForAndEmptiedAgain) {
  for (bool remove_on_failure : {false, true}) {
    for (bool done : {false, true}) {
      SCOPED_TRACE(std::string(remove_on_failure ? "removed on failure" : "kept") +
                   (done ? ", the other run done" : ", the other run holding on"));
      std::string dir = make_temp_dir();
      std::string path = dir + "/out.001";
      NewFile file;
      other_run_done = done;
      set_step_hook(other_run_takes_the_turn);
      bool created = create_new_file(file, path, remove_on_failure);
      set_step_hook(nullptr);
      EXPECT_FALSE(created);
      EXPECT_EQ(text_of(read_file(path)), other_output);
      Holder holder;
      holder.fd = other_run;
      holder.release_after_ms = 100;
      bool opened = open_existing_file(file, path, calls_for(holder));
      finish(holder);
      ASSERT_TRUE(opened);
      EXPECT_EQ(holder.events,
                done ? std::vector<std::string>{} : std::vector<std::string>{"wait"});
      WritePiece piece = {new_bytes.data(), new_bytes.size()};
      EXPECT_TRUE(write_new_file(file, &piece, 1));
      EXPECT_TRUE(complete_new_file(file));
      EXPECT_EQ(commit_new_file(file), CommitResult::done);
      EXPECT_EQ(text_of(read_file(path)), new_bytes);
      EXPECT_EQ(folder_listing(dir), Names{"out.001"});
    }
  }
}

// Links in a folder that is sticky and writable by all are followed only as the system
// would follow them: a link of the runner's own or of the folder's owner, never one that
// another user planted there. Giving links away takes the rights of root.
TEST(Turns, LinksInAStickyFolderAreFollowedOnlyAsTheSystemWould) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  const uid_t other = 65534;
  std::string dir = make_temp_dir();
  write_file(dir + "/tape.k7", std::string("tape"));
  struct Case {
    const char* what;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    bool followed;
  };
  const Case cases[] = {
      {"another's link, sticky folder", 01777, 0, other, false},
      {"another's link, sticky folder writable by its group alone", 01775, 0, other, true},
      {"another's link, folder not sticky", 0777, 0, other, true},
      {"the folder owner's link", 01777, other, other, true},
      {"the runner's own link", 01777, other, 0, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder = dir + "/f" + std::to_string(n++);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    ASSERT_EQ(chown(folder.c_str(), c.folder_owner, 0), 0);
    for (const char* name : {"/to-tape", "/dangling"}) {
      std::string link = folder + name;
      std::string to = std::string(name) == "/to-tape" ? dir + "/tape.k7" : dir + "/new.k7";
      ASSERT_EQ(symlink(to.c_str(), link.c_str()), 0);
      ASSERT_EQ(lchown(link.c_str(), c.link_owner, 0), 0);
      std::string target;
      EXPECT_EQ(follow_links(link, target), c.followed) << name;
      if (c.followed) {
        EXPECT_EQ(target, to) << name;
      }
    }
  }
}
