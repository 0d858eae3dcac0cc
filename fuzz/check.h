// Property checks of the fuzz targets: a broken property aborts, so libFuzzer keeps the
// input as a crash and the run fails.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// Writes to descriptor 2 itself: a target may point the stderr stream elsewhere.
[[noreturn]] inline void fuzz_property_failed(const char* file, int line, const char* text) {
  char message[512];
  int length =
      std::snprintf(message, sizeof message, "%s:%d: property failed: %s\n", file, line, text);
  if (length > int(sizeof message) - 1) length = int(sizeof message) - 1;
  if (length > 0 && ::write(2, message, size_t(length)) < 0) std::abort();
  std::abort();
}

#define FUZZ_CHECK(condition) \
  ((condition) ? void(0) : fuzz_property_failed(__FILE__, __LINE__, #condition))
