// What the processor offers beyond its architecture's baseline, for the faster ways of
// building a listing (docs/performance.md). Found once, and only when a listing first needs
// to know: on a virtual machine each question to the processor can trap to the host and
// cost microseconds, which a run that lists nothing need not spend.
#pragma once

struct ProcessorFeatures {
  bool ssse3 = false;
  // AVX-512 Foundation, BW and VBMI, with the system saving their registers.
  bool avx512_vbmi = false;
};

// The features of this processor; all false on other architectures than x86.
const ProcessorFeatures& processor_features();
