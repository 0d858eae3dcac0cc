// Key input for the console tests: the bytes a script would pipe in, then end of input.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "console/console.h"

// The read end of a pipe that holds bytes and whose write end is closed.
inline int input_pipe(const std::string& bytes) {
  int ends[2];
  if (pipe(ends) != 0) std::abort();
  if (!bytes.empty() && write(ends[1], bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
    std::abort();
  }
  close(ends[1]);
  return ends[0];
}

// A console whose keys come from bytes and whose end of run leaves the process at once,
// as the driver's would, so death tests see the status.
inline void give_input(ConsoleState& state, const std::string& bytes) {
  state.keys = KeyReader{};
  state.keys.fd = input_pipe(bytes);
  state.end_run = [](void*, int status) { _exit(status); };
}
