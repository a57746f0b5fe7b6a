#include "fhe/ggsw.h"

#include <algorithm>
#include <vector>

namespace fhe {

void ggsw_encrypt_into(const GlweSecretKey& key, u64 m, const GgswShape& shape,
                       const NoiseDistribution& noise, EncryptionRandomGenerator& g, u64* out) {
  const std::size_t n = shape.polynomial_size;
  const std::size_t glwe_words = shape.glwe_size * n;
  const std::vector<u64> zero(n, 0);
  for (std::size_t b = 0; b < shape.level_count; ++b) {
    const std::size_t level = shape.level_count - b;  // least significant level first
    const u64 scaled = m * gadget_scale(shape.base_log, level);
    for (std::size_t i = 0; i < shape.glwe_size; ++i) {
      u64* row = out + (b * shape.glwe_size + i) * glwe_words;
      glwe_encrypt_into(key, zero.data(), noise, g, row);
      row[i * n] += scaled;  // m * scale in the constant coefficient of polynomial i
    }
  }
}

void ggsw_to_fourier(const u64* in, const GgswShape& shape, double* out) {
  const std::size_t n = shape.polynomial_size;
  for (std::size_t p = 0; p < shape.fourier_polys(); ++p)
    fft_forward_torus(out + p * n, in + p * n);
}

ExternalProductScratch::ExternalProductScratch(const GgswShape& shape)
    : digits(shape.rows() * shape.polynomial_size),
      digits_fourier(make_fourier_buffer(shape.rows() * shape.polynomial_size)),
      product(make_fourier_buffer(shape.polynomial_size)),
      rounded(shape.polynomial_size * shape.level_count) {}

void external_product_add(u64* acc, const double* ggsw_fourier, const u64* glwe,
                          const GgswShape& shape, ExternalProductScratch& s) {
  const std::size_t n = shape.polynomial_size;
  const std::size_t L = shape.level_count;
  const std::size_t e = shape.base_log * L;
  // Digit polynomials, row r = level block b, polynomial i (same order as the GGSW rows).
  i64 d[64];
  for (std::size_t i = 0; i < shape.glwe_size; ++i) {
    const u64* poly = glwe + i * n;
    for (std::size_t j = 0; j < n; ++j) {
      decompose_rounded(decomposition_round_ties_even(poly[j], e), shape.base_log, L, d);
      for (std::size_t b = 0; b < L; ++b) s.digits[(b * shape.glwe_size + i) * n + j] = d[b];
    }
  }
  for (std::size_t r = 0; r < shape.rows(); ++r)
    fft_forward_int(s.digits_fourier.get() + r * n, s.digits.data() + r * n);
  for (std::size_t o = 0; o < shape.glwe_size; ++o) {
    double* prod = s.product.get();
    for (std::size_t r = 0; r < shape.rows(); ++r) {
      const double* key = ggsw_fourier + (r * shape.glwe_size + o) * n;
      if (r == 0)
        fourier_mul(prod, s.digits_fourier.get(), key);
      else
        fourier_mul_add(prod, s.digits_fourier.get() + r * n, key);
    }
    fft_backward_add_torus(acc + o * n, prod);
  }
}

}  // namespace fhe
