// AVX2 + FMA variant of the transform: the 8-lane vector is a pair of 256-bit registers.
#include <immintrin.h>

#include <cmath>
#include <cstddef>

#include "fhe/fft_backend.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define FHE_HAVE_AVX2_VARIANT 1
#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace fhe::fft_detail {
namespace avx2 {
namespace {

// Lanes 0 to 3 live in lo and lanes 4 to 7 in hi; each elementwise operation below runs once on
// each half.
struct V {
  __m256d lo, hi;
};

// These are unaligned loads and stores, so these operations themselves make no use of 64-byte
// alignment.
inline V vload(const double* p) { return {_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)}; }
inline void vstore(double* p, V a) {
  _mm256_storeu_pd(p, a.lo);
  _mm256_storeu_pd(p + 4, a.hi);
}
inline V vset1(double x) { return {_mm256_set1_pd(x), _mm256_set1_pd(x)}; }
inline V vadd(V a, V b) { return {_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)}; }
inline V vsub(V a, V b) { return {_mm256_sub_pd(a.lo, b.lo), _mm256_sub_pd(a.hi, b.hi)}; }
inline V vmul(V a, V b) { return {_mm256_mul_pd(a.lo, b.lo), _mm256_mul_pd(a.hi, b.hi)}; }
inline V vfmadd(V a, V b, V c) { return {_mm256_fmadd_pd(a.lo, b.lo, c.lo), _mm256_fmadd_pd(a.hi, b.hi, c.hi)}; }
inline V vfmsub(V a, V b, V c) { return {_mm256_fmsub_pd(a.lo, b.lo, c.lo), _mm256_fmsub_pd(a.hi, b.hi, c.hi)}; }
inline V vfnmadd(V a, V b, V c) { return {_mm256_fnmadd_pd(a.lo, b.lo, c.lo), _mm256_fnmadd_pd(a.hi, b.hi, c.hi)}; }
// With the halves already split at lane 4, lo4 and hi4 only regroup registers and need no shuffle.
inline V lo4(V p, V q) { return {p.lo, q.lo}; }
inline V hi4(V p, V q) { return {p.hi, q.hi}; }
// Selector 0x20 takes the low 128 bits of both sources (A0 A1 from a.lo, A4 A5 from a.hi); 0x31 in
// odd_chunks takes the high 128 bits, giving A2 A3 A6 A7.
inline V even_chunks(V a, V b) {
  return {_mm256_permute2f128_pd(a.lo, a.hi, 0x20), _mm256_permute2f128_pd(b.lo, b.hi, 0x20)};
}
inline V odd_chunks(V a, V b) {
  return {_mm256_permute2f128_pd(a.lo, a.hi, 0x31), _mm256_permute2f128_pd(b.lo, b.hi, 0x31)};
}
inline V unpack_lo(V c, V d) { return {_mm256_unpacklo_pd(c.lo, d.lo), _mm256_unpacklo_pd(c.hi, d.hi)}; }
inline V unpack_hi(V c, V d) { return {_mm256_unpackhi_pd(c.lo, d.lo), _mm256_unpackhi_pd(c.hi, d.hi)}; }
// From c.lo and d.lo, 0x20 yields C0 C1 D0 D1 and 0x31 yields C2 C3 D2 D3, which are exactly lanes
// 0 to 7 of the result.
inline V chunk_interleave_lo(V c, V d) {
  return {_mm256_permute2f128_pd(c.lo, d.lo, 0x20), _mm256_permute2f128_pd(c.lo, d.lo, 0x31)};
}
inline V chunk_interleave_hi(V c, V d) {
  return {_mm256_permute2f128_pd(c.hi, d.hi, 0x20), _mm256_permute2f128_pd(c.hi, d.hi, 0x31)};
}

// Each word is converted one by one with a scalar cast and then packed into the vector.
inline V load_i64(const i64* p) {
  return {_mm256_setr_pd(static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]),
                         static_cast<double>(p[3])),
          _mm256_setr_pd(static_cast<double>(p[4]), static_cast<double>(p[5]), static_cast<double>(p[6]),
                         static_cast<double>(p[7]))};
}

// x rounded to an integer modulo 2^64, exact while |x| < 2^115: r = x - round(x / 2^64) 2^64
// is exact and within [-2^63, 2^63]; it is split as rh 2^32 + rl with rl in [0, 2^32), and
// both halves are read off the mantissa of y + 1.5 * 2^52.
inline __m256i wrap4(__m256d x) {
  constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  x = _mm256_round_pd(x, kNearest);
  const __m256d hi = _mm256_round_pd(_mm256_mul_pd(x, _mm256_set1_pd(0x1.0p-64)), kNearest);
  const __m256d r = _mm256_fnmadd_pd(hi, _mm256_set1_pd(0x1.0p64), x);
  // floor keeps rl in [0, 2^32). For example, r = -1 gives rh = -1 and rl = 2^32 - 1, and (-1 <<
  // 32) + 2^32 - 1 is -1 modulo 2^64.
  const __m256d rh = _mm256_floor_pd(_mm256_mul_pd(r, _mm256_set1_pd(0x1.0p-32)));
  const __m256d rl = _mm256_fnmadd_pd(rh, _mm256_set1_pd(0x1.0p32), r);
  const __m256d magic = _mm256_set1_pd(0x1.8p52);
  // Adding 1.5 * 2^52 puts the small integer into the low mantissa bits. Subtracting the
  // constant's bit pattern as a 64-bit integer leaves that integer, sign-extended when rh is
  // negative.
  const __m256i ih = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(rh, magic)), _mm256_castpd_si256(magic));
  const __m256i il = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(rl, magic)), _mm256_castpd_si256(magic));
  // ih * 2^32 + il, computed with wrapping 64-bit integer arithmetic.
  return _mm256_add_epi64(_mm256_slli_epi64(ih, 32), il);
}
inline void store_wrap(u64* out, V x) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), wrap4(x.lo));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4), wrap4(x.hi));
}
// The integer add wraps modulo 2^64, which gives the accumulation into out.
inline void add_wrap(u64* out, V x) {
  auto* o = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(o, _mm256_add_epi64(_mm256_loadu_si256(o), wrap4(x.lo)));
  _mm256_storeu_si256(o + 1, _mm256_add_epi64(_mm256_loadu_si256(o + 1), wrap4(x.hi)));
}

#include "fhe/fft_kernel.h"
#include "fhe/fft_entry_points.h"


}  // namespace
}  // namespace avx2
}  // namespace fhe::fft_detail

#pragma GCC pop_options
#endif

namespace fhe::fft_detail {
// The table is built once on first call. The getter exists in every build and yields null when the
// variant was not compiled.
const Backend* avx2_backend() {
#ifdef FHE_HAVE_AVX2_VARIANT
  static const Backend b = avx2::make_backend(FftVariant::Avx2);
  return &b;
#else
  return nullptr;
#endif
}
}  // namespace fhe::fft_detail
