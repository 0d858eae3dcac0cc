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
#endif
  return found;
}

}  // namespace

const ProcessorFeatures& processor_features() {
  static const ProcessorFeatures features = ask_processor();
  return features;
}
