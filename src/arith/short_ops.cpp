/*
 * Builds each short operation from linear steps on ciphertexts and one or two bootstrapped table
 * lookups. Two-operand lookups first pack both operands into one input with combine; addition and
 * subtraction instead sum into one value and split it with carry_split, and the comparisons reuse
 * the subtractor's borrow. Operations that keep one output of a pair still run both lookups.
 */
#include "arith/short_ops.h"

#include <cstdint>
#include <vector>

#include "arith/short_tables.h"
#include "keys/key_context.h"
#include "lookup/lookup.h"

namespace molvar {

namespace {
template <typename F>
LweShort bivariate(const LweShort& a, const LweShort& b, F f) {
  // One lookup: combine packs a and b into a single input and bivariate_table lists f over every
  // pair.
  return table_lookup(combine(a, b), bivariate_table(f));
}
}  // namespace

std::pair<LweShort, LweShort> carry_split(const LweShort& t) {
  // Two lookups of the same input: with 4 values per digit, t = 6 gives carry 1 and digit 2.
  LweShort carry = table_lookup(t, carry_table());
  LweShort digit = table_lookup(t, digit_table());
  return {std::move(carry), std::move(digit)};
}

std::pair<LweShort, LweShort> full_adder(const LweShort& a, const LweShort& b, const LweShort& c_in) {
  // With clean inputs and a carry of at most 1 the sum is at most 7, inside carry_split's range.
  return carry_split(add0(add0(a, b), c_in));
}

std::pair<LweShort, LweShort> full_subtractor(const LweShort& a, const LweShort& b,
                                              const LweShort& b_in) {
  // Example: a = 1, b = 2, no borrow in: input 3, carry 0, so borrow 1 and digit 3, which is (1 -
  // 2) mod 4.
  auto [c, d] = carry_split(subtractor_input(a, b, b_in));
  return {subtractor_borrow(c), std::move(d)};
}

LweShort subtractor_input(const LweShort& a, const LweShort& b, const LweShort& b_in) {
  // a + 4 - b - b_in stays in [0, 8) and its carry is 1 exactly when there is no borrow.
  return sub_short(sub_short(add0(a, constant_short(4)), b), b_in);
}

LweShort subtractor_borrow(const LweShort& carry) { return sub_short(constant_short(1), carry); }

LweShort short_add(const LweShort& a, const LweShort& b) { return short_addc(a, b).second; }
std::pair<LweShort, LweShort> short_addc(const LweShort& a, const LweShort& b) {
  // The zero carry-in makes the lookup input a + b; short_add keeps only the digit but both
  // lookups still run.
  return full_adder(a, b, zero_ciphertext());
}
LweShort short_sub(const LweShort& a, const LweShort& b) { return short_subc(a, b).second; }
std::pair<LweShort, LweShort> short_subc(const LweShort& a, const LweShort& b) {
  return full_subtractor(a, b, zero_ciphertext());
}
// a < b exactly when a - b borrows; short_gt swaps the operands, and short_ge and short_le negate
// these two.
LweShort short_lt(const LweShort& a, const LweShort& b) { return short_subc(a, b).first; }
LweShort short_gt(const LweShort& a, const LweShort& b) { return short_subc(b, a).first; }
LweShort short_ge(const LweShort& a, const LweShort& b) { return not_short(short_lt(a, b)); }
LweShort short_le(const LweShort& a, const LweShort& b) { return not_short(short_gt(a, b)); }

std::pair<LweShort, LweShort> short_mulc(const LweShort& a, const LweShort& b) {
  const u64 m = key_context().message_modulus;
  // Two lookups over the same combined input: with message_modulus 4, 3 * 3 = 9 gives high 2 and
  // low 1.
  LweShort high = bivariate(a, b, [m](u64 x, u64 y) { return x * y / m; });
  LweShort low = bivariate(a, b, [m](u64 x, u64 y) { return x * y % m; });
  return {std::move(high), std::move(low)};
}
LweShort short_mul(const LweShort& a, const LweShort& b) { return short_mulc(a, b).second; }

LweShort short_and(const LweShort& a, const LweShort& b) {
  return bivariate(a, b, [](u64 x, u64 y) { return x & y; });
}
LweShort short_or(const LweShort& a, const LweShort& b) {
  return bivariate(a, b, [](u64 x, u64 y) { return x | y; });
}
LweShort short_xor(const LweShort& a, const LweShort& b) {
  return bivariate(a, b, [](u64 x, u64 y) { return x ^ y; });
}
LweShort short_eq(const LweShort& a, const LweShort& b) {
  return bivariate(a, b, [](u64 x, u64 y) -> u64 { return x == y; });
}
LweShort short_neq(const LweShort& a, const LweShort& b) {
  return bivariate(a, b, [](u64 x, u64 y) -> u64 { return x != y; });
}
LweShort short_mod(const LweShort& a, const LweShort& b) {
  // A zero divisor maps to 0 instead of dividing.
  return bivariate(a, b, [](u64 x, u64 y) -> u64 { return y ? x % y : 0; });
}
LweShort short_low_bit(const LweShort& x) {
  return table_lookup(x, univariate_table([](u64 y) { return y & 1; }));
}

LweShort borrow_through_minuend_digit(const LweShort& borrow, const LweShort& digit) {
  return table_lookup(combine(borrow, digit), borrow_through_minuend_table());
}
LweShort borrow_through_subtrahend_digit(const LweShort& borrow, const LweShort& digit) {
  return table_lookup(combine(borrow, digit), borrow_through_subtrahend_table());
}
LweShort and_digit_is_zero(const LweShort& flag, const LweShort& digit) {
  return table_lookup(combine(flag, digit), and_digit_is_zero_table());
}

}  // namespace molvar
