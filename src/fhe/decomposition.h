// Signed, rounded gadget decomposition of torus values.
//
// A 64-bit value is rounded to its top base_log*level bits and cut into `level` signed
// digits in [-2^(base_log-1), 2^(base_log-1)]; the digit of level l weighs 2^(64-base_log*l).
// Digits come out from the least significant level (L) to the most significant (1): every
// key stores its level blocks in this order.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fhe/params.h"

namespace fhe {

struct DecompositionParams {
  std::size_t base_log;
  std::size_t level_count;
};

// Rounds x to its top e bits (half up) and centres the result in (-2^(e-1), 2^(e-1)].
inline u64 decomposition_round(u64 x, std::size_t e) {
  u64 s = (((x >> (63 - e)) + 1) & ((u64{1} << (e + 1)) - 1)) >> 1;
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
// level L, digits[L-1] to level 1. Digits are two's-complement signed values.
inline void decompose_rounded(u64 s, std::size_t base_log, std::size_t level_count, i64* digits) {
  const u64 mask = (u64{1} << base_log) - 1;
  for (std::size_t k = 0; k < level_count; ++k) {
    const u64 r = s & mask;
    s >>= base_log;
    const u64 carry = ((((r - 1) | s) & r) >> (base_log - 1)) & 1;
    s += carry;
    digits[k] = static_cast<i64>(r - (carry << base_log));
  }
}

inline void decompose(u64 x, DecompositionParams p, i64* digits) {
  decompose_rounded(decomposition_round(x, p.base_log * p.level_count), p.base_log, p.level_count,
                    digits);
}

// Weight of the digit of level l (1-based): 2^(64 - base_log*l).
inline u64 gadget_scale(std::size_t base_log, std::size_t level) {
  return u64{1} << (64 - base_log * level);
}

}  // namespace fhe
