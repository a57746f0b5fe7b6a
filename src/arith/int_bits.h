// Bit access and conversions of encrypted integers that take bootstrapped lookups.
#pragma once
#include <cstddef>
#include <vector>

#include "values/lwe_int.h"

namespace molvar {

// Bit i as a bit ciphertext (one lookup).
LweShort int_geti(const LweInt& x, std::size_t i);
LweShort packed_geti(const LwePacked& x, std::size_t i);
// Bits start .. end-1 recomposed (one lookup per bit, all in one batch).
LweInt int_slice(const LweInt& x, std::size_t start, std::size_t end);
// bit_size bit ciphertexts, least significant first: bit t of a digit is one lookup of
// (digit >> t) & 1, all of them in one batch.
std::vector<LweShort> int_to_bits(const LweInt& x);
// Its first count bits, bit for bit, without the lookups of the bits past count (whose
// digits int_to_bits still decomposes). Fatal error "LweInt::to_bit: ..." before any lookup
// when x's digits hold fewer than count bits.
std::vector<LweShort> int_to_first_bits(const LweInt& x, std::size_t count);
std::vector<LweShort> packed_to_bits(const LwePacked& x);
// Bit i of every element, as packed_geti gives it, in one batch of lookups; an element
// without bit i is packed_geti's fatal error, before any lookup.
std::vector<LweShort> packed_geti_each(const std::vector<LwePacked>& xs, std::size_t i);
// Planes 0 .. planes-1: plane b holds bit b of every element (packed_geti), or a copy of
// zero_ciphertext for an element narrower than b + 1 bits; all lookups in one batch.
std::vector<std::vector<LweShort>> packed_bit_planes(const std::vector<LwePacked>& xs, std::size_t planes,
                                                     const char* operation);
// Each packed element split into its digits (two lookups per digit but the last).
LweInt packed_to_int(const LwePacked& x);

}  // namespace molvar
