#include "fhe/packing_keyswitch.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdint>

#include "fhe/cpu_features.h"
#include "fhe/gadget_key.h"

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
  std::vector<u64> plain(k.output_polynomial_size, 0);  // a constant polynomial
  generate_gadget_key(
      "generate_lwe_packing_keyswitch_key", input_key.dimension(), {base_log, level_count},
      k.ciphertext_words(), GadgetKeyPages::Huge,
      [&](std::size_t j, u64 scale, u64* row) {
        plain[0] = input_key.data[j] * scale;
        glwe_encrypt_into(output_key, plain.data(), noise, g, row);
      },
      k.data);
  return k;
}

namespace {
// The key is read row group by row group: for kRowGroup consecutive rows, the output is
// walked in column blocks whose sums stay in registers while every row of the group is
// added in. The accumulator then goes through the cache once per group instead of once per
// row (a 32 KB accumulator next to a 32 KB row stream does not fit in L1), and the key
// is still read as a few forward streams. All sums are mod 2^64, so the order of the terms
// does not change the result.
//
// Up to kMaxInputs inputs go through the key together: each block of a row group (4 KB)
// serves every input while it is in the cache, so the key, which bounds the time, is read
// from memory once for all of them.
constexpr std::size_t kRowGroup = 8;
constexpr std::size_t kColumnBlock = 64;
constexpr std::size_t kMaxInputs = 2;

// acc[c] -= sum over the rows r of digits[r] * rows_base[r * words + c], for every column.
__attribute__((target_clones("avx512f", "avx2", "default")))
void subtract_rows_generic(u64* acc, const u64* rows_base, const u64* digits, std::size_t rows,
                           std::size_t words) {
  for (std::size_t r = 0; r < rows; ++r) {
    const u64 d = digits[r];
    const u64* row = rows_base + r * words;
    for (std::size_t c = 0; c < words; ++c) acc[c] -= d * row[c];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// A full group of rows for M inputs, columns in blocks of 64 words held in eight 512-bit
// registers per input; each loaded key vector is used by every input.
template <std::size_t M>
__attribute__((target("avx512f,avx512dq")))
void subtract_group_avx512(u64* const* acc, const u64* rows_base, const u64* const* digits, std::size_t words) {
  static_assert(kColumnBlock == 64 && M >= 1 && M <= kMaxInputs);
  std::size_t c = 0;
  for (; c + kColumnBlock <= words; c += kColumnBlock) {
    __m512i s[M][8];
    for (std::size_t m = 0; m < M; ++m)
      for (int v = 0; v < 8; ++v) s[m][v] = _mm512_loadu_si512(acc[m] + c + 8 * v);
    for (std::size_t r = 0; r < kRowGroup; ++r) {
      const u64* row = rows_base + r * words + c;
      __m512i d[M];
      for (std::size_t m = 0; m < M; ++m) d[m] = _mm512_set1_epi64(static_cast<long long>(digits[m][r]));
      for (int v = 0; v < 8; ++v) {
        const __m512i x = _mm512_loadu_si512(row + 8 * v);
        for (std::size_t m = 0; m < M; ++m) s[m][v] = _mm512_sub_epi64(s[m][v], _mm512_mullo_epi64(d[m], x));
      }
    }
    for (std::size_t m = 0; m < M; ++m)
      for (int v = 0; v < 8; ++v) _mm512_storeu_si512(acc[m] + c + 8 * v, s[m][v]);
  }
  if (c < words)
    for (std::size_t m = 0; m < M; ++m)
      for (std::size_t r = 0; r < kRowGroup; ++r)
        for (std::size_t cc = c; cc < words; ++cc) acc[m][cc] -= digits[m][r] * rows_base[r * words + cc];
}
#endif

// The generic path still goes by row groups and column blocks, for the same reasons.
void subtract_group(u64* const* acc, const u64* rows_base, const u64* const* digits, std::size_t inputs,
                    std::size_t rows, std::size_t words) {
#if defined(__x86_64__) && defined(__GNUC__)
  const CpuFeatures& cpu = cpu_features();
  if (rows == kRowGroup && cpu.avx512f && cpu.avx512dq) {
    if (inputs == 2) return subtract_group_avx512<2>(acc, rows_base, digits, words);
    if (inputs == 1) return subtract_group_avx512<1>(acc, rows_base, digits, words);
  }
#endif
  u64 block[kColumnBlock];
  for (std::size_t c = 0; c < words; c += kColumnBlock) {
    const std::size_t width = std::min(kColumnBlock, words - c);
    for (std::size_t m = 0; m < inputs; ++m) {
      std::copy(acc[m] + c, acc[m] + c + width, block);
      for (std::size_t r = 0; r < rows; ++r)
        subtract_rows_generic(block, rows_base + r * words + c, digits[m] + r, 1, width);
      std::copy(block, block + width, acc[m] + c);
    }
  }
}

// acc[m] -= the rows first_row .. first_row + row_count - 1 weighted by digits[m], for
// m < inputs (at most kMaxInputs), the key read once.
void subtract_rows_together(const LwePackingKeyswitchKey& key, const u64* const* digits, std::size_t inputs,
                            std::size_t first_row, std::size_t row_count, u64* const* acc) {
  const std::size_t words = key.ciphertext_words();
  for (std::size_t r = 0; r < row_count; r += kRowGroup) {
    const u64* group_digits[kMaxInputs];
    for (std::size_t m = 0; m < inputs; ++m) group_digits[m] = digits[m] + r;
    subtract_group(acc, key.data.data() + (first_row + r) * words, group_digits, inputs,
                   std::min(kRowGroup, row_count - r), words);
  }
}
}  // namespace

void subtract_key_rows(const LwePackingKeyswitchKey& key, const u64* digits, std::size_t first_row,
                       std::size_t row_count, u64* acc) {
  subtract_rows_together(key, &digits, 1, first_row, row_count, &acc);
}

void packing_keyswitch(const LwePackingKeyswitchKey& key, const u64* in, GlweCiphertext& out) {
  packing_keyswitch_each(key, &in, 1, &out);
}

void packing_keyswitch_each(const LwePackingKeyswitchKey& key, const u64* const* in, std::size_t count,
                            GlweCiphertext* out) {
  const std::size_t words = key.ciphertext_words();
  const std::size_t n_in = key.input_lwe_dimension();
  const std::size_t L = key.level_count;
  check_key_decomposition("packing_keyswitch", {key.base_log, L});
  const std::size_t rows = n_in * L;
  std::vector<u64> digits(kMaxInputs * rows);
  for (std::size_t first = 0; first < count; first += kMaxInputs) {
    const std::size_t together = std::min(kMaxInputs, count - first);
    const u64* input_digits[kMaxInputs];
    u64* acc[kMaxInputs];
    for (std::size_t m = 0; m < together; ++m) {
      GlweCiphertext& o = out[first + m];
      o.polynomial_size = key.output_polynomial_size;
      o.modulus = key.modulus;
      o.data.assign(words, 0);
      o.body()[0] = in[first + m][n_in];
      decompose_all(in[first + m], n_in, {key.base_log, L}, digits.data() + m * rows);
      input_digits[m] = digits.data() + m * rows;
      acc[m] = o.data.data();
    }
    subtract_rows_together(key, input_digits, together, 0, rows, acc);
  }
}

}  // namespace fhe
