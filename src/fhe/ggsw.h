// GGSW ciphertexts and the external product.
//
// A GGSW encryption of m under a GLWE key with k mask polynomials and L levels is L blocks
// of k + 1 GLWE ciphertexts: block for level l (least significant level first), row i
// encrypts 0 with m * 2^(64 - base_log*l) added to polynomial i (the mask polynomials for
// i < k, the body for i = k).
#pragma once
#include <cstddef>

#include "fhe/decomposition.h"
#include "fhe/fft.h"
#include "fhe/glwe.h"

namespace fhe {

struct GgswShape {
  std::size_t glwe_size;        // k + 1
  std::size_t polynomial_size;  // N
  std::size_t base_log;
  std::size_t level_count;
  std::size_t rows() const { return level_count * glwe_size; }
  std::size_t words() const { return rows() * glwe_size * polynomial_size; }
  std::size_t fourier_polys() const { return rows() * glwe_size; }
};

// Encrypts the integer m into out (shape.words() words).
void ggsw_encrypt_into(const GlweSecretKey& key, u64 m, const GgswShape& shape,
                       const NoiseDistribution& noise, EncryptionRandomGenerator& g, u64* out);
// Converts a standard-domain GGSW into shape.fourier_polys() Fourier polynomials.
void ggsw_to_fourier(const u64* in, const GgswShape& shape, double* out);

// Scratch space of one external product; reused across calls on one thread.
struct ExternalProductScratch {
  std::vector<i64> digits;
  FourierBuffer digits_fourier;
  FourierBuffer product;
  std::vector<u64> rounded;
  FourierBuffer digits_f64;  // one digit polynomial as doubles
  explicit ExternalProductScratch(const GgswShape& shape);
};

// acc += ggsw (x) glwe, where ggsw is in the Fourier domain. Uses the ties-to-even rounding
// of the decomposition (see decomposition.h).
void external_product_add(u64* acc, const double* ggsw_fourier, const u64* glwe,
                          const GgswShape& shape, ExternalProductScratch& scratch);

}  // namespace fhe
