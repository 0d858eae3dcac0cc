// The fuzzer's coverage counters of the whole binary, for a target whose work goes on in a
// child process and whose child hands back what it counted.
#pragma once

#include <cstdint>
#include <span>

// Every inline 8-bit counter of the binary, in one span.
std::span<uint8_t> coverage_counters();
