// Property checks of the fuzz targets: a broken property aborts, so libFuzzer keeps the
// input as a crash and the run fails.
#pragma once

#include <cstdio>
#include <cstdlib>

// Reports which property failed and where, then aborts.
#define FUZZ_CHECK(condition)                                                        \
  do {                                                                               \
    if (!(condition)) {                                                              \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)
