// Multi-bit bootstrapping key (grouping factor 1): for every small-key coefficient s_i two
// GGSW ciphertexts, of 1 - s_i and of s_i, under the GLWE key.
#pragma once
#include <cstddef>
#include <vector>

#include "fhe/fft.h"
#include "fhe/ggsw.h"
#include "fhe/glwe.h"
#include "fhe/lwe.h"

namespace fhe {

// Where the two GGSW ciphertexts of small-key coefficient i sit in a key of grouping factor 1.
inline constexpr std::size_t ggsw_of_one_minus_secret(std::size_t i) { return 2 * i; }
inline constexpr std::size_t ggsw_of_secret(std::size_t i) { return 2 * i + 1; }

struct MultiBitBootstrapKey {
  std::vector<u64> data;  // ggsw_count() GGSW ciphertexts end to end
  std::size_t input_lwe_dimension = 0;
  std::size_t glwe_size = 0;
  std::size_t polynomial_size = 0;
  std::size_t base_log = 0;
  std::size_t level_count = 0;
  std::size_t grouping_factor = 1;
  CiphertextModulus modulus;
  GgswShape ggsw_shape() const { return {glwe_size, polynomial_size, base_log, level_count}; }
  std::size_t ggsw_count() const { return input_lwe_dimension << grouping_factor; }
};

struct FourierMultiBitBootstrapKey {
  FourierBuffer data;  // fourier_polynomial_count() polynomials of polynomial_size doubles
  std::size_t input_lwe_dimension = 0;
  std::size_t glwe_size = 0;
  std::size_t polynomial_size = 0;
  std::size_t base_log = 0;
  std::size_t level_count = 0;
  std::size_t grouping_factor = 1;
  // Whether the GGSWs of 1 - s_i are held. The blind rotation reads only those of s_i;
  // drop_complement_ggsws frees the others, after which the key can no longer be encoded
  // (its file layout holds both).
  bool holds_complements = true;
  GgswShape ggsw_shape() const { return {glwe_size, polynomial_size, base_log, level_count}; }
  std::size_t ggsw_count() const { return input_lwe_dimension << grouping_factor; }
  std::size_t held_ggsw_count() const { return holds_complements ? ggsw_count() : input_lwe_dimension; }
  // Polynomials held in data.
  std::size_t fourier_polynomial_count() const {
    return held_ggsw_count() * ggsw_shape().fourier_polys();
  }
  // The GGSW of index g (ggsw_of_one_minus_secret(i) or ggsw_of_secret(i)). Without the
  // complements only ggsw_of_secret(i) may be asked for.
  const double* ggsw(std::size_t g) const {
    const std::size_t held = holds_complements ? g : g / 2;
    return data.get() + held * ggsw_shape().fourier_polys() * polynomial_size;
  }
};

// Keeps only the GGSWs of s_i (grouping factor 1), in a buffer of half the size; the
// rotations that the key gives stay bit for bit the same. Does nothing when they are gone.
void drop_complement_ggsws(FourierMultiBitBootstrapKey& key);

MultiBitBootstrapKey allocate_multi_bit_bootstrap_key(std::size_t input_lwe_dimension,
                                                      std::size_t glwe_size,
                                                      std::size_t polynomial_size,
                                                      std::size_t base_log, std::size_t level_count);
FourierMultiBitBootstrapKey allocate_fourier_multi_bit_bootstrap_key(
    std::size_t input_lwe_dimension, std::size_t glwe_size, std::size_t polynomial_size,
    std::size_t base_log, std::size_t level_count);

// Fills key.data with fresh GGSW encryptions (grouping factor 1 only).
void generate_multi_bit_bootstrap_key(MultiBitBootstrapKey& key, const LweSecretKey& input_key,
                                      const GlweSecretKey& output_key, const NoiseDistribution& noise,
                                      EncryptionRandomGenerator& g);
void convert_to_fourier(const MultiBitBootstrapKey& in, FourierMultiBitBootstrapKey& out);

}  // namespace fhe
