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
// The two halves of full_subtractor around its lookups of carry_split: the lookup input
// a + 4 - b - b_in, in [0, 8) (a fresh 4), and the borrow 1 - carry of that input's carry,
// which is 1 exactly when there was no borrow (a fresh 1).
LweShort subtractor_input(const LweShort& a, const LweShort& b, const LweShort& b_in);
LweShort subtractor_borrow(const LweShort& carry);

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

// Steps of a comparison of integers through a digit that only one operand has, the other
// one being 0 there. Each is one lookup of flag * 4 + digit (flag a bit, digit clean).
// The borrow of digit - 0 - borrow: 1 when the digit is 0 and the borrow is 1.
LweShort borrow_through_minuend_digit(const LweShort& borrow, const LweShort& digit);
// The borrow of 0 - digit - borrow: 1 when the digit is not 0 or the borrow is 1.
LweShort borrow_through_subtrahend_digit(const LweShort& borrow, const LweShort& digit);
// flag AND [digit = 0].
LweShort and_digit_is_zero(const LweShort& flag, const LweShort& digit);

}  // namespace molvar
