// The one 64-bit hash of the system: a non-cryptographic hash of 64-bit words, in four
// independent lanes of multiply-rotate rounds, the lanes merged, the words past the last
// whole group of four folded in one by one, then the word count mixed in and a final
// avalanche. It detects damage and names key sets; it authenticates nothing (anyone may
// compute it).
//
// Its values are stored: the key-set fingerprint is written into every byte form and
// compared with the keys of the process that reads it, and the checksum ends every byte
// form. The two uses start their lanes and finish with different constants, for no reason
// but history; each shape below is frozen, since a change to either constant makes every
// stored value unreadable (tests/cpp/test_stored_hashes.cpp holds golden vectors of both).
// A new use takes one of the two shapes; it does not add a third.
//
// Thread safety: pure functions of their arguments.
#pragma once
#include <cstddef>
#include <cstdint>

namespace molvar {

struct WordHashShape {
  std::uint64_t lane_offsets[4];  // lane l starts at seed + lane_offsets[l]
  std::uint64_t length_factor;    // the word count times this is mixed in before the finish
  std::uint64_t finish_factor;    // the second multiplier of the avalanche
};

namespace word_hash_constants {
inline constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
inline constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
inline constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
}  // namespace word_hash_constants

// The key-set fingerprint (keys/key_context.h): seeded, so that the keys it covers chain.
inline constexpr WordHashShape kFingerprintHash{
    {word_hash_constants::kPrime1, word_hash_constants::kPrime2, 0, 0 - word_hash_constants::kPrime1},
    word_hash_constants::kPrime3,
    word_hash_constants::kPrime3};

// The checksum of byte forms (values/value_codec.h), seed 0; its length term is the byte
// count times kPrime2 (eight times the word count).
inline constexpr WordHashShape kChecksumHash{
    {word_hash_constants::kPrime1, word_hash_constants::kPrime2, 0, ~word_hash_constants::kPrime1},
    8 * word_hash_constants::kPrime2,
    word_hash_constants::kPrime1};

// The hash of n words in host order.
std::uint64_t hash_words(const WordHashShape& shape, std::uint64_t seed, const std::uint64_t* words,
                         std::size_t n);

// The hash of n little-endian 8-byte words at `bytes` (a byte form, on any host): the same
// value hash_words gives for the words they encode.
std::uint64_t hash_le_words(const WordHashShape& shape, std::uint64_t seed, const unsigned char* bytes,
                            std::size_t n);

}  // namespace molvar
