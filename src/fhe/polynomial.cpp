#include "fhe/polynomial.h"

#include <vector>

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
void poly_mul_binary(u64* acc, const u64* a, const u64* s, std::size_t n) {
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
}  // namespace

void poly_add_mul_binary(u64* acc, const u64* a, const u64* s, std::size_t n) {
  poly_mul_binary<false>(acc, a, s, n);
}

void poly_sub_mul_binary(u64* acc, const u64* a, const u64* s, std::size_t n) {
  poly_mul_binary<true>(acc, a, s, n);
}

}  // namespace fhe
