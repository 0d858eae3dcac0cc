#include "platform/processor.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

ProcessorFeatures ask_processor() {
  ProcessorFeatures found;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return found;
  found.ssse3 = (c & bit_SSSE3) != 0;
  // The registers of AVX-512 are usable only when the system saves them with the rest
  // of the state: bits 1-2 (SSE, AVX) and 5-7 (the mask and the upper registers).
  const bool system_saves = (c & bit_OSXSAVE) != 0;
  if (system_saves && __get_cpuid_max(0, nullptr) >= 7) {
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    constexpr unsigned avx512_state = 0xE6;
    __cpuid_count(7, 0, a, b, c, d);
    found.avx512_vbmi = (low & avx512_state) == avx512_state && (b & bit_AVX512F) != 0 &&
                        (b & bit_AVX512BW) != 0 && (c & bit_AVX512VBMI) != 0;
  }
#endif
  return found;
}

}  // namespace

const ProcessorFeatures& processor_features() {
  static const ProcessorFeatures features = ask_processor();
  return features;
}
