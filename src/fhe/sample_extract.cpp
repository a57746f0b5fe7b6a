/*
 * Makes an LWE ciphertext of coefficient d of a GLWE ciphertext's phase: each of the k mask
 * polynomials becomes n words in reversed, negacyclically negated order, and coefficient d of the
 * body closes the vector.
 */
#include "fhe/sample_extract.h"

#include <stdexcept>
#include <string>

namespace fhe {

void sample_extract_into(const GlweCiphertext& c, std::size_t d, u64* out) {
  const std::size_t n = c.polynomial_size;
  const std::size_t k = c.glwe_size() - 1;
  if (d >= n)
    throw std::out_of_range("sample_extract: coefficient " + std::to_string(d) + " >= " +
                            std::to_string(n));
  // Coefficient d of A*S is sum_{j<=d} A[d-j] S[j] - sum_{j>d} A[N+d-j] S[j].
  for (std::size_t i = 0; i < k; ++i) {
    const u64* a = c.poly(i);
    u64* o = out + i * n;
    for (std::size_t j = 0; j <= d; ++j) o[j] = a[d - j];
    // Wrapped terms take a minus sign, formed modulo 2^64 by subtracting from zero; for d = 0,
    // o[1] = -a[n-1].
    for (std::size_t j = d + 1; j < n; ++j) o[j] = u64{0} - a[n + d - j];
  }
  out[k * n] = c.body()[d];
}

LweCiphertext sample_extract(const GlweCiphertext& c, std::size_t d) {
  LweCiphertext r;
  r.modulus = c.modulus;
  r.data.resize((c.glwe_size() - 1) * c.polynomial_size + 1);
  sample_extract_into(c, d, r.data.data());
  return r;
}

}  // namespace fhe
