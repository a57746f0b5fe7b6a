// Encrypted unsigned integers: two bits per short ciphertext (LweInt, the working form of
// the arithmetic) or four bits per short ciphertext (LwePacked, the dense form).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/fatal_error.h"
#include "values/lwe_short.h"

namespace molvar {

// A digit holds one value of the message space, a packed element one of the whole
// message-and-carry space (tied to the key context's moduli in lwe_int.cpp); a packed
// element splits into whole digits.
inline constexpr std::size_t kDigitBits = 2;   // bits per LweInt digit
inline constexpr std::size_t kPackedBits = 4;  // bits per LwePacked element
static_assert(kPackedBits % kDigitBits == 0, "a packed element must split into whole digits");

struct LweInt {
  std::vector<LweShort> v;  // digits, least significant first
  std::size_t bit_size = 0;
};

struct LwePacked {
  std::vector<LweShort> v;  // packed ciphertexts, least significant first
  std::size_t bit_size = 0;
  // Empty for a packed integer. The calibrated pieces of a large lookup table's index
  // (largelut/calibration.h) travel in a LwePacked too, and then v holds one small-key
  // ciphertext per piece, the most significant first, and piece_widths the widths of the
  // piece layout they were calibrated for, which determine that layout: a table of another
  // layout refuses them. Operations that make a new value leave it empty; copies keep it.
  std::vector<std::uint32_t> piece_widths;
};

// Whether x holds calibrated pieces rather than the digits of a packed integer.
inline bool holds_calibrated_pieces(const LwePacked& x) { return !x.piece_widths.empty(); }

// Checked element access: a missing element is a fatal error naming the operation.
template <typename T>
const T& at(const std::vector<T>& v, std::size_t i, const char* op) {
  if (i >= v.size())
    fatal(std::string(op) + ": index out of range: " + std::to_string(i) + " >= " +
          std::to_string(v.size()));
  return v[i];
}

// Rounded up, without the overflow of (a + b - 1) / b for a near the top of the range.
inline std::size_t ceil_div(std::size_t a, std::size_t b) { return a / b + (a % b != 0); }

// Any bit_size whose ciphertexts fit in memory; a larger one is refused before anything is
// encrypted (require_memory). Likewise every operation below whose result would not fit.
LweInt encrypt_int(std::uint32_t v, std::size_t bit_size);
LwePacked encrypt_packed(std::uint32_t v, std::size_t bit_size);
// The noiseless encryptions (trivial_short) of the ceil(bit_size / 2) digits of v, for a
// public constant: digits above the 64 bits of v are 0, and v is kept modulo 4^digits.
LweInt trivial_int(std::uint64_t v, std::size_t bit_size);
std::uint64_t decrypt_int(const LweInt& x);
std::uint64_t decrypt_packed(const LwePacked& x);

// Linear recomposition of bit ciphertexts into digits.
LweInt bits_to_int(const std::vector<LweShort>& bits);
LweShort int_to_short(const LweInt& x);
LweInt short_to_int(const LweShort& s, std::size_t bit_size);
LwePacked int_to_packed(const LweInt& x);

}  // namespace molvar
