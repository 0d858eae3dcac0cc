#include "console/console.h"

#include <cstdlib>

void end_run(ConsoleState& state, int status) {
  if (state.end_run != nullptr) state.end_run(status);
  std::exit(status);
}
