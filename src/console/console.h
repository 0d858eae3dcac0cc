// The run-wide console state: flags that the driver owns and lends to the pager, the
// overwrite question and the header editor; and end_run, the one way a run ends early,
// from a prompt or from an error the driver reports.
#pragma once

#include <cstdint>

#include "console/keys.h"

struct ConsoleState {
  bool more_mode = false;      // page the view output every 24 lines
  bool help_mode = false;      // the help screens' single stop
  bool overwrite_all = false;  // the answer a: replace every later existing file
  uint16_t line_count = 0;     // line ends since the last page stop not answered by Return
  KeyReader keys;
  // Closes every file, releases every entry and ends the process with the status. Called
  // by end_run, for a prompt that ends the run or an error; it does not return.
  void (*end_run)(int status) = nullptr;
  // Reports that standard output could not be written and ends the run; it does not
  // return. Unset, the run ends with status_output_failed.
  void (*output_failed)() = nullptr;
  // Called by open_output with the path of a file that may exist, just before it is
  // emptied, so that what the run still needs of that file can be saved first.
  void (*before_emptying)(const char* path) = nullptr;
};

// The exit status of a run whose standard output could not be written.
constexpr int status_output_failed = 11;

// Spaces written over a prompt line to erase it, wider than any prompt.
constexpr int prompt_line_width = 79;

// The one way a run ends early: calls state.end_run, then exits with status should it
// return or be unset.
[[noreturn]] void end_run(ConsoleState& state, int status);

// Flushes standard output before a prompt or the end of the run; returns only when all
// that was written there has gone out, and otherwise ends the run through output_failed.
void check_standard_output(ConsoleState& state);
