// The instruction-set extensions of the processor the process runs on, for choosing between
// the compiled variants of the hot loops. Probed once; safe to call from any thread.
#pragma once

namespace fhe {

struct CpuFeatures {
  bool avx2_fma = false;  // AVX2 with fused multiply-add
  bool avx512f = false;
  bool avx512dq = false;
  bool avx512vl = false;
};

// All false on processors other than x86-64 and with compilers that cannot probe.
const CpuFeatures& cpu_features();

}  // namespace fhe
