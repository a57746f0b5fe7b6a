// Carry, comparison, multiplication and bitwise operations on short ciphertexts, each made
// of one or two bootstrapped lookups. Inputs of two-operand operations are clean (< 4).
#pragma once
#include <utility>

#include "values/lwe_short.h"

namespace molvar {

// (carry, digit) of a value t in [0, 16).
std::pair<LweShort, LweShort> carry_split(const LweShort& t);
std::pair<LweShort, LweShort> full_adder(const LweShort& a, const LweShort& b, const LweShort& c_in);
// (borrow, digit): digit = (a - b - b_in) mod 4, borrow = [a < b + b_in].
std::pair<LweShort, LweShort> full_subtractor(const LweShort& a, const LweShort& b,
                                              const LweShort& b_in);

LweShort short_add(const LweShort& a, const LweShort& b);
std::pair<LweShort, LweShort> short_addc(const LweShort& a, const LweShort& b);
LweShort short_sub(const LweShort& a, const LweShort& b);
std::pair<LweShort, LweShort> short_subc(const LweShort& a, const LweShort& b);
LweShort short_lt(const LweShort& a, const LweShort& b);
LweShort short_gt(const LweShort& a, const LweShort& b);
LweShort short_ge(const LweShort& a, const LweShort& b);
LweShort short_le(const LweShort& a, const LweShort& b);
// (high, low) of a * b.
std::pair<LweShort, LweShort> short_mulc(const LweShort& a, const LweShort& b);
LweShort short_mul(const LweShort& a, const LweShort& b);
LweShort short_and(const LweShort& a, const LweShort& b);
LweShort short_or(const LweShort& a, const LweShort& b);
LweShort short_xor(const LweShort& a, const LweShort& b);
LweShort short_eq(const LweShort& a, const LweShort& b);
// 1 when a != b, else 0: one lookup, like short_eq.
LweShort short_neq(const LweShort& a, const LweShort& b);
// a mod b, 0 when b is 0.
LweShort short_mod(const LweShort& a, const LweShort& b);
LweShort short_low_bit(const LweShort& x);

}  // namespace molvar
