#include "console/console.h"

#include <cstdio>
#include <cstdlib>

void end_run(ConsoleState& state, int status) {
  if (state.end_run != nullptr) state.end_run(status);
  std::exit(status);
}

void check_standard_output(ConsoleState& state) {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return;
  if (state.output_failed != nullptr) state.output_failed();
  end_run(state, status_output_failed);
}
