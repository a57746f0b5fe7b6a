#include "fhe/keyswitch.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdint>

#include "fhe/cpu_features.h"
#include "fhe/gadget_key.h"
#include "fhe/huge_pages.h"
#include "fhe/parallel_tasks.h"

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
  reserve_huge_pages(c.data, key.data.size());
  c.data.resize(key.data.size());
  const std::size_t m = c.output_lwe_size, rows = c.rows();
  std::size_t i = 0;
  for (std::size_t begin = 0; begin < m; begin += kCompactKeyswitchBlock) {
    const std::size_t end = std::min(m, begin + kCompactKeyswitchBlock);
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t col = begin; col < end; ++col)
        c.data[i++] = static_cast<std::uint32_t>((key.data[r * m + col] + (u64{1} << 31)) >> 32);
  }
  return c;
}

void keyswitch(const LweKeyswitchKey& key, const u64* in, u64* out) {
  const std::size_t m = key.output_lwe_size;
  const std::size_t n = key.input_lwe_dimension();
  check_key_decomposition("keyswitch", {key.base_log, key.level_count});
  const std::size_t rows = n * key.level_count;
  std::vector<u64> digits(rows);
  decompose_all(in, n, {key.base_log, key.level_count}, digits.data());
  std::fill(out, out + m, 0);
  out[m - 1] = in[n];
  for (std::size_t r = 0; r < rows; ++r) {
    const u64* row = key.data.data() + r * m;
    const u64 digit = digits[r];
    for (std::size_t c = 0; c < m; ++c) out[c] -= digit * row[c];
  }
}

namespace {
// sums[c] += sum over the rows of digit * word c of the row, for one block of width columns
// (rows stored one after the other, width words each). The sums are taken modulo 2^32, so
// rows may be added in any number of calls, in any grouping: the words come out the same.
__attribute__((target_clones("avx512f", "avx2", "default")))
void accumulate_block(std::uint32_t* sums, const std::uint32_t* block, const std::int32_t* digits,
                      std::size_t rows, std::size_t width) {
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint32_t d = static_cast<std::uint32_t>(digits[r]);
    const std::uint32_t* row = block + r * width;
    for (std::size_t c = 0; c < width; ++c) sums[c] += d * row[c];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
static_assert(kCompactKeyswitchBlock == 9 * 16);
// A full block with its 144 sums in nine 512-bit registers: the loop is one stream of key
// loads (rows whose digit is 0 are read too: skipping them breaks the stream and costs more
// than it saves).
__attribute__((target("avx512f")))
void accumulate_full_block_avx512(std::uint32_t* sums, const std::uint32_t* block, const std::int32_t* digits,
                                  std::size_t rows) {
  __m512i s0 = _mm512_loadu_si512(sums), s1 = _mm512_loadu_si512(sums + 16), s2 = _mm512_loadu_si512(sums + 32),
          s3 = _mm512_loadu_si512(sums + 48), s4 = _mm512_loadu_si512(sums + 64), s5 = _mm512_loadu_si512(sums + 80),
          s6 = _mm512_loadu_si512(sums + 96), s7 = _mm512_loadu_si512(sums + 112),
          s8 = _mm512_loadu_si512(sums + 128);
  for (std::size_t r = 0; r < rows; ++r) {
    const __m512i d = _mm512_set1_epi32(digits[r]);
    const std::uint32_t* row = block + r * kCompactKeyswitchBlock;
#define FHE_KS_TERM(v) s##v = _mm512_add_epi32(s##v, _mm512_mullo_epi32(d, _mm512_loadu_si512(row + 16 * (v))))
    FHE_KS_TERM(0);
    FHE_KS_TERM(1);
    FHE_KS_TERM(2);
    FHE_KS_TERM(3);
    FHE_KS_TERM(4);
    FHE_KS_TERM(5);
    FHE_KS_TERM(6);
    FHE_KS_TERM(7);
    FHE_KS_TERM(8);
#undef FHE_KS_TERM
  }
  const __m512i all[9] = {s0, s1, s2, s3, s4, s5, s6, s7, s8};
  for (int v = 0; v < 9; ++v) _mm512_storeu_si512(sums + 16 * v, all[v]);
}
#endif

void accumulate(std::uint32_t* sums, const std::uint32_t* block, const std::int32_t* digits, std::size_t rows,
                std::size_t width) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (width == kCompactKeyswitchBlock && cpu_features().avx512f) return accumulate_full_block_avx512(sums, block, digits, rows);
#endif
  accumulate_block(sums, block, digits, rows, width);
}

// out = -(sums << 32), plus the input's body in the last word.
void finish_keyswitch(const std::uint32_t* sums, std::size_t m, u64 body, u64* out) {
  for (std::size_t c = 0; c < m; ++c) out[c] = u64{0} - (static_cast<u64>(sums[c]) << 32);
  out[m - 1] += body;
}

// Column blocks of the key, split over at most task_count tasks: each task owns whole
// blocks, so the result never depends on the split. body(begin, width) handles one block.
template <class Body>
void for_each_block(std::size_t m, std::size_t task_count, const Body& body) {
  const std::size_t blocks = (m + kCompactKeyswitchBlock - 1) / kCompactKeyswitchBlock;
  const std::size_t tasks = std::max<std::size_t>(1, std::min(task_count, blocks));
  parallel_tasks(tasks, [&](std::size_t t) {
    for (std::size_t blk = t * blocks / tasks; blk < (t + 1) * blocks / tasks; ++blk) {
      const std::size_t begin = blk * kCompactKeyswitchBlock;
      body(begin, std::min(kCompactKeyswitchBlock, m - begin));
    }
  });
}
}  // namespace

void keyswitch(const CompactKeyswitchKey& key, const u64* in, u64* out, std::size_t task_count) {
  const std::size_t m = key.output_lwe_size;
  const std::size_t n = key.input_lwe_dimension;
  const std::size_t L = key.level_count;
  const std::size_t rows = key.rows();
  check_key_decomposition("keyswitch", {key.base_log, L});
  std::vector<std::int32_t> digits(rows);
  decompose_all(in, n, {key.base_log, L}, digits.data());
  std::vector<std::uint32_t> acc(m, 0);
  for_each_block(m, task_count, [&](std::size_t begin, std::size_t width) {
    accumulate(acc.data() + begin, key.data.data() + begin * rows, digits.data(), rows, width);
  });
  finish_keyswitch(acc.data(), m, in[n], out);
}

void keyswitch_each(const CompactKeyswitchKey& key, const u64* const* in, std::size_t count, u64* const* out,
                    std::size_t task_count) {
  const std::size_t m = key.output_lwe_size;
  const std::size_t n = key.input_lwe_dimension;
  const std::size_t L = key.level_count;
  const std::size_t rows = key.rows();
  check_key_decomposition("keyswitch_each", {key.base_log, L});
  for (std::size_t first = 0; first < count; first += kKeyswitchTogether) {
    const std::size_t group = std::min(kKeyswitchTogether, count - first);
    std::vector<std::int32_t> digits(group * rows);
    for (std::size_t q = 0; q < group; ++q)
      decompose_all(in[first + q], n, {key.base_log, L}, digits.data() + q * rows);
    std::vector<std::uint32_t> acc(group * m, 0);
    for_each_block(m, task_count, [&](std::size_t begin, std::size_t width) {
      const std::uint32_t* block = key.data.data() + begin * rows;
      // A pass of rows is read from memory by the first input and from the level-1 cache
      // by the others.
      for (std::size_t r = 0; r < rows; r += kKeyswitchRowsPerPass) {
        const std::size_t pass = std::min(kKeyswitchRowsPerPass, rows - r);
        for (std::size_t q = 0; q < group; ++q)
          accumulate(acc.data() + q * m + begin, block + r * width, digits.data() + q * rows + r, pass, width);
      }
    });
    for (std::size_t q = 0; q < group; ++q) finish_keyswitch(acc.data() + q * m, m, in[first + q][n], out[first + q]);
  }
}

}  // namespace fhe
