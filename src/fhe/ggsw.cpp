/*
 * Encrypts integers as GGSW ciphertexts, moves them into the Fourier domain, and adds external
 * products into a GLWE accumulator. external_product_add decomposes each accumulator input
 * polynomial into digit polynomials laid out in GGSW row order and transforms each one. For every
 * output polynomial, it sums the digit-times-GGSW products in the Fourier domain and adds the
 * inverse transform into acc. Its scratch must come from an ExternalProductScratch built for the
 * same shape.
 */
#include "fhe/ggsw.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "fhe/fft_backend.h"

namespace fhe {

void ggsw_encrypt_into(const GlweSecretKey& key, u64 m, const GgswShape& shape,
                       const NoiseDistribution& noise, EncryptionRandomGenerator& g, u64* out) {
  const std::size_t n = shape.polynomial_size;
  const std::size_t glwe_words = shape.glwe_size * n;
  // Each row is a fresh encryption of zero; the scaled message is added afterwards.
  const std::vector<u64> zero(n, 0);
  for (std::size_t b = 0; b < shape.level_count; ++b) {
    const std::size_t level = shape.level_count - b;  // least significant level first
    // The multiply wraps modulo 2^64, which is the torus arithmetic.
    const u64 scaled = m * gadget_scale(shape.base_log, level);
    for (std::size_t i = 0; i < shape.glwe_size; ++i) {
      // Row index b * glwe_size + i matches the row order that external_product_add reads through
      // ggsw_fourier.
      u64* row = out + (b * shape.glwe_size + i) * glwe_words;
      glwe_encrypt_into(key, zero.data(), noise, g, row);
      row[i * n] += scaled;  // m * scale in the constant coefficient of polynomial i
    }
  }
}

void ggsw_to_fourier(const u64* in, const GgswShape& shape, double* out) {
  const std::size_t n = shape.polynomial_size;
  // The fourier_polys() polynomials of n words each lie back to back, and each one is transformed
  // separately.
  for (std::size_t p = 0; p < shape.fourier_polys(); ++p)
    fft_forward_torus(out + p * n, in + p * n);
}

ExternalProductScratch::ExternalProductScratch(const GgswShape& shape)
    : digits(shape.rows() * shape.polynomial_size),
      digits_fourier(make_fourier_buffer(shape.rows() * shape.polynomial_size)),
      product(make_fourier_buffer(shape.polynomial_size)),
      rounded(shape.polynomial_size * shape.level_count),
      digits_f64(make_fourier_buffer(shape.polynomial_size)) {}

void external_product_add(u64* acc, const double* ggsw_fourier, const u64* glwe,
                          const GgswShape& shape, ExternalProductScratch& s) {
  const std::size_t n = shape.polynomial_size;
  const std::size_t L = shape.level_count;
  const std::size_t k1 = shape.glwe_size;
  // Only the single size the FFT supports is accepted, and the decomposition must fit in one word.
  if (n != kFftPolynomialSize || !decomposition_fits_word({shape.base_log, L}))
    throw std::invalid_argument("external_product_add: unsupported GGSW shape");
  const fft_detail::Backend& fft = fft_detail::active_backend();
  // Digit polynomials in the order of the GGSW rows (level block b, polynomial i), each
  // transformed as soon as it is complete.
  double* df = s.digits_fourier.get();
  if (L == 1) {
    // One level: the digits come straight out of the vectorised rounding, as doubles.
    double* tmp = s.digits_f64.get();
    for (std::size_t i = 0; i < k1; ++i) {
      fft.level_digits(tmp, glwe + i * n, static_cast<unsigned>(shape.base_log));
      fft.forward_f64(df + i * n, tmp);
    }
  } else {
    // e is the total number of decomposed bits: a coefficient is rounded to its top e bits, ties
    // to even, and then split into L digits.
    const std::size_t e = shape.base_log * L;
    i64 d[kMaxDecomposedBits];  // L <= kMaxDecomposedBits since base_log >= 1
    for (std::size_t i = 0; i < k1; ++i) {
      const u64* poly = glwe + i * n;
      for (std::size_t j = 0; j < n; ++j) {
        decompose_rounded(decomposition_round_ties_even(poly[j], e), shape.base_log, L, d);
        // Digit b of coefficient j of polynomial i goes to row b * k1 + i, the same order as the
        // GGSW rows.
        for (std::size_t b = 0; b < L; ++b) s.digits[(b * k1 + i) * n + j] = d[b];
      }
    }
    for (std::size_t r = 0; r < shape.rows(); ++r) fft.forward_i64(df + r * n, s.digits.data() + r * n);
  }
  // Output polynomial o is the sum over rows r of digits[r] times GGSW row r's polynomial o, found
  // at (r * k1 + o) * n.
  for (std::size_t o = 0; o < k1; ++o) {
    double* prod = s.product.get();
    std::size_t r = 0;
    // Example: k1 = 2, L = 3 gives 6 rows; mul2 covers rows 0 and 1 and mul_add covers 2 to 5.
    // With 3 rows, mul covers row 0.
    if (shape.rows() % 2 == 0) {
      fft.mul2(prod, df, ggsw_fourier + o * n, df + n, ggsw_fourier + (k1 + o) * n);
      r = 2;
    } else {
      fft.mul(prod, df, ggsw_fourier + o * n);
      r = 1;
    }
    for (; r < shape.rows(); ++r) fft.mul_add(prod, df + r * n, ggsw_fourier + (r * k1 + o) * n);
    // Adds into acc rather than overwriting it.
    fft.backward_add(acc + o * n, prod);
  }
}

}  // namespace fhe
