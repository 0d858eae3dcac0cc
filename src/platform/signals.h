// The one owner of the process's signals: every handler is installed here, once, and an
// ending signal runs a fixed list of clean-ups before it ends the process the way it meant
// to. The units that need a clean-up (the key reader's terminal, the files being written,
// the mapping guard) put it in their slot. What the handlers read is published atomically:
// the hooks here, and what each hook reads in its own unit.
#pragma once

// The clean-ups an ending signal runs, in this order. Each hook must be safe in a signal
// handler and must do no harm when it runs twice. The mapping leaves nothing behind to
// clean up; its fault handler goes through install_fault_guard.
enum class CleanupSlot { terminal, new_files, count };

// Puts hook in its slot, or empties the slot for null; may be called at any time. A hook
// put in place when no handler is yet installs them first (install_signal_handlers), so
// that a run is guarded from before it makes what the hook cleans up.
void set_cleanup(CleanupSlot slot, void (*hook)());

// Hooks run around a stop from the terminal (Ctrl-Z): before_stop just before the process
// stops, after_continue once it goes on; either may be null. Both must be safe in a
// signal handler. Installs the handlers first as set_cleanup does.
void set_stop_hooks(void (*before_stop)(), void (*after_continue)());

// An exceeded file-size limit is ignored from now on, so that a write beyond it fails
// instead of ending the process: what a run does before it writes anything. Until the
// first hook is set nothing else needs a handler, since every ending signal would only
// end the process as it does without one.
void ignore_file_size_limit();

// Installs every handler that is not in place yet, so that each is installed once: every
// ending signal, that is every signal that ends a process by default and that another
// process may send (interrupt, quit, hang-up, termination, a write to a pipe without a
// reader, the user's and the timers' signals and their like, the real-time ones), ends the
// process after the clean-ups, as termination does; a stop and a continue run the stop
// hooks; an exceeded file-size limit is ignored, so that it is a failed write. A signal
// that the process was started with ignored stays ignored. The signals that only a fault
// of the program raises keep their default course.
void install_signal_handlers();

// Runs every clean-up of the list now, in its order; safe in a signal handler.
void run_cleanups();

// Called with the address of a memory access that faulted on a mapped file (a bus error);
// true when the hook has mended the access, which is then made again; false lets the
// fault end the process. It runs in a signal handler.
using FaultHook = bool (*)(void* address);
// Installs the handler of bus errors with hook; false when it cannot be installed.
bool install_fault_guard(FaultHook hook);

// Holds back the ending signals until the matching release_ending_signals (calls nest),
// so that a step and the record of what it made are one for the clean-ups.
void hold_ending_signals();
void release_ending_signals();

// Marks the start of the run's end and holds back the ending signals for the rest of the
// process, so that the end runs once and whole: true on the first call; false when the end
// has begun already (a failure met while ending), and the caller then leaves at once with
// leave_now.
bool begin_ending();

// Runs the clean-ups and ends the process with status at once, flushing nothing.
[[noreturn]] void leave_now(int status);
