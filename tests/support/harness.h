// Test helpers: every way the tests start a process (the program to its end with piped
// input, in the background while a test talks to it, or under a pseudo-terminal; a shell
// for the examples of the docs), the scratch folders, and small file utilities.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/tape_builder.h"

// The program the tests run: $BANDIX_PROGRAM when set (such as the bandix.exe of a Windows
// build), else the one built beside them. $BANDIX_EMULATOR, when set, is the command it runs
// under, words split at spaces (such as "env WINEDEBUG=-all wine").
std::string bandix_binary();

// What the emulator that runs a build for another architecture (qemu-user) does otherwise
// than the kernel does.
enum class EmulatorGap {
  address_space_limit,   // an RLIMIT_AS is taken but never applied to the program
  bus_error_address,     // a 32-bit program's SIGBUS handler is told no address of its own
  open_files_limit,      // a small RLIMIT_NOFILE binds the emulator and its launcher too
  last_realtime_signal,  // SIGRTMAX is the emulator's own, never passed to the program
};
// Why a test that needs what gap names cannot run here, or "" when it can: natively, or
// under an emulator without that gap.
std::string emulator_gap(EmulatorGap gap);
// The words that run the program with args: the emulator's, if any, the program, then
// args; for the tests that start it themselves (execvp finds the emulator).
std::vector<std::string> bandix_command(const std::vector<std::string>& args);

// true when the program is a Windows one (its name ends in .exe). What only POSIX has
// (permission bits, FIFOs, symbolic links, signals, /dev/full, resource limits) cannot be
// tested on it.
bool windows_program();

// Skips the test when the program is a Windows one, with the reason.
#define SKIP_FOR_WINDOWS(reason) \
  if (windows_program()) GTEST_SKIP() << "not on Windows: " << (reason)

// A fresh folder, readable by all, inside the one scratch folder of the test that is
// running, which is made under $TMPDIR (default /tmp) at the test's first call. The scratch
// folder goes when the test passes; a failed test keeps it and names it in a message.
std::string make_temp_dir();

Bytes read_file(const std::string& path);
bool file_exists(const std::string& path);
// Every name in the folder, hidden ones included (not "." and ".."), sorted: what a run
// left behind is compared with the whole of it.
std::vector<std::string> folder_listing(const std::string& dir);
using Names = std::vector<std::string>;
void write_file(const std::string& path, const Bytes& bytes);
void write_file(const std::string& path, const std::string& text);
// Writes bytes over the start of the file at path, its size kept, and puts back the times
// of its last access and write, as a copy that keeps times (touch -r) does.
void rewrite_keeping_times(const std::string& path, const Bytes& bytes);

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal, or -1 on timeout
  bool timed_out = false;
  std::string dir;  // the folder the program ran in
};

struct RunOptions {
  std::string dir;           // run here instead of a fresh folder
  std::string input;         // bytes on standard input (then end of input)
  bool close_stdin = false;  // standard input closed instead of piped
  int timeout_ms = 20000;
  long file_size_limit = -1;   // RLIMIT_FSIZE in bytes, -1 for none
  bool merge_streams = false;  // standard error into standard output, as 2>&1
};

// Runs bandix with args (not counting the program name).
RunResult run_bandix(const std::vector<std::string>& args, const RunOptions& options = {});

// Where a standard stream of a run started in the background goes.
enum class Stream : uint8_t {
  piped,        // a pipe to the test: keys go through BackgroundRun::keys, output comes
                // through out and err
  ended,        // (standard input) a pipe with nothing in it, ended at once
  null_device,  // the null device
  closed,       // no descriptor at all
  reader_gone,  // (an output) a pipe whose reading end was closed before the run began
};

// How a run started in the background is set up beyond its folder and its arguments.
struct StartOptions {
  Stream keys = Stream::null_device;
  Stream out = Stream::piped;
  Stream err = Stream::piped;
  std::string out_path;         // standard output opened on this file instead, when set
  bool merge_streams = false;   // standard error onto standard output, as 2>&1
  bool ignore_sigpipe = false;  // started with SIGPIPE ignored (else as the default)
  bool ignore_sigxfsz = false;  // started with SIGXFSZ ignored (else as the default)
  long address_space_kib = -1;  // RLIMIT_AS, -1 for none
  long file_size_limit = -1;    // RLIMIT_FSIZE in bytes, -1 for none
  long open_files = -1;         // RLIMIT_NOFILE, -1 for none
  int keep_fd = -1;             // a descriptor of the test's that the run inherits
};

// A run in the background: the test's ends of its streams (-1 where there is none) and
// what it has written so far.
struct BackgroundRun {
  pid_t pid = -1;
  int keys = -1;
  int out = -1;
  int err = -1;
  std::string out_text;
  std::string err_text;
  bool timed_out = false;  // finish_run killed it
};

// Starts the program with args in dir; start_command starts any command's words there.
BackgroundRun start_bandix(const std::vector<std::string>& args, const std::string& dir,
                           const StartOptions& options = {});
BackgroundRun start_command(const std::vector<std::string>& words, const std::string& dir,
                            const StartOptions& options = {});
// Writes keys on the run's standard input; false when the run reads it no more.
bool send_keys(BackgroundRun& run, const std::string& keys);
// Reads both outputs until text has appeared in either, or, for an empty text, until both
// end; true when it did. false after timeout_ms without it.
bool read_until(BackgroundRun& run, const std::string& text, int timeout_ms = 20000);
// Reads standard output alone until it holds count bytes or ends, then closes the test's
// end of it: a reader that goes away there. What was read is in out_text.
void read_out_then_close(BackgroundRun& run, size_t count);
// Ends standard input, reads both outputs to their end and waits: the exit status, or 128
// + the signal that ended it. A run still going after timeout_ms is killed: -1 then.
int finish_run(BackgroundRun& run, int timeout_ms = 20000);

// A process under a pseudo-terminal.
struct PtyRun {
  pid_t pid = -1;
  int master = -1;
  std::string screen;  // everything the terminal has received so far
};

PtyRun start_pty(const std::vector<std::string>& args, const std::string& dir);
void pty_send(PtyRun& run, const std::string& bytes);
// Reads until text has appeared in run.screen or timeout; true when it appeared.
bool pty_wait_for(PtyRun& run, const std::string& text, int timeout_ms = 5000);
// Reads what is left and waits for the process; exit status, 128 + signal, or -1.
int pty_finish(PtyRun& run, int timeout_ms = 5000);
// The settings of the pty as `stty -g` prints them, read on the master side's slave.
std::string pty_stty(PtyRun& run);
// The program as a shell runs a job: in a process group of its own that holds the
// terminal, under a parent that stays, as the shell does, and waits for it. Only such a
// job can be stopped by SIGTSTP (the process that forkpty starts has a group that no
// parent outside it watches over, and the system drops stop signals for such a group).
// The result's pid is the parent's, which ends with the job's status; job receives the
// program's pid.
PtyRun start_pty_job(const std::vector<std::string>& args, const std::string& dir, pid_t& job);

// count bytes of a simple pattern that depends on seed.
Bytes pattern(size_t count, int seed = 0);
std::string text_of(const Bytes& bytes);

// The program's start-up lines and blank line, as every run prints them first.
extern const char banner_text[];
// The separator line and the lines that name the K7 file and the output.
extern const std::string separator;
std::string oric_line(const std::string& name);
std::string out_line(const std::string& name);

// Runs bandix in dir with keys on standard input and an optional file-size limit.
RunResult in_dir(const std::string& dir, const std::vector<std::string>& args,
                 const std::string& keys = "", long size_limit = -1);
