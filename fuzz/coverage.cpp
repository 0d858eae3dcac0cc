// Built without coverage of its own: in an instrumented file these names would stand apart
// from the ones the instrumentation declares, and the counters would not be registered.
#include "coverage.h"

extern "C" uint8_t __start___sancov_cntrs[];
extern "C" uint8_t __stop___sancov_cntrs[];

std::span<uint8_t> coverage_counters() {
  return {__start___sancov_cntrs, __stop___sancov_cntrs};
}
