// Running build/bandix-cassette as the other end-to-end tests run bandix: in a fresh
// folder, with its output, errors, status and files compared.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "support/harness.h"

// $BANDIX_CASSETTE_PROGRAM when set, else the one built beside the tests.
inline std::string cassette_binary() {
  const char* program = std::getenv("BANDIX_CASSETTE_PROGRAM");
  return program != nullptr && program[0] != '\0' ? program : CASSETTE_BINARY;
}

// run_bandix with bandix-cassette as the program.
inline RunResult run_cassette(const std::vector<std::string>& args,
                              const RunOptions& options = {}) {
  const char* before = std::getenv("BANDIX_PROGRAM");
  std::string kept = before != nullptr ? before : "";
  setenv("BANDIX_PROGRAM", cassette_binary().c_str(), 1);
  RunResult result = run_bandix(args, options);
  if (before != nullptr) {
    setenv("BANDIX_PROGRAM", kept.c_str(), 1);
  } else {
    unsetenv("BANDIX_PROGRAM");
  }
  return result;
}
