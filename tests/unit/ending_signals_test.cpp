// Every signal that ends a process by default, sent while a tape is replaced: before the
// rename it ends the run as termination does, leaving the tape whole and no temporary
// file; after the rename, while the folder is synced, it ends nothing, and the run ends
// with success.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/new_file.h"
#include "platform/signals.h"
#include "support/harness.h"

namespace {

const std::string old_bytes = "old tape bytes";
const std::string new_bytes = "the new tape, longer than the old one";

struct Sent {
  int number;
  const char* name;
};

// Written out here rather than taken from the signals unit, so that one it leaves out
// fails. The faults of the program itself (SEGV, BUS, ILL, FPE, TRAP, SYS, ABRT) are not
// among them, nor XFSZ, which is ignored so that the write fails.
std::vector<Sent> ending_signals() {
  std::vector<Sent> sent = {
      {SIGTERM, "TERM"},     {SIGINT, "INT"},       {SIGHUP, "HUP"},   {SIGQUIT, "QUIT"},
      {SIGPIPE, "PIPE"},     {SIGUSR1, "USR1"},     {SIGUSR2, "USR2"}, {SIGALRM, "ALRM"},
      {SIGVTALRM, "VTALRM"}, {SIGPROF, "PROF"},     {SIGXCPU, "XCPU"}, {SIGIO, "IO"},
#ifdef __linux__
      {SIGPWR, "PWR"},       {SIGSTKFLT, "STKFLT"},
#endif
  };
#ifdef SIGRTMIN
  sent.push_back({SIGRTMIN, "RTMIN"});
  sent.push_back({SIGRTMIN + 1, "RTMIN+1"});
  if (emulator_gap(EmulatorGap::last_realtime_signal).empty()) sent.push_back({SIGRTMAX, "RTMAX"});
#endif
  return sent;
}

int signal_to_send = 0;
NewFileStep step_to_send_at = NewFileStep::renamed;

void send_at_step(NewFileStep step, const NewFile&) {
  if (step == step_to_send_at) raise(signal_to_send);
}

// In a child: replaces dir/sub/t.tap with new_bytes, as a rewrite in place does, sending
// the signal at the step; ends as the run would end.
[[noreturn]] void replace_tape(const std::string& dir) {
  NewFile file;
  SystemHandle fd = open_for_reading(dir + "/sub/t.tap");
  if (!locate_target(file, dir + "/sub/t.tap") || fd == no_handle) _exit(100);
  fd = take_tape_turn(file, fd, NewFileCalls{});
  if (fd == no_handle) _exit(101);
  close_handle(fd);
  name_temporary_file(file, "t.TMP");
  commit_ends_run(file);
  set_step_hook(send_at_step);
  WritePiece piece = {new_bytes.data(), new_bytes.size()};
  if (!begin_replacement(file, NewFileCalls{}) || !write_new_file(file, &piece, 1) ||
      !complete_new_file(file) || commit_new_file(file) != CommitResult::done) {
    _exit(102);
  }
  std::exit(0);
}

// The status as a shell gives it: the exit status, or 128 and the signal.
int run_replacement(const std::string& dir, int signal_number, NewFileStep step) {
  pid_t child = fork();
  if (child == 0) {
    // The test process may have been started with the signal ignored or blocked.
    signal(signal_number, SIG_DFL);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal_number);
    sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    install_signal_handlers();
    signal_to_send = signal_number;
    step_to_send_at = step;
    replace_tape(dir);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string tape_folder() {
  std::string dir = make_temp_dir();
  EXPECT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  write_file(dir + "/sub/t.tap", old_bytes);
  return dir;
}

}  // namespace

TEST(EndingSignals, AfterTheRenameTheRunEndsWithSuccessAndTheNewTape) {
  for (const Sent& sent : ending_signals()) {
    SCOPED_TRACE(sent.name);
    std::string dir = tape_folder();
    EXPECT_EQ(run_replacement(dir, sent.number, NewFileStep::renamed), 0);
    EXPECT_EQ(folder_listing(dir + "/sub"), Names{"t.tap"});
    EXPECT_EQ(text_of(read_file(dir + "/sub/t.tap")), new_bytes);
  }
}

TEST(EndingSignals, BeforeTheRenameTheRunEndsByTheSignalWithTheTapeWhole) {
  for (const Sent& sent : ending_signals()) {
    SCOPED_TRACE(sent.name);
    std::string dir = tape_folder();
    EXPECT_EQ(run_replacement(dir, sent.number, NewFileStep::named), 128 + sent.number);
    EXPECT_EQ(folder_listing(dir + "/sub"), Names{"t.tap"});
    EXPECT_EQ(text_of(read_file(dir + "/sub/t.tap")), old_bytes);
  }
}
