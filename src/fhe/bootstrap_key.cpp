/*
 * Builds grouping-factor-1 bootstrapping keys in two forms: a zeroed integer key from
 * allocate_multi_bit_bootstrap_key that generate_multi_bit_bootstrap_key fills with GGSW
 * encryptions, and a Fourier key of the same shape that convert_to_fourier fills polynomial by
 * polynomial. Both keys lay out GGSWs in the order of ggsw_of_one_minus_secret and ggsw_of_secret,
 * so an index means the same GGSW in either. drop_complement_ggsws then optionally shrinks a
 * Fourier key to the GGSWs of s_i.
 */
#include "fhe/bootstrap_key.h"

#include <cstring>
#include <stdexcept>

namespace fhe {

namespace {

// A key of either form with its shape set (grouping factor 1) and no data yet.
template <class Key>
Key with_shape(std::size_t input_lwe_dimension, std::size_t glwe_size, std::size_t polynomial_size,
               std::size_t base_log, std::size_t level_count) {
  Key k;
  k.input_lwe_dimension = input_lwe_dimension;
  k.glwe_size = glwe_size;
  k.polynomial_size = polynomial_size;
  k.base_log = base_log;
  k.level_count = level_count;
  // With factor 1, ggsw_count() is input_lwe_dimension << 1, two GGSWs per small-key coefficient.
  k.grouping_factor = 1;
  return k;
}

}  // namespace

MultiBitBootstrapKey allocate_multi_bit_bootstrap_key(std::size_t input_lwe_dimension,
                                                      std::size_t glwe_size,
                                                      std::size_t polynomial_size,
                                                      std::size_t base_log, std::size_t level_count) {
  auto k = with_shape<MultiBitBootstrapKey>(input_lwe_dimension, glwe_size, polynomial_size, base_log, level_count);
  // Zero-filled: a dimension of 10 gives 20 GGSWs of shape.words() words each.
  k.data.assign(k.ggsw_count() * k.ggsw_shape().words(), 0);
  return k;
}

FourierMultiBitBootstrapKey allocate_fourier_multi_bit_bootstrap_key(
    std::size_t input_lwe_dimension, std::size_t glwe_size, std::size_t polynomial_size,
    std::size_t base_log, std::size_t level_count) {
  auto k = with_shape<FourierMultiBitBootstrapKey>(input_lwe_dimension, glwe_size, polynomial_size, base_log,
                                                   level_count);
  // Sized by fourier_polynomial_count(), which counts both GGSWs of every coefficient while
  // holds_complements keeps its default of true.
  k.data = make_fourier_buffer(k.fourier_polynomial_count() * polynomial_size);
  return k;
}

void generate_multi_bit_bootstrap_key(MultiBitBootstrapKey& key, const LweSecretKey& input_key,
                                      const GlweSecretKey& output_key, const NoiseDistribution& noise,
                                      EncryptionRandomGenerator& g) {
  if (key.grouping_factor != 1)
    throw std::invalid_argument("generate_multi_bit_bootstrap_key: only grouping factor 1");
  // Every shape is checked before the first GGSW is written, so a mismatch leaves the key's data
  // untouched.
  if (input_key.dimension() != key.input_lwe_dimension ||
      output_key.polynomial_size != key.polynomial_size ||
      output_key.glwe_dimension() + 1 != key.glwe_size)
    throw std::invalid_argument("generate_multi_bit_bootstrap_key: key shapes do not match");
  const GgswShape shape = key.ggsw_shape();
  const std::size_t words = shape.words();
  for (std::size_t i = 0; i < key.input_lwe_dimension; ++i) {
    const u64 s = input_key.data[i];
    // 1 - s is taken in wrapping u64 arithmetic; its GGSW goes to slot 2i, and the one of s to 2i
    // + 1.
    ggsw_encrypt_into(output_key, 1 - s, shape, noise, g,
                      key.data.data() + ggsw_of_one_minus_secret(i) * words);
    ggsw_encrypt_into(output_key, s, shape, noise, g, key.data.data() + ggsw_of_secret(i) * words);
  }
}

void convert_to_fourier(const MultiBitBootstrapKey& in, FourierMultiBitBootstrapKey& out) {
  if (in.input_lwe_dimension != out.input_lwe_dimension || in.glwe_size != out.glwe_size ||
      in.polynomial_size != out.polynomial_size || in.level_count != out.level_count ||
      in.grouping_factor != out.grouping_factor || in.polynomial_size != kFftPolynomialSize)
    throw std::invalid_argument("convert_to_fourier: key shapes do not match");
  const GgswShape shape = in.ggsw_shape();
  const std::size_t polys = in.ggsw_count() * shape.fourier_polys();
  // Each polynomial is transformed on its own, with the same stride in both keys, so the Fourier
  // key keeps the GGSW order of the integer key.
  for (std::size_t p = 0; p < polys; ++p)
    fft_forward_torus(out.data.get() + p * in.polynomial_size,
                      in.data.data() + p * in.polynomial_size);
}

void drop_complement_ggsws(FourierMultiBitBootstrapKey& key) {
  // Returning early makes a second call do nothing.
  if (!key.holds_complements) return;
  if (key.grouping_factor != 1)
    throw std::invalid_argument("drop_complement_ggsws: only grouping factor 1");
  const std::size_t ggsw_doubles = key.ggsw_shape().fourier_polys() * key.polynomial_size;
  FourierBuffer kept = make_fourier_buffer(key.input_lwe_dimension * ggsw_doubles);
  for (std::size_t i = 0; i < key.input_lwe_dimension; ++i)
    std::memcpy(kept.get() + i * ggsw_doubles, key.ggsw(2 * i + 1), ggsw_doubles * sizeof(double));
  key.data = std::move(kept);
  // Set only after the buffer has been swapped, so ggsw() always matches the layout of data.
  key.holds_complements = false;
}

}  // namespace fhe
