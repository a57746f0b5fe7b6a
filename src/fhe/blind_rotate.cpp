#include "fhe/blind_rotate.h"

#include <stdexcept>
#include <vector>

#include "fhe/ggsw.h"
#include "fhe/polynomial.h"

namespace fhe {

void blind_rotate_assign(GlweCiphertext& acc, const u64* lwe, const FourierMultiBitBootstrapKey& bsk,
                         std::size_t /*thread_count*/) {
  const std::size_t n = bsk.polynomial_size;
  if (acc.polynomial_size != n || acc.glwe_size() != bsk.glwe_size)
    throw std::invalid_argument("blind_rotate_assign: accumulator shape does not match the key");
  std::size_t log_two_n = 0;
  while ((std::size_t{1} << log_two_n) < 2 * n) ++log_two_n;
  const std::size_t dim = bsk.input_lwe_dimension;
  const GgswShape shape = bsk.ggsw_shape();

  // X^(-b) * acc.
  glwe_mul_monomial(acc, -static_cast<i64>(modulus_switch(lwe[dim], log_two_n)));

  // X^(a_i s_i) * acc = acc + GGSW(s_i) (x) ((X^(a_i) - 1) * acc): only the GGSW of s_i is
  // read, which halves the key traffic of the two-GGSW form.
  thread_local std::vector<u64> rotated;
  rotated.resize(acc.data.size());
  ExternalProductScratch scratch(shape);
  for (std::size_t i = 0; i < dim; ++i) {
    const std::size_t a = modulus_switch(lwe[i], log_two_n);
    if (a == 0) continue;
    for (std::size_t p = 0; p < acc.glwe_size(); ++p)
      poly_mul_monomial_minus_one(rotated.data() + p * n, acc.poly(p), n, static_cast<i64>(a));
    external_product_add(acc.data.data(), bsk.ggsw(2 * i + 1), rotated.data(), shape, scratch);
  }
}

}  // namespace fhe
