/*
 * Switches LWE ciphertexts from one key to another with a gadget key. Each input mask coefficient
 * is split into level_count digits, and the matching key rows, weighted by those digits, are
 * subtracted from a ciphertext that starts as the input body alone. The key is built row by row
 * through generate_gadget_key and can be turned into a compact form. Keyswitching with the compact
 * form computes 32-bit column sums and expands them afterward. keyswitch_each runs that compact
 * path for groups of inputs, so the key is streamed once per group.
 */
#include "fhe/keyswitch.h"

#include <algorithm>
#include <cstdint>

#include "fhe/gadget_key.h"

namespace fhe {

LweKeyswitchKey generate_lwe_keyswitch_key(const LweSecretKey& input_key,
                                           const LweSecretKey& output_key, std::size_t base_log,
                                           std::size_t level_count, const NoiseDistribution& noise,
                                           EncryptionRandomGenerator& g) {
  LweKeyswitchKey k;
  k.base_log = base_log;
  k.level_count = level_count;
  k.output_lwe_size = output_key.dimension() + 1;
  generate_gadget_key(
      "generate_lwe_keyswitch_key", input_key.dimension(), {base_log, level_count}, k.output_lwe_size,
      GadgetKeyPages::Normal,
      [&](std::size_t j, u64 scale, u64* row) {
        // This is the row for input coefficient j at one level: an encryption of s_j * scale under
        // the output key, written straight into the key's storage.
        lwe_encrypt_into(output_key, input_key.data[j] * scale, noise, g, row);
      },
      k.data);
  return k;
}

CompactKeyswitchKey make_compact_keyswitch_key(const LweKeyswitchKey& key) {
  CompactKeyswitchKey c;
  c.base_log = key.base_log;
  c.level_count = key.level_count;
  c.input_lwe_dimension = key.input_lwe_dimension();
  c.output_lwe_size = key.output_lwe_size;
  c.words = make_compact_key(key.data.data(), c.rows(), c.output_lwe_size, kCompactKeyswitchLayout, 1);
  return c;
}

void keyswitch(const LweKeyswitchKey& key, const u64* in, u64* out) {
  const std::size_t m = key.output_lwe_size;
  const std::size_t n = key.input_lwe_dimension();
  check_key_decomposition("keyswitch", {key.base_log, key.level_count});
  // There is one row per pair of input coefficient and level: an input dimension of 2048 with 3
  // levels gives 6144 rows of m words.
  const std::size_t rows = n * key.level_count;
  std::vector<u64> digits(rows);
  decompose_all(in, n, {key.base_log, key.level_count}, digits.data());
  std::fill(out, out + m, 0);
  // Starts as a trivial ciphertext of the input body; subtracting the digit-weighted encryptions
  // of s_j below leaves a phase near the input's phase plus key noise.
  out[m - 1] = in[n];
  for (std::size_t r = 0; r < rows; ++r) {
    const u64* row = key.data.data() + r * m;
    const u64 digit = digits[r];
    for (std::size_t c = 0; c < m; ++c) out[c] -= digit * row[c];
  }
}

namespace {
// out = -(sums << 32), plus the input's body in the last word.
void finish_compact_keyswitch(const std::uint32_t* sums, std::size_t m, u64 body, u64* out) {
  // Each 32-bit sum becomes the top half of a column word and is negated: a sum of 3 gives 2^64 -
  // 3 * 2^32.
  for (std::size_t c = 0; c < m; ++c) out[c] = u64{0} - (static_cast<u64>(sums[c]) << 32);
  out[m - 1] += body;
}
}  // namespace

void keyswitch(const CompactKeyswitchKey& key, const u64* in, u64* out, std::size_t task_count) {
  const std::size_t m = key.output_lwe_size;
  const std::size_t n = key.input_lwe_dimension;
  const std::size_t L = key.level_count;
  check_key_decomposition("keyswitch", {key.base_log, L});
  check_compact_key("keyswitch", key.words, key.rows(), m);
  std::vector<std::uint32_t> digits(key.rows());
  decompose_all(in, n, {key.base_log, L}, digits.data());
  std::vector<std::uint32_t> acc(m);
  // The compact key yields only 32-bit column sums, held in acc until they are expanded.
  compact_key_sums(key.words, digits.data(), acc.data(), task_count);
  finish_compact_keyswitch(acc.data(), m, in[n], out);
}

void keyswitch_each(const CompactKeyswitchKey& key, const u64* const* in, std::size_t count, u64* const* out,
                    std::size_t task_count) {
  const std::size_t m = key.output_lwe_size;
  const std::size_t n = key.input_lwe_dimension;
  const std::size_t L = key.level_count;
  const std::size_t rows = key.rows();
  // Both checks run before the loop, so a bad key throws before any out is written.
  check_key_decomposition("keyswitch_each", {key.base_log, L});
  check_compact_key("keyswitch_each", key.words, rows, m);
  // Inputs go through in groups of kKeyswitchTogether: a count of 40 gives groups of 16, 16 and 8.
  for (std::size_t first = 0; first < count; first += kKeyswitchTogether) {
    const std::size_t group = std::min(kKeyswitchTogether, count - first);
    std::vector<std::uint32_t> digits(group * rows), acc(group * m);
    const std::uint32_t* digit_rows[kKeyswitchTogether];
    std::uint32_t* sums[kKeyswitchTogether];
    for (std::size_t q = 0; q < group; ++q) {
      decompose_all(in[first + q], n, {key.base_log, L}, digits.data() + q * rows);
      // digit_rows and sums point to one slice per input, so compact_key_sums_each can serve every
      // input of the group from each key row it reads.
      digit_rows[q] = digits.data() + q * rows;
      sums[q] = acc.data() + q * m;
    }
    compact_key_sums_each(key.words, digit_rows, sums, group, kKeyswitchRowsPerPass, task_count);
    for (std::size_t q = 0; q < group; ++q) finish_compact_keyswitch(sums[q], m, in[first + q][n], out[first + q]);
  }
}

}  // namespace fhe
