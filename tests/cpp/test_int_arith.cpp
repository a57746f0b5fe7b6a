// Encrypted integer arithmetic checked against plain integer arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "arith/int_arith.h"
#include "fatal_message.h"
#include "scratch_dir.h"

using namespace molvar;

namespace {
std::uint64_t value_of(const Digits& d) { return decrypt_int(LweInt{d, 2 * d.size()}); }
}  // namespace

TEST(IntArith, AddSubEdgeCases) {
  const LweInt a = encrypt_int(255, 8), one = encrypt_int(1, 8);
  auto [carry, sum] = lwe_add_int(a.v, one.v);
  EXPECT_EQ(decrypt_short(carry), 1u);
  EXPECT_EQ(value_of(sum), 0u);
  auto [borrow, diff] = lwe_sub_int(encrypt_int(3, 4).v, encrypt_int(5, 4).v);
  EXPECT_EQ(decrypt_short(borrow), 1u);
  EXPECT_EQ(value_of(diff), 14u);
  auto [b0, d0] = lwe_sub_int(Digits{}, Digits{});
  EXPECT_EQ(decrypt_short(b0), 0u);
  EXPECT_TRUE(d0.empty());
  EXPECT_EQ(fatal_message([&] { lwe_add_int(a.v, encrypt_int(1, 4).v); }),
            "lwe_add_int: index out of range: 2 >= 2");
}

TEST(IntArith, RandomOperandsAgainstPlainArithmetic) {
  std::mt19937 rng(12345);
  for (std::size_t bits : {4u, 8u}) {
    const std::uint32_t mask = (1u << bits) - 1;
    for (int round = 0; round < 2; ++round) {
      const std::uint32_t x = rng() & mask, y = rng() & mask;
      const LweInt a = encrypt_int(x, bits), b = encrypt_int(y, bits);
      SCOPED_TRACE(std::to_string(x) + " " + std::to_string(y) + " bits " + std::to_string(bits));
      EXPECT_EQ(value_of(lwe_add_int(a.v, b.v).second), (x + y) & mask);
      EXPECT_EQ(value_of(lwe_sub_int(a.v, b.v).second), (x - y) & mask);
      EXPECT_EQ(decrypt_short(lwe_lt_int(a.v, b.v)), x < y ? 1u : 0u);
      EXPECT_EQ(decrypt_short(lwe_ge_int(a.v, b.v)), x >= y ? 1u : 0u);
      EXPECT_EQ(decrypt_short(lwe_eq_int(a.v, b.v)), x == y ? 1u : 0u);
      EXPECT_EQ(decrypt_short(lwe_eq_int(a.v, a.v)), 1u);
      EXPECT_EQ(value_of(lwe_xor_int(a.v, b.v)), x ^ y);
      if (bits == 4) {
        EXPECT_EQ(value_of(lwe_mul_int(a.v, b.v)), x * y);
      }
      const std::size_t s = rng() % bits;
      EXPECT_EQ(decrypt_int(lshift(a, s)), (x << s) & mask) << "lshift " << s;
      EXPECT_EQ(decrypt_int(rshift(a, s)), x >> s) << "rshift " << s;
      const std::size_t k = 1 + rng() % bits;
      EXPECT_EQ(decrypt_int(mod_pow2(a, k)), x & ((1u << k) - 1)) << "mod_pow2 " << k;
    }
  }
}

TEST(IntArith, SpecialCases) {
  EXPECT_EQ(value_of(lwe_mul_int(encrypt_int(13, 4).v, encrypt_int(11, 4).v)), 143u);
  EXPECT_EQ(lwe_mul_int(encrypt_int(13, 4).v, encrypt_int(11, 4).v).size(), 5u);
  EXPECT_EQ(lwe_mul_int(encrypt_int(13, 4).v, Digits{}).size(), 1u);
  EXPECT_EQ(decrypt_short(lwe_eq_int(encrypt_int(5, 4).v, encrypt_int(21, 6).v)), 1u);
  EXPECT_EQ(decrypt_short(lwe_lt_int(encrypt_int(5, 4).v, encrypt_int(17, 6).v)), 0u);
  EXPECT_EQ(fatal_message([] { lwe_xor_int(encrypt_int(1, 4).v, encrypt_int(1, 6).v); }),
            "lwe_xor_int: length mismatch 2 3");
  EXPECT_EQ(value_of(lwe_mod_int(encrypt_int(13, 4).v, encrypt_int(5, 4).v)), 0u);
  const LweInt m = mod_pow2(encrypt_int(255, 8), 3);
  EXPECT_EQ(m.bit_size, 3u);
  EXPECT_EQ(m.v.size(), 2u);
  EXPECT_EQ(decrypt_int(m), 7u);
  EXPECT_TRUE(mod_pow2(encrypt_int(255, 8), 0).v.empty());
  EXPECT_EQ(decrypt_int(lshift(encrypt_int(200, 8), 2)), 32u);
  EXPECT_EQ(decrypt_int(rshift(encrypt_int(200, 8), 1)), 100u);
  for (std::size_t s : {8u, 10u}) {
    EXPECT_EQ(decrypt_int(rshift(encrypt_int(200, 8), s)), 0u);
    EXPECT_EQ(decrypt_int(lshift(encrypt_int(200, 8), s)), 0u);
  }
}
