#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/signals.h"

namespace {

using Hook = void (*)();
static_assert(std::atomic<Hook>::is_always_lock_free);
static_assert(std::atomic<FaultHook>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

std::atomic<Hook> cleanups[int(CleanupSlot::count)];
std::atomic<Hook> stop_hook{nullptr};
std::atomic<Hook> continue_hook{nullptr};
std::atomic<FaultHook> fault_hook{nullptr};
std::atomic<bool> ending{false};
int hold_depth = 0;
bool handlers_installed = false;

// Every signal that ends a process by default and that another process may send, so that
// none of them acts as a kill: one that came after the commit would otherwise turn a run
// that replaced its file into a failure. Those that only a fault of the program raises
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT) keep their own course: no
// run may go on past one, nor hold one back. SIGXFSZ is ignored instead, so that a write
// beyond the limit fails. The real-time signals, whose numbers are known only at run
// time, are added by ending_set.
constexpr int ending_signals[] = {
    SIGTERM,   SIGINT,  SIGHUP,    SIGQUIT, SIGPIPE, SIGUSR1,
    SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#elif defined(SIGIO)
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

// The ending signals as one set, made once.
const sigset_t& ending_set() {
  static const sigset_t set = [] {
    sigset_t made;
    sigemptyset(&made);
    for (int signal_number : ending_signals) sigaddset(&made, signal_number);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
      sigaddset(&made, signal_number);
    }
#endif
    return made;
  }();
  return set;
}

void block_ending(int how) {
  sigprocmask(how, &ending_set(), nullptr);
}

void on_ending_signal(int signal_number) {
  run_cleanups();
  // SA_RESETHAND has put back the default action and SA_NODEFER leaves the signal
  // unblocked, so this ends the process the way the signal meant to.
  raise(signal_number);
}

void on_continue(int) {
  int saved_errno = errno;
  if (Hook hook = continue_hook.load()) hook();
  errno = saved_errno;
}

void on_stop(int signal_number) {
  int saved_errno = errno;
  if (Hook hook = stop_hook.load()) hook();
  // Stopped by the default action; SIGCONT lets raise return.
  struct sigaction stop_action = {}, own_action;
  stop_action.sa_handler = SIG_DFL;
  sigemptyset(&stop_action.sa_mask);
  sigaction(signal_number, &stop_action, &own_action);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, signal_number);
  sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
  raise(signal_number);
  sigaction(signal_number, &own_action, nullptr);
  if (Hook hook = continue_hook.load()) hook();
  errno = saved_errno;
}

void on_bus_error(int, siginfo_t* info, void*) {
  FaultHook hook = fault_hook.load();
  if (hook != nullptr && hook(info->si_addr)) return;
  // The access is made again and now takes its default course.
  signal(SIGBUS, SIG_DFL);
}

// Whoever started the process with the signal ignored meant it to be, and a handler that
// the process had before the run (a harness that runs the program's code within itself,
// such as a fuzzer's timer on SIGALRM) stays as it is: only a signal at its default action
// is taken over. A program just started has no handler but ours. One call both installs
// and finds what was there, which is put back when it was not the default: the caller
// holds the signal blocked meanwhile, and putting back the ignoring drops one that came.
void catch_unless_ignored(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action = {}, old_action;
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  if (sigaction(signal_number, &action, &old_action) != 0) return;
  if (old_action.sa_handler != SIG_DFL) sigaction(signal_number, &old_action, nullptr);
}

}  // namespace

void set_cleanup(CleanupSlot slot, void (*hook)()) {
  if (hook != nullptr && !handlers_installed) install_signal_handlers();
  cleanups[int(slot)].store(hook);
}

void set_stop_hooks(void (*before_stop)(), void (*after_continue)()) {
  if ((before_stop != nullptr || after_continue != nullptr) && !handlers_installed) {
    install_signal_handlers();
  }
  stop_hook.store(before_stop);
  continue_hook.store(after_continue);
}

void ignore_file_size_limit() {
  signal(SIGXFSZ, SIG_IGN);
}

void install_signal_handlers() {
  handlers_installed = true;
  signal(SIGXFSZ, SIG_IGN);
  sigset_t installed = ending_set(), before;
  sigaddset(&installed, SIGTSTP);
  sigaddset(&installed, SIGCONT);
  sigprocmask(SIG_BLOCK, &installed, &before);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&ending_set(), signal_number) == 1) {
      catch_unless_ignored(signal_number, on_ending_signal, SA_RESETHAND | SA_NODEFER);
    }
  }
  // Restarted rather than failed with EINTR: a stop must not turn a pending read or
  // write of the run (a pipe, a FIFO, a stalled terminal) into an error.
  catch_unless_ignored(SIGTSTP, on_stop, SA_RESTART);
  catch_unless_ignored(SIGCONT, on_continue, SA_RESTART);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void run_cleanups() {
  for (std::atomic<Hook>& slot : cleanups) {
    if (Hook hook = slot.load()) hook();
  }
}

bool install_fault_guard(FaultHook hook) {
  fault_hook.store(hook);
  struct sigaction action = {};
  action.sa_sigaction = on_bus_error;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  return sigaction(SIGBUS, &action, nullptr) == 0;
}

void hold_ending_signals() {
  if (hold_depth++ == 0) block_ending(SIG_BLOCK);
}

void release_ending_signals() {
  // Once the end has begun the signals stay held until the process is gone.
  if (--hold_depth == 0 && !ending.load()) block_ending(SIG_UNBLOCK);
}

bool begin_ending() {
  block_ending(SIG_BLOCK);
  return !ending.exchange(true);
}

void leave_now(int status) {
  run_cleanups();
  _exit(status);
}
