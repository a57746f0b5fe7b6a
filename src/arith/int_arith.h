// Arithmetic on encrypted integers (two bits per digit, least significant digit first).
#pragma once
#include <cstddef>
#include <utility>
#include <vector>

#include "values/lwe_int.h"

namespace molvar {

using Digits = std::vector<LweShort>;

// (final carry, len(a) sum digits). A b shorter than a counts as zero-extended; digits of b
// beyond len(a) are not read, so the sum wraps modulo 4^len(a).
std::pair<LweShort, Digits> lwe_add_int(const Digits& a, const Digits& b);
// (final borrow, len(a) difference digits), b read as for lwe_add_int; the borrow is 1
// exactly when a < (b mod 4^len(a)).
std::pair<LweShort, Digits> lwe_sub_int(const Digits& a, const Digits& b);
// x + y * 4^s, max(len(x), len(y) + s) + 1 digits.
Digits lwe_add_int_shift(const Digits& x, const Digits& y, std::size_t s);

// Comparisons of the two values as integers, whatever their digit counts: the shorter
// operand counts as zero-extended (no digits is the value 0). With equal digit counts d,
// eq and neq cost 2d lookups, lt and ge (a - b), gt and le (b - a) run the full subtractor
// over the d digits (2d lookups); each digit that only the longer operand has adds one.
LweShort lwe_eq_int(const Digits& a, const Digits& b);
LweShort lwe_neq_int(const Digits& a, const Digits& b);
LweShort lwe_lt_int(const Digits& a, const Digits& b);
LweShort lwe_gt_int(const Digits& a, const Digits& b);
LweShort lwe_ge_int(const Digits& a, const Digits& b);
LweShort lwe_le_int(const Digits& a, const Digits& b);
Digits lwe_xor_int(const Digits& a, const Digits& b);
// a[0] mod b[0] in the lowest digit, zeros above.
Digits lwe_mod_int(const Digits& a, const Digits& b);
// Schoolbook product: len(a) + len(b) + 1 digits (one zero digit when b is empty).
Digits lwe_mul_int(const Digits& a, const Digits& b);

// Whole integers: the digit operations above with the width of their result. A sum,
// difference, exclusive or or remainder keeps the width of the left operand (a final carry
// or borrow is dropped, or returned first by the *c forms).
LweInt int_add(const LweInt& a, const LweInt& b);
LweInt int_sub(const LweInt& a, const LweInt& b);
std::pair<LweShort, LweInt> int_addc(const LweInt& a, const LweInt& b);
std::pair<LweShort, LweInt> int_subc(const LweInt& a, const LweInt& b);
LweInt int_xor(const LweInt& a, const LweInt& b);
LweInt int_mod(const LweInt& a, const LweInt& b);
// The product of lwe_mul_int, of width product_bit_size(a.bit_size, b.bit_size).
LweInt int_mul(const LweInt& a, const LweInt& b);

// The width of a product: both widths plus the two bits of the extra top digit of
// lwe_mul_int. When each width is twice its digit count and b has digits, it is exactly
// the width of the product's len(a) + len(b) + 1 digits. A sum beyond the machine word is
// a fatal error.
std::size_t product_bit_size(std::size_t a_bits, std::size_t b_bits);

// a mod 2^k: the first ceil(k / 2) digits (fatal error when a has fewer), the top one
// reduced to its low bit when k is odd. Any k, 2^64 - 1 included.
LweInt mod_pow2(const LweInt& a, std::size_t k);
LweInt lshift(const LweInt& a, std::size_t s);
LweInt rshift(const LweInt& a, std::size_t s);

}  // namespace molvar
