/*
 * Probes the processor once, on first use, through the GCC builtins; elsewhere every flag stays
 * false.
 */
#include "fhe/cpu_features.h"

namespace fhe {

namespace {
CpuFeatures probe() {
  CpuFeatures f;
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  f.avx2_fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  f.avx512f = __builtin_cpu_supports("avx512f");
  f.avx512dq = __builtin_cpu_supports("avx512dq");
  f.avx512vl = __builtin_cpu_supports("avx512vl");
#endif
  return f;
}
}  // namespace

const CpuFeatures& cpu_features() {
  // A function-local static runs probe exactly once, even under concurrent first calls.
  static const CpuFeatures f = probe();
  return f;
}

}  // namespace fhe
