#include "platform/processor.h"

#include <gtest/gtest.h>

// The program asks the processor itself, since the compiler's own detection runs at every
// start; both must find the same features.
TEST(Processor, FindsWhatTheCompilersDetectionFinds) {
  const ProcessorFeatures& found = processor_features();
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  EXPECT_EQ(found.ssse3, __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ(found.avx512_vbmi, __builtin_cpu_supports("avx512f") != 0 &&
                                   __builtin_cpu_supports("avx512bw") != 0 &&
                                   __builtin_cpu_supports("avx512vbmi") != 0);
#else
  EXPECT_FALSE(found.ssse3);
  EXPECT_FALSE(found.avx512_vbmi);
#endif
  // Asked once: the same record every time.
  EXPECT_EQ(&found, &processor_features());
}
