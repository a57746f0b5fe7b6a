// AVX-512 variant of the transform: the 8-lane vector is one 512-bit register.
// GCC 12's AVX-512 headers pass an undefined vector as the unused merge source of unmasked
// operations, which its own flow analysis then reports as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cmath>
#include <cstddef>

#include "fhe/fft_backend.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define FHE_HAVE_AVX512_VARIANT 1
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl,avx2,fma")

namespace fhe::fft_detail {
namespace avx512 {
namespace {

using V = __m512d;

inline V vload(const double* p) { return _mm512_loadu_pd(p); }
inline void vstore(double* p, V a) { _mm512_storeu_pd(p, a); }
inline V vset1(double x) { return _mm512_set1_pd(x); }
inline V vadd(V a, V b) { return _mm512_add_pd(a, b); }
inline V vsub(V a, V b) { return _mm512_sub_pd(a, b); }
inline V vmul(V a, V b) { return _mm512_mul_pd(a, b); }
inline V vfmadd(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
inline V vfmsub(V a, V b, V c) { return _mm512_fmsub_pd(a, b, c); }
inline V vfnmadd(V a, V b, V c) { return _mm512_fnmadd_pd(a, b, c); }
inline V lo4(V p, V q) { return _mm512_shuffle_f64x2(p, q, 0x44); }
inline V hi4(V p, V q) { return _mm512_shuffle_f64x2(p, q, 0xEE); }
inline V even_chunks(V a, V b) { return _mm512_shuffle_f64x2(a, b, 0x88); }
inline V odd_chunks(V a, V b) { return _mm512_shuffle_f64x2(a, b, 0xDD); }
inline V unpack_lo(V c, V d) { return _mm512_unpacklo_pd(c, d); }
inline V unpack_hi(V c, V d) { return _mm512_unpackhi_pd(c, d); }
inline V chunk_interleave_lo(V c, V d) {
  return _mm512_permutex2var_pd(c, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), d);
}
inline V chunk_interleave_hi(V c, V d) {
  return _mm512_permutex2var_pd(c, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), d);
}

inline V load_i64(const i64* p) { return _mm512_cvtepi64_pd(_mm512_loadu_si512(p)); }

// x rounded to an integer modulo 2^64, exact while |x| < 2^115: r = x - round(x / 2^64) 2^64
// is exact and within [-2^63, 2^63]; the conversion of 2^63 gives the integer indefinite
// 2^63, which is the right residue.
inline __m512i wrap8(V x) {
  constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  x = _mm512_roundscale_pd(x, kNearest);
  const V hi = _mm512_roundscale_pd(_mm512_mul_pd(x, _mm512_set1_pd(0x1.0p-64)), kNearest);
  const V r = _mm512_fnmadd_pd(hi, _mm512_set1_pd(0x1.0p64), x);
  return _mm512_cvt_roundpd_epi64(r, kNearest);
}
inline void store_wrap(u64* out, V x) { _mm512_storeu_si512(out, wrap8(x)); }
inline void add_wrap(u64* out, V x) {
  _mm512_storeu_si512(out, _mm512_add_epi64(_mm512_loadu_si512(out), wrap8(x)));
}

#include "fhe/fft_kernel.h"
#define FHE_OWN_FORWARD_ROTATED_DIGITS 1
#include "fhe/fft_entry_points.h"
#undef FHE_OWN_FORWARD_ROTATED_DIGITS

// The digits of (X^e - 1) * poly computed eight at a time inside the transform's first pass,
// with the integer steps of LevelDigit: q = (x + half - 1 + bit) >> shift, then (q - 1)
// sign-extended from 64 - shift bits, plus 1. (q - 1) << shift >> shift is taken as one
// arithmetic shift of x + half - 1 + bit - 2^shift (the same bits), and bit (bit `shift` of x)
// is added under a mask.
template <bool Negate>
void forward_rotated_digits_with(double* out, const u64* poly, std::size_t s, unsigned base_log, const void* pf,
                                 std::size_t bytes) {
  constexpr std::size_t n = 2 * kHalf;
  const LevelDigit digit(base_log);
  const __m512i bias = _mm512_set1_epi64(static_cast<long long>(digit.half_minus_one - (u64{1} << digit.shift)));
  const __m512i bit = _mm512_set1_epi64(static_cast<long long>(u64{1} << digit.shift));
  const __m512i one = _mm512_set1_epi64(1);
  const __m128i count = _mm_cvtsi32_si128(static_cast<int>(digit.shift));
  // Coefficient j of X^s * poly (times -1 if Negate): poly[j - s] for j >= s, -poly[j - s + n] below.
  auto load = [&](std::size_t p, int half) -> V {
    const std::size_t i = 8 * p + half * kHalf;
    const __m512i self = _mm512_loadu_si512(poly + i);
    __m512i x;
    if (i >= s) {
      const __m512i src = _mm512_loadu_si512(poly + i - s);
      x = Negate ? _mm512_sub_epi64(_mm512_sub_epi64(_mm512_setzero_si512(), src), self) : _mm512_sub_epi64(src, self);
    } else if (i + 8 <= s) {
      const __m512i src = _mm512_loadu_si512(poly + i + n - s);
      x = Negate ? _mm512_sub_epi64(src, self) : _mm512_sub_epi64(_mm512_sub_epi64(_mm512_setzero_si512(), src), self);
    } else {
      alignas(64) u64 r[8];
      for (std::size_t l = 0; l < 8; ++l) {
        const std::size_t j = i + l;
        const bool wrapped = j < s;
        const u64 v = wrapped ? poly[j + n - s] : poly[j - s];
        r[l] = wrapped != Negate ? u64{0} - v : v;
      }
      x = _mm512_sub_epi64(_mm512_load_si512(r), self);
    }
    __m512i y = _mm512_add_epi64(x, bias);
    y = _mm512_mask_add_epi64(y, _mm512_test_epi64_mask(x, bit), y, one);
    return _mm512_cvtepi64_pd(_mm512_add_epi64(_mm512_sra_epi64(y, count), one));
  };
  forward_with(out, kt(), load, Prefetch(pf, bytes, kTicksPerTransform));
}

void forward_rotated_digits(double* out, const u64* poly, std::size_t e, unsigned base_log, double*,
                            const void* pf, std::size_t bytes) {
  constexpr std::size_t n = 2 * kHalf;
  if (e >= n)
    forward_rotated_digits_with<true>(out, poly, e - n, base_log, pf, bytes);
  else
    forward_rotated_digits_with<false>(out, poly, e, base_log, pf, bytes);
}

}  // namespace
}  // namespace avx512
}  // namespace fhe::fft_detail

#pragma GCC pop_options
#endif

namespace fhe::fft_detail {
const Backend* avx512_backend() {
#ifdef FHE_HAVE_AVX512_VARIANT
  static const Backend b = avx512::make_backend(FftVariant::Avx512);
  return &b;
#else
  return nullptr;
#endif
}
}  // namespace fhe::fft_detail
