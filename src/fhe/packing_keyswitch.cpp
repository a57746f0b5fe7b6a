#include "fhe/packing_keyswitch.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace fhe {

LwePackingKeyswitchKey generate_lwe_packing_keyswitch_key(const LweSecretKey& input_key,
                                                          const GlweSecretKey& output_key,
                                                          std::size_t base_log,
                                                          std::size_t level_count,
                                                          const NoiseDistribution& noise,
                                                          EncryptionRandomGenerator& g) {
  LwePackingKeyswitchKey k;
  k.base_log = base_log;
  k.level_count = level_count;
  k.output_glwe_size = output_key.glwe_dimension() + 1;
  k.output_polynomial_size = output_key.polynomial_size;
  const std::size_t words = k.ciphertext_words();
  const std::size_t n = k.output_polynomial_size;
  k.data.resize(input_key.dimension() * level_count * words);
  std::vector<u64> plain(n, 0);
  for (std::size_t j = 0; j < input_key.dimension(); ++j)
    for (std::size_t b = 0; b < level_count; ++b) {
      plain[0] = input_key.data[j] * gadget_scale(base_log, level_count - b);
      glwe_encrypt_into(output_key, plain.data(), noise, g,
                        k.data.data() + (j * level_count + b) * words);
    }
  return k;
}

namespace {
__attribute__((target_clones("avx512f", "avx2", "default")))
void sub_scaled(u64* acc, const u64* row, u64 d, std::size_t words) {
  for (std::size_t c = 0; c < words; ++c) acc[c] -= d * row[c];
}
}  // namespace

void packing_keyswitch(const LwePackingKeyswitchKey& key, const u64* in, GlweCiphertext& out) {
  const std::size_t words = key.ciphertext_words();
  const std::size_t n_in = key.input_lwe_dimension();
  const std::size_t L = key.level_count;
  if (L == 0 || L > 16)
    throw std::invalid_argument("packing_keyswitch: level count " + std::to_string(L));
  out.polynomial_size = key.output_polynomial_size;
  out.modulus = key.modulus;
  out.data.assign(words, 0);
  out.body()[0] = in[n_in];
  i64 d[16];
  for (std::size_t j = 0; j < n_in; ++j) {
    decompose(in[j], {key.base_log, L}, d);
    for (std::size_t b = 0; b < L; ++b)
      if (d[b] != 0)
        sub_scaled(out.data.data(), key.data.data() + (j * L + b) * words, static_cast<u64>(d[b]),
                   words);
  }
}

}  // namespace fhe
