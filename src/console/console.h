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
  // Handed to each of the callbacks below: the run they act on.
  void* context = nullptr;
  // Closes every file, releases every entry and abandons the files being written; end_run
  // then ends the process with the status. Called once, for a prompt that ends the run or
  // an error.
  void (*end_run)(void* context, int status) = nullptr;
  // Reports that standard output could not be written and ends the run; it does not
  // return. Unset, the run ends with status_output_failed.
  void (*output_failed)(void* context) = nullptr;
};

// The exit status of a run whose standard output could not be written.
constexpr int status_output_failed = 11;
// The exit status of a run whose user refused to have a file overwritten.
constexpr int status_overwrite_refused = 13;
// The exit status of a run ended by Escape at a page stop, or by any key but space at the
// help screens' stop.
constexpr int status_escape = 27;

// Spaces written over a prompt line to erase it, wider than any prompt.
constexpr int prompt_line_width = 79;

// The one way a run ends early: calls state.end_run once, then exits with status. An end
// met while the run is ending already (a failure in the end itself) leaves at once with
// its status, after the signal unit's clean-ups; the ending signals wait meanwhile.
[[noreturn]] void end_run(ConsoleState& state, int status);

// Flushes standard output before a prompt or the end of the run; returns only when all
// that was written there has gone out, and otherwise ends the run through output_failed.
void check_standard_output(ConsoleState& state);
