// The compact form of a gadget key that a keyswitch streams whole: the LWE keyswitching key
// and the ring-to-ring key. Such a switch is bound by the key's memory traffic, not by its
// arithmetic, so the key is kept with every word rounded to its nearest multiple of 2^32
// (its top 32 bits, ties up, modulo 2^64), which halves the traffic, and the switch takes
// its sums modulo 2^32 on those high halves: exact there, so the result is the full key's
// plus the rounding error of the words times the digits (each keyswitch header states
// what that error amounts to for its key).
//
// Layout: the key's rows (row r = input coefficient r / level_count, level block
// r % level_count, the order of decompose_all's digits) are cut into blocks of
// `block_width` consecutive columns (the last block may be narrower). The blocks are stored
// one after the other, each holding its columns for every row, row after row. A switch
// then reads the key once, front to back, keeping one block's sums in registers; tasks own
// whole blocks, so the result never depends on how they are spread.
//
// Rows whose digit is 0 add nothing; with ZeroDigitRows::Skip their words are not read.
// That saves their traffic where a row's piece of a block is many cache lines long, and
// costs more than it saves where it is short (the loads then stop being one stream). The
// choice never changes a result.
//
// Thread safety: a CompactKey is read-only once made; compact_key_sums may run on many
// threads at once over the same key.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fhe/params.h"

namespace fhe {

enum class ZeroDigitRows { Read, Skip };

struct CompactKeyLayout {
  std::size_t block_width = 0;  // columns per block, > 0
  ZeroDigitRows zero_digit_rows = ZeroDigitRows::Read;
};

struct CompactKey {
  std::vector<std::uint32_t> data;  // rows * columns words, in blocks (see above)
  std::size_t rows = 0;
  std::size_t columns = 0;
  CompactKeyLayout layout;
};

// The compact form of `rows` rows of `columns` words, stored row after row at `words`.
// The rows are read in order on at most task_count tasks of the pool; the result does not
// depend on their number. Throws std::invalid_argument for a block width of 0.
CompactKey make_compact_key(const u64* words, std::size_t rows, std::size_t columns, CompactKeyLayout layout,
                            std::size_t task_count);

// Throws std::invalid_argument, naming `operation`, unless key holds rows * columns words
// for the given shape.
void check_compact_key(const char* operation, const CompactKey& key, std::size_t rows, std::size_t columns);

// sums[c] = sum over the rows r of digits[r] * word (r, c), modulo 2^32, for every column
// c < key.columns (sums has that many entries; digits has key.rows, only their low 32 bits
// matter). On at most task_count tasks of the pool, each over whole blocks. The caller checks
// the key's shape (check_compact_key); a block width of 0 throws std::invalid_argument.
void compact_key_sums(const CompactKey& key, const std::uint32_t* digits, std::uint32_t* sums,
                      std::size_t task_count);

// compact_key_sums for `count` digit vectors at once, word for word: each block is read in
// passes of rows_per_pass rows, and a pass is applied to every input before the next one is
// read, so that the key comes from memory once for all of them (a pass small enough for the
// level-1 cache is read from there by every input but the first). No sums may overlap.
void compact_key_sums_each(const CompactKey& key, const std::uint32_t* const* digits, std::uint32_t* const* sums,
                           std::size_t count, std::size_t rows_per_pass, std::size_t task_count);

}  // namespace fhe
