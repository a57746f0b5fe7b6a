// Packing keyswitch of one LWE ciphertext into a GLWE ciphertext whose constant coefficient
// carries the input's phase.
#pragma once
#include <cstddef>
#include <vector>

#include "fhe/decomposition.h"
#include "fhe/glwe.h"
#include "fhe/lwe.h"

namespace fhe {

// For each input coefficient j and each level (least significant first), a GLWE encryption
// of the constant polynomial s_j * 2^(64 - base_log*level).
struct LwePackingKeyswitchKey {
  std::vector<u64> data;
  std::size_t base_log = 0;
  std::size_t level_count = 0;
  std::size_t output_glwe_size = 0;
  std::size_t output_polynomial_size = 0;
  CiphertextModulus modulus;
  std::size_t ciphertext_words() const { return output_glwe_size * output_polynomial_size; }
  std::size_t input_lwe_dimension() const {
    const std::size_t block = level_count * ciphertext_words();
    return block ? data.size() / block : 0;
  }
};

// The rows are made by generate_gadget_key (gadget_key.h), which refuses a decomposition a
// keyswitching key cannot use (std::invalid_argument).
LwePackingKeyswitchKey generate_lwe_packing_keyswitch_key(const LweSecretKey& input_key,
                                                          const GlweSecretKey& output_key,
                                                          std::size_t base_log,
                                                          std::size_t level_count,
                                                          const NoiseDistribution& noise,
                                                          EncryptionRandomGenerator& g);

// out = GLWE ciphertext whose phase has the phase of in as constant coefficient and zeros
// elsewhere (up to noise). out's contents are replaced; its shape is set from the key.
// Throws std::invalid_argument for a key whose decomposition does not pass
// check_key_decomposition.
void packing_keyswitch(const LwePackingKeyswitchKey& key, const u64* in, GlweCiphertext& out);

// out[i] = packing_keyswitch(key, in[i]) for i < count, word for word, with the key read
// from memory once for every two inputs instead of once per input (the key's traffic, not
// the arithmetic, bounds a packing keyswitch). Same exceptions as packing_keyswitch.
void packing_keyswitch_each(const LwePackingKeyswitchKey& key, const u64* const* in, std::size_t count,
                            GlweCiphertext* out);

// acc (key.ciphertext_words() words) -= sum over r < row_count of digits[r] * key row
// (first_row + r), row j * level_count + b being input coefficient j's level block b. Exact
// (mod 2^64); the caller keeps first_row + row_count within the key.
void subtract_key_rows(const LwePackingKeyswitchKey& key, const u64* digits, std::size_t first_row,
                       std::size_t row_count, u64* acc);

}  // namespace fhe
