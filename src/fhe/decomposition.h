// Signed, rounded gadget decomposition of torus values.
//
// A 64-bit value is rounded to its top base_log*level bits and cut into `level` signed
// digits in [-2^(base_log-1), 2^(base_log-1)]; the digit of level l weighs 2^(64-base_log*l).
// Digits come out from the least significant level (L) to the most significant (1): every
// key stores its level blocks in this order.
//
// Usable parameters: base_log >= 1 and base_log * level_count <= kMaxDecomposedBits (the
// rounding reads the bit below the kept ones), hence at most kMaxDecomposedBits levels.
// Keyswitching keys are further held to kMaxLevels levels.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fhe/params.h"

namespace fhe {

struct DecompositionParams {
  std::size_t base_log;
  std::size_t level_count;
};

// Most bits a decomposition keeps of a 64-bit word, and so the most levels it can have.
inline constexpr std::size_t kMaxDecomposedBits = 63;
// Most levels of a keyswitching key (LWE to LWE, LWE to GLWE, GLWE to GLWE).
inline constexpr std::size_t kMaxLevels = 16;

inline bool decomposition_fits_word(DecompositionParams p) {
  return p.base_log >= 1 && p.level_count >= 1 && p.base_log <= kMaxDecomposedBits &&
         p.level_count <= kMaxDecomposedBits && p.base_log * p.level_count <= kMaxDecomposedBits;
}

// Throws std::invalid_argument, naming `operation`, unless p is usable for a keyswitching key:
// 1 <= level_count <= kMaxLevels and the decomposition fits a word.
inline void check_key_decomposition(const char* operation, DecompositionParams p) {
  if (p.level_count == 0 || p.level_count > kMaxLevels)
    throw std::invalid_argument(std::string(operation) + ": level count " + std::to_string(p.level_count));
  if (!decomposition_fits_word(p))
    throw std::invalid_argument(std::string(operation) + ": base log " + std::to_string(p.base_log) +
                                " with level count " + std::to_string(p.level_count));
}

// Rounds x to its top e bits (half up) and centres the result in (-2^(e-1), 2^(e-1)].
inline u64 decomposition_round(u64 x, std::size_t e) {
  u64 s = (((x >> (63 - e)) + 1) & (~u64{0} >> (63 - e))) >> 1;  // mask: the low e + 1 bits
  if (s > (u64{1} << (e - 1))) s -= (u64{1} << e);
  return s;
}

// The same with exact ties rounded to even. Values coming out of f64 products have their
// low bits zero, which makes exact ties frequent; rounding them all upward biases the
// noise over the hundreds of steps of a blind rotation.
inline u64 decomposition_round_ties_even(u64 x, std::size_t e) {
  const unsigned shift = 64 - static_cast<unsigned>(e);
  const u64 q = x >> shift;
  const u64 rem = x & ((u64{1} << shift) - 1);
  const u64 half = u64{1} << (shift - 1);
  u64 s = q + ((rem > half) || (rem == half && (q & 1)));
  s &= (u64{1} << e) - 1;
  if (s > (u64{1} << (e - 1))) s -= (u64{1} << e);
  return s;
}

// Splits a rounded value into digits, least significant level first; digits[0] belongs to
// level L, digits[L-1] to level 1. Digits are two's-complement signed values, stored as
// Digit (an integer type; narrower types keep the low bits).
template <typename Digit>
inline void decompose_rounded(u64 s, std::size_t base_log, std::size_t level_count, Digit* digits) {
  const u64 mask = (u64{1} << base_log) - 1;
  for (std::size_t k = 0; k < level_count; ++k) {
    const u64 r = s & mask;
    s >>= base_log;
    const u64 carry = ((((r - 1) | s) & r) >> (base_log - 1)) & 1;
    s += carry;
    digits[k] = static_cast<Digit>(r - (carry << base_log));
  }
}

inline void decompose(u64 x, DecompositionParams p, i64* digits) {
  decompose_rounded(decomposition_round(x, p.base_log * p.level_count), p.base_log, p.level_count,
                    digits);
}

// The digits of in[0 .. count-1], value after value: digits[j * level_count + b] is digit b
// of in[j], the order of the rows of a keyswitching key. p must fit a word.
template <typename Digit>
inline void decompose_all(const u64* in, std::size_t count, DecompositionParams p, Digit* digits) {
  const std::size_t e = p.base_log * p.level_count;
  for (std::size_t j = 0; j < count; ++j)
    decompose_rounded(decomposition_round(in[j], e), p.base_log, p.level_count, digits + j * p.level_count);
}

// Weight of the digit of level l (1-based): 2^(64 - base_log*l).
inline u64 gadget_scale(std::size_t base_log, std::size_t level) {
  return u64{1} << (64 - base_log * level);
}

}  // namespace fhe
