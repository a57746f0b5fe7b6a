/*
 * Builds the compact key and takes digit-weighted column sums over it. make_compact_key rounds
 * each 64-bit word to its high 32 bits and scatters every row's pieces into column blocks.
 * compact_key_sums and compact_key_sums_each give each task whole blocks, zero that block's sums,
 * then call accumulate. accumulate uses a register-held AVX-512 kernel when the width is a
 * multiple of 16 up to 256 columns and the processor has AVX-512F, and the portable loop
 * otherwise. All paths give the same words, because sums modulo 2^32 do not depend on how the rows
 * are grouped.
 */
#include "fhe/compact_key.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "fhe/cpu_features.h"
#include "fhe/huge_pages.h"
#include "fhe/parallel_tasks.h"

namespace fhe {

namespace {

// The word's nearest multiple of 2^32 (ties up, modulo 2^64), as its high half.
std::uint32_t high_half_rounded(u64 w) { return static_cast<std::uint32_t>((w + (u64{1} << 31)) >> 32); }

// sums[c] += sum over the rows of digit * word c of the row, modulo 2^32, for one block of
// width columns (rows stored one after the other, width words each). Sums taken modulo 2^32
// may be split over calls in any grouping of the rows: the words come out the same.
__attribute__((target_clones("avx512f", "avx2", "default")))
void accumulate_block(std::uint32_t* sums, const std::uint32_t* block, const std::uint32_t* digits,
                      std::size_t rows, std::size_t width, bool skip_zero_rows) {
  // Multiplication and addition of uint32 wrap, so sums stay modulo 2^32. A zero digit adds 0 *
  // row, so skipping it never changes a word.
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint32_t d = digits[r];
    if (skip_zero_rows && d == 0) continue;
    const std::uint32_t* row = block + r * width;
    for (std::size_t c = 0; c < width; ++c) sums[c] += d * row[c];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// A block of V * 16 columns with its sums in V 512-bit registers: the loop is one forward
// stream of key loads.
constexpr std::size_t kMaxRegisterVectors = 16;

// Skip is a template argument, so the Read kernels test no digit at all. Each of the V vectors
// holds 16 columns.
template <std::size_t V, bool Skip>
__attribute__((target("avx512f")))
void accumulate_block_avx512(std::uint32_t* sums, const std::uint32_t* block, const std::uint32_t* digits,
                             std::size_t rows) {
  __m512i s[V];
#pragma GCC unroll 16
  // The sums are loaded once and stay in registers for every row, so the loop's only memory reads
  // are key words.
  for (std::size_t v = 0; v < V; ++v) s[v] = _mm512_loadu_si512(sums + 16 * v);
  for (std::size_t r = 0; r < rows; ++r) {
    if (Skip && digits[r] == 0) continue;
    // The cast only reinterprets the bits. mullo keeps the low 32 bits of each product, which is
    // the product modulo 2^32, as in the portable loop.
    const __m512i d = _mm512_set1_epi32(static_cast<int>(digits[r]));
    const std::uint32_t* row = block + r * V * 16;
#pragma GCC unroll 16
    for (std::size_t v = 0; v < V; ++v)
      s[v] = _mm512_add_epi32(s[v], _mm512_mullo_epi32(d, _mm512_loadu_si512(row + 16 * v)));
  }
#pragma GCC unroll 16
  for (std::size_t v = 0; v < V; ++v) _mm512_storeu_si512(sums + 16 * v, s[v]);
}

using RegisterKernel = void (*)(std::uint32_t*, const std::uint32_t*, const std::uint32_t*, std::size_t);

// The kernels for 1 .. kMaxRegisterVectors vectors, index V - 1.
template <bool Skip, std::size_t... I>
constexpr std::array<RegisterKernel, sizeof...(I)> register_kernels(std::index_sequence<I...>) {
  return {&accumulate_block_avx512<I + 1, Skip>...};
}
constexpr auto kReadKernels = register_kernels<false>(std::make_index_sequence<kMaxRegisterVectors>{});
constexpr auto kSkipKernels = register_kernels<true>(std::make_index_sequence<kMaxRegisterVectors>{});
#endif

void accumulate(std::uint32_t* sums, const std::uint32_t* block, const std::uint32_t* digits, std::size_t rows,
                std::size_t width, ZeroDigitRows zero_rows) {
  const bool skip = zero_rows == ZeroDigitRows::Skip;
#if defined(__x86_64__) && defined(__GNUC__)
  // Width 256 is the widest kernel (V = 16). Width 80 uses V = 5, while widths 40 or 272 fall to
  // the portable loop. The width / 16 >= 1 test excludes width 0.
  if (width % 16 == 0 && width / 16 >= 1 && width / 16 <= kMaxRegisterVectors && cpu_features().avx512f)
    return (skip ? kSkipKernels : kReadKernels)[width / 16 - 1](sums, block, digits, rows);
#endif
  accumulate_block(sums, block, digits, rows, width, skip);
}

}  // namespace

CompactKey make_compact_key(const u64* words, std::size_t rows, std::size_t columns, CompactKeyLayout layout,
                            std::size_t task_count) {
  if (layout.block_width == 0) throw std::invalid_argument("make_compact_key: block width 0");
  CompactKey c;
  c.rows = rows;
  c.columns = columns;
  c.layout = layout;
  // reserve_huge_pages is called before resize, so the buffer is allocated with that reservation
  // before it is filled.
  reserve_huge_pages(c.data, rows * columns);
  c.data.resize(rows * columns);
  // The full key is read row after row (one forward stream); each row's block pieces go to
  // their blocks, one forward stream per block. Tasks take consecutive rows.
  const std::size_t tasks = std::max<std::size_t>(1, std::min(task_count, rows));
  parallel_tasks(tasks, [&](std::size_t t) {
    // Task t takes rows [t*rows/tasks, (t+1)*rows/tasks). For example, 10 rows on 3 tasks split as
    // 0..3, 3..6, 6..10.
    for (std::size_t r = t * rows / tasks; r < (t + 1) * rows / tasks; ++r) {
      const u64* row = words + r * columns;
      for (std::size_t begin = 0; begin < columns; begin += layout.block_width) {
        const std::size_t width = std::min(layout.block_width, columns - begin);
        // Every earlier block has the full block_width, so it fills begin * rows words. For
        // example, with 3 rows, 10 columns and width 4, the last block starts at 8 * 3 = 24 with
        // width 2, and its row 1 starts at 26.
        std::uint32_t* to = c.data.data() + begin * rows + r * width;
        // Adding 2^31 wraps modulo 2^64, so 0xFFFFFFFF80000000 rounds up to 0 rather than
        // overflowing the high half.
        for (std::size_t col = 0; col < width; ++col) to[col] = high_half_rounded(row[begin + col]);
      }
    }
  });
  return c;
}

void check_compact_key(const char* operation, const CompactKey& key, std::size_t rows, std::size_t columns) {
  if (key.rows != rows || key.columns != columns || key.data.size() != rows * columns || key.layout.block_width == 0)
    throw std::invalid_argument(std::string(operation) + ": a compact key of " + std::to_string(key.data.size()) +
                                " words for " + std::to_string(key.rows) + " rows of " +
                                std::to_string(key.columns) + " (block width " +
                                std::to_string(key.layout.block_width) + "), the switch needs " +
                                std::to_string(rows) + " rows of " + std::to_string(columns));
}

void compact_key_sums(const CompactKey& key, const std::uint32_t* digits, std::uint32_t* sums,
                      std::size_t task_count) {
  const std::size_t columns = key.columns, rows = key.rows, block = key.layout.block_width;
  if (block == 0) throw std::invalid_argument("compact_key_sums: block width 0");
  // This is a ceiling division, so 10 columns in blocks of 4 make 3 blocks, the last one 2 wide.
  const std::size_t blocks = (columns + block - 1) / block;
  const std::size_t tasks = std::max<std::size_t>(1, std::min(task_count, blocks));
  parallel_tasks(tasks, [&](std::size_t t) {
    for (std::size_t b = t * blocks / tasks; b < (t + 1) * blocks / tasks; ++b) {
      const std::size_t begin = b * block;
      const std::size_t width = std::min(block, columns - begin);
      // accumulate only adds, so each block's sums start at zero here. Tasks write disjoint column
      // ranges.
      std::fill(sums + begin, sums + begin + width, 0);
      accumulate(sums + begin, key.data.data() + begin * rows, digits, rows, width, key.layout.zero_digit_rows);
    }
  });
}

void compact_key_sums_each(const CompactKey& key, const std::uint32_t* const* digits, std::uint32_t* const* sums,
                           std::size_t count, std::size_t rows_per_pass, std::size_t task_count) {
  const std::size_t columns = key.columns, rows = key.rows, block = key.layout.block_width;
  if (block == 0) throw std::invalid_argument("compact_key_sums_each: block width 0");
  if (rows_per_pass == 0) throw std::invalid_argument("compact_key_sums_each: 0 rows per pass");
  const std::size_t blocks = (columns + block - 1) / block;
  const std::size_t tasks = std::max<std::size_t>(1, std::min(task_count, blocks));
  parallel_tasks(tasks, [&](std::size_t t) {
    for (std::size_t b = t * blocks / tasks; b < (t + 1) * blocks / tasks; ++b) {
      const std::size_t begin = b * block;
      const std::size_t width = std::min(block, columns - begin);
      const std::uint32_t* words = key.data.data() + begin * rows;
      for (std::size_t q = 0; q < count; ++q) std::fill(sums[q] + begin, sums[q] + begin + width, 0);
      // For example, 100 rows in passes of 32 give 32, 32, 32 and 4. Each pass is applied to every
      // input before the next is read, so its words are reused from cache.
      for (std::size_t r = 0; r < rows; r += rows_per_pass) {
        const std::size_t pass = std::min(rows_per_pass, rows - r);
        for (std::size_t q = 0; q < count; ++q)
          accumulate(sums[q] + begin, words + r * width, digits[q] + r, pass, width, key.layout.zero_digit_rows);
      }
    }
  });
}

}  // namespace fhe
