/*
 * Ends the run through the state's callbacks, on request or when standard output fails.
 */
#include "console/console.h"

#include <cstdio>
#include <cstdlib>

#include "platform/signals.h"

void end_run(ConsoleState& state, int status) {
  if (!begin_ending()) leave_now(status);
  if (state.end_run != nullptr) state.end_run(state.context, status);
  std::exit(status);
}

void check_standard_output(ConsoleState& state) {
  // The stream's error flag reveals an earlier failed write that a successful flush would hide.
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return;
  if (state.output_failed != nullptr) state.output_failed(state.context);
  end_run(state, status_output_failed);
}
