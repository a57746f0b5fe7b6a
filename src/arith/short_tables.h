// The lookup tables of the short operations, shared by their single and list forms so that
// both read the very same tables (and give the same words).
//
// Thread safety: pure functions of their arguments and the calling thread's key context.
#pragma once
#include <cstdint>
#include <vector>

#include "keys/key_context.h"
#include "values/lwe_short.h"

namespace molvar {

using Table = std::vector<std::uint64_t>;

// Table over x = m*a + b of f(a, b), a and b in [0, m), m the message modulus.
template <typename F>
Table bivariate_table(F f) {
  const u64 m = key_context().message_modulus;
  Table t(m * m);
  for (u64 x = 0; x < m * m; ++x) t[x] = f(x / m, x % m);
  return t;
}

// Table over the whole message-and-carry space [0, 16) of f(x).
template <typename F>
Table univariate_table(F f) {
  const KeyContext& ctx = key_context();
  Table t(ctx.message_modulus * ctx.carry_modulus);
  for (u64 x = 0; x < t.size(); ++x) t[x] = f(x);
  return t;
}

// m*a + b: the one input of a two-operand lookup (a scaled by the message modulus).
inline LweShort combine(const LweShort& a, const LweShort& b) {
  return add0(scalar_mul_short(a, key_context().message_modulus), b);
}

// The two halves of a value t in [0, 16): t div m (carry) and t mod m (digit).
inline Table carry_table() {
  const u64 m = key_context().message_modulus;
  return univariate_table([m](u64 x) { return x / m; });
}
inline Table digit_table() {
  const u64 m = key_context().message_modulus;
  return univariate_table([m](u64 x) { return x % m; });
}

// The steps of a comparison of integers through a digit that only one operand has, over
// flag * m + digit (short_ops.h): the borrow of digit - 0 - flag, the borrow of
// 0 - digit - flag, and flag AND [digit = 0].
inline Table borrow_through_minuend_table() {
  return bivariate_table([](u64 b, u64 d) -> u64 { return b == 1 && d == 0; });
}
inline Table borrow_through_subtrahend_table() {
  return bivariate_table([](u64 b, u64 d) -> u64 { return b == 1 || d != 0; });
}
inline Table and_digit_is_zero_table() {
  return bivariate_table([](u64 f, u64 d) -> u64 { return f == 1 && d == 0; });
}

// Bit i of a value in [0, 16): one lookup of (x >> i) & 1 over the whole message-and-carry
// space, so that a digit holding carries reads the same bits as its halving chain did.
inline Table bit_of_table(unsigned i) {
  return univariate_table([i](u64 x) { return (x >> i) & 1; });
}

}  // namespace molvar
