#include <stdlib.h>
#include <windows.h>

#include <atomic>

#include "platform/signals.h"

namespace {

using Hook = void (*)();

std::atomic<Hook> cleanups[int(CleanupSlot::count)];
std::atomic<bool> ending{false};
bool installed = false;
HANDLE run_thread = nullptr;  // the thread that installed the handler: the run's own

// The console's control events arrive on a thread of their own while the run goes on:
// the run holds this lock over each step that must be one for the clean-ups, and the
// handler takes it before it runs them. The lock nests on the thread that holds it.
CRITICAL_SECTION held_steps;
INIT_ONCE held_steps_made = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK make_held_steps(PINIT_ONCE, PVOID, PVOID*) {
  InitializeCriticalSection(&held_steps);
  return TRUE;
}

CRITICAL_SECTION& held() {
  InitOnceExecuteOnce(&held_steps_made, make_held_steps, nullptr, nullptr);
  return held_steps;
}

// Ctrl-C and Ctrl-Break, the console closed, the user logging off or the system shutting
// down: the run ends after its clean-ups, with the status a process ended by Ctrl-C has.
// Once the run's own end has begun, it holds the lock until the process is gone, and the
// handler waits for it. The run is stopped where it stands, as a signal would stop it,
// and the process ends without flushing or running anything of the run's, since the run
// may have been stopped inside the runtime.
BOOL WINAPI on_control_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  EnterCriticalSection(&held());
  ending.store(true);
  if (run_thread != nullptr) SuspendThread(run_thread);
  run_cleanups();
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

void set_cleanup(CleanupSlot slot, void (*hook)()) {
  if (hook != nullptr) install_signal_handlers();
  cleanups[int(slot)].store(hook);
}

// A console process is never stopped and continued.
void set_stop_hooks(void (*)(), void (*)()) {}

// Windows has no file-size limit that ends a process.
void ignore_file_size_limit() {}

void install_signal_handlers() {
  if (installed) return;
  installed = true;
  held();
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &run_thread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(on_control_event, TRUE);
}

void run_cleanups() {
  for (std::atomic<Hook>& slot : cleanups) {
    if (Hook hook = slot.load()) hook();
  }
}

// No file is mapped on Windows: the K7 file is read into memory.
bool install_fault_guard(FaultHook) {
  return false;
}

void hold_ending_signals() {
  EnterCriticalSection(&held());
}

void release_ending_signals() {
  LeaveCriticalSection(&held());
}

bool begin_ending() {
  // Taken and never given back: the end runs once and whole.
  EnterCriticalSection(&held());
  return !ending.exchange(true);
}

void leave_now(int status) {
  run_cleanups();
  _exit(status);
}
