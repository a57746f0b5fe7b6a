/*
 * Computes the shared 64-bit hash over words read through a callback, so host-order arrays and
 * little-endian byte forms go through one body and give equal results for equal words. Four lanes
 * start from the seed plus the shape's offsets and each takes every fourth word. The lanes are
 * merged by rotations, then the leftover words are folded in one at a time. The word count times
 * the shape's length factor comes next, and an avalanche using the shape's finish factor ends it.
 */
#include "runtime/word_hash.h"

#include <bit>
#include <cstring>

namespace molvar {

namespace {

using word_hash_constants::kPrime1;
using word_hash_constants::kPrime2;

constexpr std::uint64_t round_of(std::uint64_t acc, std::uint64_t word) {
  return std::rotl(acc + word * kPrime2, 31) * kPrime1;
}

// word(i) reads word i; the rounds of one group of four are independent, so the compiler
// keeps the four lanes in registers.
template <class Word>
std::uint64_t hash(const WordHashShape& shape, std::uint64_t seed, std::size_t n, Word word) {
  std::uint64_t lane[4];
  // For n = 0 the lanes stay at their starting values, and only the merge, length term and
  // avalanche apply.
  for (std::size_t l = 0; l < 4; ++l) lane[l] = seed + shape.lane_offsets[l];
  // whole rounds n down to a multiple of four: n = 10 sends words 0 to 7 through the lanes and
  // folds words 8 and 9 into h after the merge.
  const std::size_t whole = n - n % 4;
  for (std::size_t i = 0; i < whole; i += 4)
    for (std::size_t l = 0; l < 4; ++l) lane[l] = round_of(lane[l], word(i + l));
  std::uint64_t h = std::rotl(lane[0], 1) + std::rotl(lane[1], 7) + std::rotl(lane[2], 12) +
                    std::rotl(lane[3], 18);
  for (std::size_t i = whole; i < n; ++i) h = round_of(h, word(i));
  h ^= static_cast<std::uint64_t>(n) * shape.length_factor;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= shape.finish_factor;
  h ^= h >> 32;
  return h;
}

}  // namespace

std::uint64_t hash_words(const WordHashShape& shape, std::uint64_t seed, const std::uint64_t* words,
                         std::size_t n) {
  return hash(shape, seed, n, [words](std::size_t i) { return words[i]; });
}

std::uint64_t hash_le_words(const WordHashShape& shape, std::uint64_t seed, const unsigned char* bytes,
                            std::size_t n) {
  return hash(shape, seed, n, [bytes](std::size_t i) {
    std::uint64_t v;
    // memcpy reads the eight bytes with no alignment needed, and the swap on big-endian hosts
    // makes v the little-endian word, matching hash_words.
    std::memcpy(&v, bytes + 8 * i, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
  });
}

}  // namespace molvar
