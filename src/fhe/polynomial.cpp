#include "fhe/polynomial.h"

#include <algorithm>
#include <vector>

#include "fhe/fft.h"
#include "fhe/fft_backend.h"

namespace fhe {

void poly_mul_monomial(u64* out, const u64* in, std::size_t n, i64 e) {
  const i64 two_n = static_cast<i64>(2 * n);
  i64 r = e % two_n;
  if (r < 0) r += two_n;
  const bool negate_all = r >= static_cast<i64>(n);
  const std::size_t s = static_cast<std::size_t>(negate_all ? r - static_cast<i64>(n) : r);
  // Coefficients in[0..n-s) move up by s; in[n-s..n) wrap round with a sign flip.
  const u64 keep = negate_all ? ~u64{0} : 0;  // xor-then-subtract negates when keep is all ones
  for (std::size_t i = 0; i < n - s; ++i) out[i + s] = (in[i] ^ keep) - keep;
  for (std::size_t i = n - s; i < n; ++i) out[i + s - n] = u64{0} - ((in[i] ^ keep) - keep);
}

void poly_mul_monomial_minus_one(u64* out, const u64* in, std::size_t n, i64 e) {
  poly_mul_monomial(out, in, n, e);
  for (std::size_t i = 0; i < n; ++i) out[i] -= in[i];
}

namespace {
template <bool Sub>
void poly_mul_binary_schoolbook(u64* acc, const u64* a, const u64* s, std::size_t n) {
  // a * X^j for each j with s_j = 1: a shifted up by j, the wrapped part negated.
  for (std::size_t j = 0; j < n; ++j) {
    if (!s[j]) continue;
    u64* hi = acc + j;
    const std::size_t m = n - j;
    if constexpr (Sub) {
      for (std::size_t i = 0; i < m; ++i) hi[i] -= a[i];
      for (std::size_t i = 0; i < j; ++i) acc[i] += a[m + i];
    } else {
      for (std::size_t i = 0; i < m; ++i) hi[i] += a[i];
      for (std::size_t i = 0; i < j; ++i) acc[i] -= a[m + i];
    }
  }
}

// The exact product by the transform: a is cut into three signed limbs of at most 22 bits,
// a = a0 + a1 2^22 + a2 2^44 (mod 2^64). Each limb times a binary polynomial has coefficients
// below 2^32 in magnitude, far inside the range where the double-precision transform's error
// stays under 1/2, so rounding its result gives the exact integer product.
constexpr unsigned kLimbBits = 22;

template <bool Sub>
void poly_mul_binary_fft(u64* acc, const u64* a, const u64* s) {
  constexpr std::size_t n = kFftPolynomialSize;
  struct Scratch {
    std::vector<i64> limb = std::vector<i64>(3 * n);
    std::vector<u64> part = std::vector<u64>(3 * n);
    FourierBuffer fs = make_fourier_buffer(n), fl = make_fourier_buffer(3 * n);
  };
  thread_local Scratch t;
  const fft_detail::Backend& fft = fft_detail::active_backend();
  fft.forward_i64(t.fs.get(), reinterpret_cast<const i64*>(s));
  for (std::size_t i = 0; i < n; ++i) {
    u64 x = a[i];
    for (std::size_t l = 0; l < 3; ++l) {
      const i64 limb = static_cast<i64>(x << (64 - kLimbBits)) >> (64 - kLimbBits);  // centred low bits
      t.limb[l * n + i] = limb;
      x = (x - static_cast<u64>(limb)) >> kLimbBits;
    }
  }
  for (std::size_t l = 0; l < 3; ++l) {
    double* f = t.fl.get() + l * n;
    fft.forward_i64(f, t.limb.data() + l * n);
    fft.mul(f, f, t.fs.get());
    fft.backward_store(t.part.data() + l * n, f);
  }
  const u64* p0 = t.part.data();
  const u64* p1 = p0 + n;
  const u64* p2 = p1 + n;
  for (std::size_t i = 0; i < n; ++i) {
    const u64 prod = p0[i] + (p1[i] << kLimbBits) + (p2[i] << (2 * kLimbBits));
    if constexpr (Sub)
      acc[i] -= prod;
    else
      acc[i] += prod;
  }
}

template <bool Sub>
void poly_mul_binary(u64* acc, const u64* a, const u64* s, std::size_t n) {
  if (n == kFftPolynomialSize && std::all_of(s, s + n, [](u64 b) { return b <= 1; }))
    poly_mul_binary_fft<Sub>(acc, a, s);
  else
    poly_mul_binary_schoolbook<Sub>(acc, a, s, n);
}
}  // namespace

void poly_add_mul_binary(u64* acc, const u64* a, const u64* s, std::size_t n) {
  poly_mul_binary<false>(acc, a, s, n);
}

void poly_sub_mul_binary(u64* acc, const u64* a, const u64* s, std::size_t n) {
  poly_mul_binary<true>(acc, a, s, n);
}

}  // namespace fhe
