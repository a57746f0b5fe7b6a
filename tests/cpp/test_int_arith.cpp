// Encrypted integer arithmetic checked against plain integer arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <utility>

#include "arith/int_arith.h"
#include "fatal_message.h"
#include "lookup/lookup.h"
#include "scratch_dir.h"

using namespace molvar;

namespace {
// Reads a bare digit vector back as a number by giving it two bits per digit, so a result of any
// digit count is read whole; for example the 5 digits of a product are read as 10 bits, room for
// 143.
std::uint64_t value_of(const Digits& d) { return decrypt_int(LweInt{d, 2 * d.size()}); }
}  // namespace

TEST(IntArith, AddSubEdgeCases) {
  // 255 is the largest 8-bit value, so adding 1 wraps the sum to 0 and sets the carry.
  const LweInt a = encrypt_int(255, 8), one = encrypt_int(1, 8);
  auto [carry, sum] = lwe_add_int(a.v, one.v);
  EXPECT_EQ(decrypt_short(carry), 1u);
  EXPECT_EQ(value_of(sum), 0u);
  // 3 - 5 on 4 bits wraps to 16 + 3 - 5 = 14 and raises the borrow.
  auto [borrow, diff] = lwe_sub_int(encrypt_int(3, 4).v, encrypt_int(5, 4).v);
  EXPECT_EQ(decrypt_short(borrow), 1u);
  EXPECT_EQ(value_of(diff), 14u);
  // Operands with no digits give an empty difference and no borrow.
  auto [b0, d0] = lwe_sub_int(Digits{}, Digits{});
  EXPECT_EQ(decrypt_short(b0), 0u);
  EXPECT_TRUE(d0.empty());
}

TEST(IntArith, AShorterRightOperandCountsAsZeroExtended) {
  // (left, width, right, width): the result has the left operand's width.
  struct Case {
    std::uint32_t a;
    std::size_t wa;
    std::uint32_t b;
    std::size_t wb;
  };
  for (const Case& c : {Case{200, 8, 3, 4}, Case{255, 8, 1, 2}, Case{2, 8, 3, 4}, Case{9, 6, 0, 0}, Case{5, 4, 21, 6}}) {
    SCOPED_TRACE(std::to_string(c.a) + "/" + std::to_string(c.wa) + " " + std::to_string(c.b) + "/" + std::to_string(c.wb));
    const LweInt a = encrypt_int(c.a, c.wa), b = encrypt_int(c.b, c.wb);
    // Only the left width survives, so the expected values are reduced with it: wa = 8 gives 255,
    // wa = 4 gives 15.
    const std::uint32_t mask = (1u << c.wa) - 1;
    const auto [carry, sum] = int_addc(a, b);
    // The right operand is cut to the left width before the carry is taken, so its extra high bits
    // never carry: 255/8 plus 1/2 gives (255 + 1) >> 8 = 1, while 5/4 plus 21/6 gives (5 + 5) >> 4
    // = 0.
    EXPECT_EQ(decrypt_short(carry), (c.a + (c.b & mask)) >> c.wa);
    // For 5/4 plus 21/6 the sum is 26 & 15 = 10, and the result keeps the left operand's width.
    EXPECT_EQ(decrypt_int(sum), (c.a + c.b) & mask);
    EXPECT_EQ(sum.bit_size, c.wa);
    const auto [borrow, difference] = int_subc(a, b);
    // The borrow compares against the cut right operand: 5 against 21 & 15 = 5 gives no borrow.
    EXPECT_EQ(decrypt_short(borrow), c.a < (c.b & mask) ? 1u : 0u);
    // Unsigned wraparound followed by the mask gives the modular difference: 2 - 3 on 8 bits is
    // 255, and 5 - 21 on 4 bits is 0.
    EXPECT_EQ(decrypt_int(difference), (c.a - c.b) & mask);
  }
}

TEST(IntArith, ComparisonsReadValuesWhateverTheWidths) {
  // Around the top of the narrower width (15 on 4 bits against 16 and 15 on 6), values whose
  // low digits agree (5 and 21, 12 and 28), a larger narrower value, and no digits at all.
  struct Case {
    std::uint32_t x;
    std::size_t wx;
    std::uint32_t y;
    std::size_t wy;
  };
  using Compare = LweShort (*)(const Digits&, const Digits&);
  const std::pair<Compare, std::function<bool(std::uint32_t, std::uint32_t)>> ops[] = {
      {lwe_eq_int, std::equal_to<>()}, {lwe_neq_int, std::not_equal_to<>()}, {lwe_lt_int, std::less<>()},
      {lwe_gt_int, std::greater<>()},  {lwe_le_int, std::less_equal<>()},     {lwe_ge_int, std::greater_equal<>()}};
  // Unlike int_subc, the wider operand is not cut here, so 5 on 4 bits against 21 on 6 bits must
  // compare as unequal and less.
  for (const Case& c : {Case{15, 4, 16, 6}, Case{15, 4, 15, 6}, Case{5, 4, 21, 6}, Case{12, 4, 3, 6}, Case{0, 0, 2, 4}}) {
    const LweInt narrow = encrypt_int(c.x, c.wx), wide = encrypt_int(c.y, c.wy);
    // Each case runs in both orders, so every comparison sees the narrower operand on the left and
    // on the right.
    for (bool swapped : {false, true}) {
      const LweInt& a = swapped ? wide : narrow;
      const LweInt& b = swapped ? narrow : wide;
      const std::uint32_t x = swapped ? c.y : c.x, y = swapped ? c.x : c.y;
      for (std::size_t k = 0; k < std::size(ops); ++k)
        EXPECT_EQ(decrypt_short(ops[k].first(a.v, b.v)), ops[k].second(x, y) ? 1u : 0u)
            << x << " vs " << y << ", operation " << k;
    }
  }
}

TEST(IntArith, ComparisonCostsOnlyGrowWithTheExtraDigits) {
  // Equal digit counts d: 2d lookups, as the subtraction and the equality chain always cost;
  // each digit that only one operand has adds one.
  const LweInt a2 = encrypt_int(7, 4), b2 = encrypt_int(9, 4), c4 = encrypt_int(9, 8);
  using Compare = LweShort (*)(const Digits&, const Digits&);
  for (Compare f : {lwe_eq_int, lwe_lt_int, lwe_gt_int}) {
    // 4 bits are 2 digits, so a2 against b2 costs 2 * 2 = 4 lookups; against the 4-digit c4 the
    // two extra digits add 2, giving 6 in either order.
    for (const auto& [a, b, lookups] : {std::tuple{&a2, &b2, 4u}, std::tuple{&a2, &c4, 6u}, std::tuple{&c4, &a2, 6u}}) {
      // The counter is a running total, so only the difference across the call is compared and
      // lookups from earlier tests do not matter.
      const std::uint64_t before = lookup_count();
      f(a->v, b->v);
      EXPECT_EQ(lookup_count() - before, lookups);
    }
  }
}

TEST(IntArith, RandomOperandsAgainstPlainArithmetic) {
  // The fixed seed gives the same operands on every run, and SCOPED_TRACE prints them when a check
  // fails.
  std::mt19937 rng(12345);
  for (std::size_t bits : {4u, 8u}) {
    const std::uint32_t mask = (1u << bits) - 1;
    for (int round = 0; round < 2; ++round) {
      // Masking keeps each draw inside the width, for example 0 to 15 for 4 bits.
      const std::uint32_t x = rng() & mask, y = rng() & mask;
      const LweInt a = encrypt_int(x, bits), b = encrypt_int(y, bits);
      SCOPED_TRACE(std::to_string(x) + " " + std::to_string(y) + " bits " + std::to_string(bits));
      EXPECT_EQ(value_of(lwe_add_int(a.v, b.v).second), (x + y) & mask);
      // x - y wraps in 32 bits, and the mask reduces it modulo 2 to the power of bits.
      EXPECT_EQ(value_of(lwe_sub_int(a.v, b.v).second), (x - y) & mask);
      EXPECT_EQ(decrypt_short(lwe_lt_int(a.v, b.v)), x < y ? 1u : 0u);
      EXPECT_EQ(decrypt_short(lwe_ge_int(a.v, b.v)), x >= y ? 1u : 0u);
      EXPECT_EQ(decrypt_short(lwe_eq_int(a.v, b.v)), x == y ? 1u : 0u);
      EXPECT_EQ(decrypt_short(lwe_eq_int(a.v, a.v)), 1u);
      EXPECT_EQ(value_of(lwe_xor_int(a.v, b.v)), x ^ y);
      if (bits == 4) {
        // The product is compared unmasked, so the result must carry the full double-width value,
        // up to 225 for 4 bits.
        EXPECT_EQ(value_of(lwe_mul_int(a.v, b.v)), x * y);
      }
      // s runs from 0 to bits - 1; shifts by the whole width are covered in SpecialCases.
      const std::size_t s = rng() % bits;
      EXPECT_EQ(decrypt_int(lshift(a, s)), (x << s) & mask) << "lshift " << s;
      EXPECT_EQ(decrypt_int(rshift(a, s)), x >> s) << "rshift " << s;
      // k runs from 1 to bits; k = 0 is covered in SpecialCases.
      const std::size_t k = 1 + rng() % bits;
      EXPECT_EQ(decrypt_int(mod_pow2(a, k)), x & ((1u << k) - 1)) << "mod_pow2 " << k;
    }
  }
}

TEST(IntArith, SpecialCases) {
  // 13 * 11 = 143 needs 8 bits; the two 2-digit operands give 5 digits, read as 10 bits.
  EXPECT_EQ(value_of(lwe_mul_int(encrypt_int(13, 4).v, encrypt_int(11, 4).v)), 143u);
  EXPECT_EQ(lwe_mul_int(encrypt_int(13, 4).v, encrypt_int(11, 4).v).size(), 5u);
  // A product with an empty operand still has one digit.
  EXPECT_EQ(lwe_mul_int(encrypt_int(13, 4).v, Digits{}).size(), 1u);
  // 4 bits and 6 bits are 2 and 3 digits, and lwe_xor_int stops with a fatal error naming both
  // lengths.
  EXPECT_EQ(fatal_message([] { lwe_xor_int(encrypt_int(1, 4).v, encrypt_int(1, 6).v); }),
            "lwe_xor_int: length mismatch 2 3");
  EXPECT_EQ(value_of(lwe_mod_int(encrypt_int(13, 4).v, encrypt_int(5, 4).v)), 0u);
  // Keeping the low 3 bits of 255 gives 7, stored in ceil(3 / 2) = 2 digits with bit_size 3.
  const LweInt m = mod_pow2(encrypt_int(255, 8), 3);
  EXPECT_EQ(m.bit_size, 3u);
  EXPECT_EQ(m.v.size(), 2u);
  EXPECT_EQ(decrypt_int(m), 7u);
  // k = 0 keeps no bits and therefore no digits.
  EXPECT_TRUE(mod_pow2(encrypt_int(255, 8), 0).v.empty());
  // 200 << 2 = 800, and 800 & 255 = 32: bits shifted past the width are dropped.
  EXPECT_EQ(decrypt_int(lshift(encrypt_int(200, 8), 2)), 32u);
  EXPECT_EQ(decrypt_int(rshift(encrypt_int(200, 8), 1)), 100u);
  // Shifting by the width or more clears every bit, in both directions.
  for (std::size_t s : {8u, 10u}) {
    EXPECT_EQ(decrypt_int(rshift(encrypt_int(200, 8), s)), 0u);
    EXPECT_EQ(decrypt_int(lshift(encrypt_int(200, 8), s)), 0u);
  }
}
