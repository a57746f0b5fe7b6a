// Portable variant of the transform: the 8-lane vector is a plain array.
#include <cmath>
#include <cstddef>

#include "fhe/fft_backend.h"

namespace fhe::fft_detail {
namespace scalar {
namespace {

struct V {
  double v[8];
};

// Expands to a whole function body that declares r, fills lane l with expr (which may use l), and
// returns r; so it can only end a function returning V.
#define FHE_LANES(expr)              \
  V r;                               \
  for (int l = 0; l < 8; ++l) r.v[l] = (expr); \
  return r

inline V vload(const double* p) { FHE_LANES(p[l]); }
inline void vstore(double* p, V a) {
  for (int l = 0; l < 8; ++l) p[l] = a.v[l];
}
inline V vset1(double x) { FHE_LANES(x); }
inline V vadd(V a, V b) { FHE_LANES(a.v[l] + b.v[l]); }
inline V vsub(V a, V b) { FHE_LANES(a.v[l] - b.v[l]); }
inline V vmul(V a, V b) { FHE_LANES(a.v[l] * b.v[l]); }
inline V vfmadd(V a, V b, V c) { FHE_LANES(a.v[l] * b.v[l] + c.v[l]); }
inline V vfmsub(V a, V b, V c) { FHE_LANES(a.v[l] * b.v[l] - c.v[l]); }
inline V vfnmadd(V a, V b, V c) { FHE_LANES(c.v[l] - a.v[l] * b.v[l]); }
// lo4 joins the low halves as [p0..p3, q0..q3]; hi4 joins the high halves as [p4..p7, q4..q7].
inline V lo4(V p, V q) { FHE_LANES(l < 4 ? p.v[l] : q.v[l - 4]); }
inline V hi4(V p, V q) { FHE_LANES(l < 4 ? p.v[l + 4] : q.v[l]); }
// Pairs from even positions: [a0,a1,a4,a5,b0,b1,b4,b5]; odd_chunks gives
// [a2,a3,a6,a7,b2,b3,b6,b7].
inline V even_chunks(V a, V b) {
  static constexpr int idx[8] = {0, 1, 4, 5, 0, 1, 4, 5};
  FHE_LANES(l < 4 ? a.v[idx[l]] : b.v[idx[l]]);
}
inline V odd_chunks(V a, V b) {
  static constexpr int idx[8] = {2, 3, 6, 7, 2, 3, 6, 7};
  FHE_LANES(l < 4 ? a.v[idx[l]] : b.v[idx[l]]);
}
// unpack_lo gives [c0,d0,c2,d2,c4,d4,c6,d6]; unpack_hi gives [c1,d1,c3,d3,c5,d5,c7,d7].
inline V unpack_lo(V c, V d) { FHE_LANES((l & 1) ? d.v[l - 1] : c.v[l]); }
inline V unpack_hi(V c, V d) { FHE_LANES((l & 1) ? d.v[l] : c.v[l + 1]); }
// Interleaves two-lane pairs: lo gives [c0,c1,d0,d1,c2,c3,d2,d3], hi gives
// [c4,c5,d4,d5,c6,c7,d6,d7].
inline V chunk_interleave_lo(V c, V d) {
  static constexpr int idx[8] = {0, 1, 0, 1, 2, 3, 2, 3};
  FHE_LANES((l & 2) ? d.v[idx[l]] : c.v[idx[l]]);
}
inline V chunk_interleave_hi(V c, V d) {
  static constexpr int idx[8] = {4, 5, 4, 5, 6, 7, 6, 7};
  FHE_LANES((l & 2) ? d.v[idx[l]] : c.v[idx[l]]);
}
#undef FHE_LANES

// Magnitudes above 2^53 are rounded by the conversion.
inline V load_i64(const i64* p) {
  V r;
  for (int l = 0; l < 8; ++l) r.v[l] = static_cast<double>(p[l]);
  return r;
}

// x rounded to an integer modulo 2^64. Exact while |x| < 2^115: x - round(x / 2^64) * 2^64 is
// a multiple of ulp(x) no larger than 2^63, hence representable.
inline u64 wrap(double x) {
  x = std::nearbyint(x);
  const double r = x - std::nearbyint(x * 0x1.0p-64) * 0x1.0p64;
  // r lies in [-2^63, 2^63]; +2^63 would overflow the i64 cast. Example: x = -1 gives r = -1,
  // which casts to 2^64 - 1.
  if (r >= 0x1.0p63) return u64{1} << 63;  // 2^63 and -2^63 are the same residue
  return static_cast<u64>(static_cast<i64>(r));
}
inline void store_wrap(u64* out, V x) {
  for (int l = 0; l < 8; ++l) out[l] = wrap(x.v[l]);
}
// Accumulates modulo 2^64 through unsigned wraparound.
inline void add_wrap(u64* out, V x) {
  for (int l = 0; l < 8; ++l) out[l] += wrap(x.v[l]);
}

#include "fhe/fft_kernel.h"
#include "fhe/fft_entry_points.h"


}  // namespace
}  // namespace scalar

// Built once on first call and returned by reference afterwards.
const Backend& scalar_backend() {
  static const Backend b = scalar::make_backend(FftVariant::Scalar);
  return b;
}

}  // namespace fhe::fft_detail
