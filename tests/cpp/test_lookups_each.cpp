// The list forms of the arithmetic (one batch of lookups for many independent ones) against
// the single operations they replace, on pools of one and two threads: word for word where
// the operation is deterministic, value for value where it draws fresh constants.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "arith/int_arith.h"
#include "arith/int_arith_each.h"
#include "arith/int_bits.h"
#include "arith/selection.h"
#include "arith/short_ops.h"
#include "arith/short_ops_each.h"
#include "fatal_message.h"
#include "keys/key_context.h"
#include "lookup/lookup.h"
#include "scratch_dir.h"
#include "values/lwe_int.h"

using namespace molvar;

namespace {

// Each value becomes its own short ciphertext, in order, so element i encrypts values[i].
Shorts encrypt_all(const std::vector<std::uint32_t>& values) {
  Shorts out;
  for (std::uint32_t v : values) out.push_back(encrypt_short(v));
  return out;
}

// Pairs (a, b) over the clean digits that give different results for every operation.
const std::vector<std::uint32_t> kA = {0, 1, 2, 3, 3}, kB = {3, 1, 3, 2, 0};

// One operation under test: its list opcode, the single function the list must match element by
// element, and the thread cap for the list call.
struct ShortOpCase {
  const char* name;
  ShortOp op;
  LweShort (*single)(const LweShort&, const LweShort&);
  bool deterministic;  // no fresh constants: the words themselves must agree
  std::size_t pool;
};

class ShortOpEach : public ::testing::TestWithParam<ShortOpCase> {};

// Element i of the list result must decrypt like the single operation on (a[i], b[i]). Cases
// marked deterministic must also match it word for word.
TEST_P(ShortOpEach, EqualsTheSingleOperationPerElement) {
  const ShortOpCase c = GetParam();
  const Shorts a = encrypt_all(kA), b = encrypt_all(kB);
  Shorts listed;
  {
    // The cap lasts only for this block; the reference single operations below run without it.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, c.pool);
    listed = short_op_each(c.op, a, b, c.name);
  }
  ASSERT_EQ(listed.size(), a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const LweShort single = c.single(a[i], b[i]);
    // Operations that draw fresh constants give different words on each call even when the value
    // is right, so only their decryptions are compared.
    if (c.deterministic) EXPECT_EQ(listed[i].data, single.data) << "element " << i;
    EXPECT_EQ(decrypt_short(listed[i]), decrypt_short(single)) << "element " << i;
  }
}

// Copies a case with another thread cap and keeps its name; the two instantiation prefixes keep
// the test names apart.
ShortOpCase with_pool(ShortOpCase c, std::size_t pool) {
  c.pool = pool;
  return c;
}

// The indices used below are 0 for add, 2 for lt and 9 for xor.
const std::vector<ShortOpCase> kOps = {
    {"add", ShortOp::Add, short_add, true, 2}, {"sub", ShortOp::Sub, short_sub, false, 2},
    {"lt", ShortOp::Lt, short_lt, false, 2},   {"gt", ShortOp::Gt, short_gt, false, 2},
    {"ge", ShortOp::Ge, short_ge, false, 2},   {"le", ShortOp::Le, short_le, false, 2},
    {"mul", ShortOp::Mul, short_mul, true, 2}, {"and", ShortOp::And, short_and, true, 2},
    {"or", ShortOp::Or, short_or, true, 2},    {"xor", ShortOp::Xor, short_xor, true, 2},
    {"eq", ShortOp::Eq, short_eq, true, 2},    {"neq", ShortOp::Neq, short_neq, true, 2},
    {"mod", ShortOp::Mod, short_mod, true, 2}};

INSTANTIATE_TEST_SUITE_P(EveryOperationOnTwoThreads, ShortOpEach, ::testing::ValuesIn(kOps),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(SomeOnOneThread, ShortOpEach,
                         ::testing::Values(with_pool(kOps[0], 1), with_pool(kOps[2], 1), with_pool(kOps[9], 1)),
                         [](const auto& info) { return std::string(info.param.name); });

// The left list has three elements and the right list only two, so element 2 has no partner. The
// error must come before any element is looked up.
TEST(ShortOpEachErrors, AShorterRightListIsRefusedBeforeAnyLookup) {
  const Shorts a = encrypt_all({1, 2, 3}), b = encrypt_all({1, 2});
  const std::uint64_t before = lookup_count();
  EXPECT_EQ(fatal_message([&] { short_op_each(ShortOp::Xor, a, b, "PyLweShortArray.xor"); }),
            "PyLweShortArray.xor: index out of range: index 2 >= length 2");
  EXPECT_EQ(lookup_count(), before);
  // Surplus elements of the right list are ignored; an empty left list makes no lookup.
  EXPECT_EQ(short_op_each(ShortOp::And, b, a, "and").size(), 2u);
  EXPECT_TRUE(short_op_each(ShortOp::Add, Shorts{}, a, "add").empty());
  EXPECT_EQ(lookup_count(), before + 2);
}

TEST(ShortOpEach, LowBitOfEveryElementIsTheSingleLowBit) {
  // 17 has its padding bit set: the negated entry (31) comes out, as for the single lookup.
  const Shorts x = encrypt_all({0, 1, 6, 15, 17});
  // Compared word for word against short_low_bit, so both sides must use the same table and no
  // fresh constants.
  const Shorts listed = short_low_bit_each(x, "get0");
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(listed[i].data, short_low_bit(x[i]).data) << i;
  EXPECT_EQ(decrypt_short(listed[4]), 31u);
}

// The bit decomposition of one digit as the chain of a low-bit table and a halving table
// did it: bit, halve, bit.
std::vector<LweShort> chained_digit_bits(const LweShort& digit) {
  // Two 16-entry tables over the clean digit values: low keeps bit 0, and half drops it. Bit 1 is
  // low(half(digit)); for example, digit 6 halves to 3, whose low bit is 1.
  std::vector<std::uint64_t> low(16), half(16);
  for (std::uint64_t y = 0; y < 16; ++y) {
    low[y] = y & 1;
    half[y] = y >> 1;
  }
  return {table_lookup(digit, low), table_lookup(table_lookup(digit, half), low)};
}

// Every digit value 0..31 is pushed through int_to_bits on two threads. Bit 0 must be the chain's
// very words, and bit 1 must match the chain by value.
TEST(DirectBits, ToBitReadsWhatTheHalvingChainReadForEveryDigitValue) {
  // Every value a digit can hold, the carry and padding bits included, as one integer.
  std::vector<std::uint32_t> values;
  for (std::uint32_t y = 0; y < 32; ++y) values.push_back(y);
  // Thirty-two digits with bit_size 64, two bits per digit, so int_to_bits returns 64 bits: digit
  // y gives bits 2y and 2y + 1.
  const LweInt x{encrypt_all(values), 2 * values.size()};
  std::vector<LweShort> direct;
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 2);
    direct = int_to_bits(x);
  }
  ASSERT_EQ(direct.size(), 64u);
  for (std::uint32_t y = 0; y < 32; ++y) {
    const std::vector<LweShort> chain = chained_digit_bits(x.v[y]);
    EXPECT_EQ(direct[2 * y].data, chain[0].data) << "bit 0 of " << y;  // the same table
    EXPECT_EQ(decrypt_short(direct[2 * y + 1]), decrypt_short(chain[1])) << "bit 1 of " << y;
    // Plain expected bits are checked only for the clean values 0..15; for 16..31 the test asks
    // only for agreement with the chain.
    if (y < 16) EXPECT_EQ(decrypt_short(direct[2 * y + 1]), (y >> 1) & 1) << "bit 1 of " << y;
  }
}

// Sixteen values with four bits each (bit_size 64) give 64 bits, and bit 4y + t must be bit t of
// y. For example, y = 6 gives 0, 1, 1, 0.
TEST(DirectBits, PackedToBitReadsTheTopBitOfEveryPackedValue) {
  std::vector<std::uint32_t> values;
  for (std::uint32_t y = 0; y < 16; ++y) values.push_back(y);
  const LwePacked x{encrypt_all(values), 4 * values.size(), {}};
  const std::vector<LweShort> bits = packed_to_bits(x);
  ASSERT_EQ(bits.size(), 64u);
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t t = 0; t < 4; ++t) EXPECT_EQ(decrypt_short(bits[4 * y + t]), (y >> t) & 1) << y << " bit " << t;
}

// Plane b holds bit b of every element. Inside an element's bit_size the plane must equal
// packed_geti word for word. Past it, as for bits 2..7 of the 2-bit element 1, it must decrypt to
// 0.
TEST(DirectBits, BitPlanesAndBitsOfAListAreTheSingleBitAccesses) {
  const std::vector<LwePacked> xs = {encrypt_packed(0xB5, 8), encrypt_packed(0x3, 2), encrypt_packed(0x9E, 8)};
  const std::vector<std::vector<LweShort>> planes = packed_bit_planes(xs, 8, "to_bit");
  ASSERT_EQ(planes.size(), 8u);
  for (std::size_t b = 0; b < 8; ++b)
    for (std::size_t e = 0; e < xs.size(); ++e) {
      if (b < xs[e].bit_size)
        EXPECT_EQ(planes[b][e].data, packed_geti(xs[e], b).data) << "plane " << b << " element " << e;
      else
        EXPECT_EQ(decrypt_short(planes[b][e]), 0u);
    }
  // Bit 7 of the two 8-bit elements matches the single access. Asking bit 7 of the 2-bit element
  // fails with packed_geti's own message, and no lookup runs for any element.
  const std::vector<LweShort> bit7 = packed_geti_each({xs[0], xs[2]}, 7);
  EXPECT_EQ(bit7[1].data, packed_geti(xs[2], 7).data);
  const std::uint64_t before = lookup_count();
  EXPECT_EQ(fatal_message([&] { packed_geti_each(xs, 7); }), "LwePacked::geti: i 7\n");
  EXPECT_EQ(lookup_count(), before);
}

// The product as the rows and shifted additions one after the other.
Digits sequential_product(const Digits& a, const Digits& b) {
  // Reference schoolbook product starting from one zero digit. For each digit b[j], every a[k]
  // times b[j] splits into hi and lo. The full adder's d goes into the row, and its c is added to
  // hi to form the next carry. The row ends with the last carry and is added into acc shifted by j
  // digits.
  Digits acc{zero_ciphertext()};
  for (std::size_t j = 0; j < b.size(); ++j) {
    Digits row;
    LweShort carry = zero_ciphertext();
    for (std::size_t k = 0; k < a.size(); ++k) {
      auto [hi, lo] = short_mulc(a[k], b[j]);
      auto [c, d] = full_adder(lo, carry, zero_ciphertext());
      row.push_back(std::move(d));
      carry = add0(hi, c);
    }
    row.push_back(std::move(carry));
    acc = lwe_add_int_shift(acc, row, j);
  }
  return acc;
}

// Operand values, their bit widths (two bits per digit, as decrypt_int is told below), and the
// thread cap.
struct ProductCase {
  std::uint32_t a;
  std::size_t a_bits;
  std::uint32_t b;
  std::size_t b_bits;
  std::size_t pool;
};

class BatchedProduct : public ::testing::TestWithParam<ProductCase> {};

// The batched product must give the very words of the sequential schoolbook and decrypt to a * b;
// for example, 13 * 11 = 143.
TEST_P(BatchedProduct, EqualsTheSequentialSchoolbookWordForWord) {
  const ProductCase c = GetParam();
  const LweInt a = encrypt_int(c.a, c.a_bits), b = encrypt_int(c.b, c.b_bits);
  Digits batched;
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, c.pool);
    batched = lwe_mul_int(a.v, b.v);
  }
  // Run after the capped block, so the reference is computed on the default pool.
  const Digits sequential = sequential_product(a.v, b.v);
  ASSERT_EQ(batched.size(), sequential.size());
  for (std::size_t i = 0; i < batched.size(); ++i) EXPECT_EQ(batched[i].data, sequential[i].data) << "digit " << i;
  EXPECT_EQ(decrypt_int(LweInt{batched, 2 * batched.size()}), std::uint64_t{c.a} * c.b);
}

// Rows longer and shorter than the sum they are added to, a one-digit factor, and none.
INSTANTIATE_TEST_SUITE_P(Shapes, BatchedProduct,
                         ::testing::Values(ProductCase{13, 4, 11, 4, 2}, ProductCase{3, 2, 45, 6, 2},
                                           ProductCase{57, 6, 3, 2, 1}, ProductCase{7, 4, 0, 0, 2}));

// Each digit of the list XOR must be the single short_xor of the matching digits, word for word.
TEST(BatchedXor, DigitsAreTheSingleXors) {
  const LweInt a = encrypt_int(0xC6, 8), b = encrypt_int(0x5A, 8);
  const Digits x = lwe_xor_int(a.v, b.v);
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(x[i].data, short_xor(a.v[i], b.v[i]).data) << i;
}

// Element-wise integer operations: pairs of mixed widths, equal low digits with the longer
// operand on either side, a carry out of the top digit, equal values and an empty operand.
struct IntPair {
  std::uint32_t a;
  std::size_t a_bits;
  std::uint32_t b;
  std::size_t b_bits;
};
// Example: {14, 4, 3, 2} sums to 17, which needs a fifth bit beyond the wider operand, the carry
// out of the top digit. A width of 0 gives the empty operand.
const std::vector<IntPair> kIntPairs = {{5, 4, 21, 6}, {37, 6, 5, 4}, {9, 4, 9, 4},  {14, 4, 3, 2},
                                        {0, 2, 16, 6}, {2, 2, 0, 0},  {48, 6, 0, 2}, {0, 0, 3, 2}};

// Like ShortOpCase, but over lists of LweInt; list and single are function pointers with matching
// shapes.
struct IntListCase {
  const char* name;
  Ints (*list)(const Ints&, const Ints&);
  LweInt (*single)(const LweInt&, const LweInt&);
  bool deterministic;  // no fresh constants: the words themselves must agree
  std::size_t pool;
};

// A comparison's bit as a one-digit value, so that every case compares lists of LweInt.
template <IntCompare Op>
Ints compare_each(const Ints& a, const Ints& b) {
  Ints out;
  // Each comparison bit is wrapped as an LweInt of one digit with bit_size 1, the same shape
  // compare_one builds, so digit counts and sizes can be compared.
  for (LweShort& f : int_compare_each(Op, a, b, "compare")) out.push_back({{std::move(f)}, 1});
  return out;
}
// Adapts a single digit-vector comparison to the LweInt signature used by the cases.
template <LweShort (*Compare)(const Digits&, const Digits&)>
LweInt compare_one(const LweInt& a, const LweInt& b) {
  return {{Compare(a.v, b.v)}, 1};
}

class IntListOps : public ::testing::TestWithParam<IntListCase> {};

// Besides per-digit agreement, each element must have the same bit_size and digit count. The whole
// list must also spend exactly as many lookups as the single operations run one after another.
TEST_P(IntListOps, EqualTheSingleOperationPerElement) {
  const IntListCase c = GetParam();
  Ints a, b;
  for (const IntPair& p : kIntPairs) {
    a.push_back(encrypt_int(p.a, p.a_bits));
    b.push_back(encrypt_int(p.b, p.b_bits));
  }
  const std::uint64_t before = lookup_count();
  Ints listed;
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, c.pool);
    listed = c.list(a, b);
  }
  // Taken before the singles run, since they increment the same counter.
  const std::uint64_t list_lookups = lookup_count() - before;
  ASSERT_EQ(listed.size(), a.size());
  std::uint64_t single_lookups = 0;
  for (std::size_t e = 0; e < a.size(); ++e) {
    const std::uint64_t start = lookup_count();
    const LweInt single = c.single(a[e], b[e]);
    single_lookups += lookup_count() - start;
    EXPECT_EQ(listed[e].bit_size, single.bit_size) << "element " << e;
    ASSERT_EQ(listed[e].v.size(), single.v.size()) << "element " << e;
    for (std::size_t i = 0; i < single.v.size(); ++i) {
      if (c.deterministic) EXPECT_EQ(listed[e].v[i].data, single.v[i].data) << "element " << e << " digit " << i;
      EXPECT_EQ(decrypt_short(listed[e].v[i]), decrypt_short(single.v[i])) << "element " << e << " digit " << i;
    }
  }
  EXPECT_EQ(list_lookups, single_lookups);
}

IntListCase int_list_on(IntListCase c, std::size_t pool) {
  c.pool = pool;
  return c;
}

// Add and sub are wrapped in captureless lambdas to drop the name argument; such lambdas convert
// to the list function pointer.
const std::vector<IntListCase> kIntListOps = {
    {"add", [](const Ints& a, const Ints& b) { return int_add_each(a, b, "add"); }, int_add, true, 2},
    {"sub", [](const Ints& a, const Ints& b) { return int_sub_each(a, b, "sub"); }, int_sub, false, 2},
    {"eq", compare_each<IntCompare::Eq>, compare_one<lwe_eq_int>, true, 2},
    {"neq", compare_each<IntCompare::Neq>, compare_one<lwe_neq_int>, true, 2},
    {"lt", compare_each<IntCompare::Lt>, compare_one<lwe_lt_int>, false, 2},
    {"le", compare_each<IntCompare::Le>, compare_one<lwe_le_int>, false, 2},
    {"gt", compare_each<IntCompare::Gt>, compare_one<lwe_gt_int>, false, 2},
    {"ge", compare_each<IntCompare::Ge>, compare_one<lwe_ge_int>, false, 2}};

INSTANTIATE_TEST_SUITE_P(EveryOperationOnTwoThreads, IntListOps, ::testing::ValuesIn(kIntListOps),
                         [](const auto& info) { return std::string(info.param.name); });
// Indices 0, 2 and 6 are add, eq and gt.
INSTANTIATE_TEST_SUITE_P(SomeOnOneThread, IntListOps,
                         ::testing::Values(int_list_on(kIntListOps[0], 1), int_list_on(kIntListOps[2], 1),
                                           int_list_on(kIntListOps[6], 1)),
                         [](const auto& info) { return std::string(info.param.name); });

// a has two elements and b one, so index 1 is refused by both add and compare with no lookup.
// Empty left lists return empty and spend nothing.
TEST(IntListOpsErrors, AShorterRightListIsRefusedBeforeAnyLookup) {
  const Ints a = {encrypt_int(1, 4), encrypt_int(2, 4)}, b = {encrypt_int(3, 4)};
  const std::uint64_t before = lookup_count();
  EXPECT_EQ(fatal_message([&] { int_add_each(a, b, "PyLweIntArray.add"); }),
            "PyLweIntArray.add: index out of range: index 1 >= length 1");
  EXPECT_EQ(fatal_message([&] { int_compare_each(IntCompare::Gt, a, b, "PyLweIntArray.gt"); }),
            "PyLweIntArray.gt: index out of range: index 1 >= length 1");
  EXPECT_EQ(lookup_count(), before);
  EXPECT_TRUE(int_sub_each(Ints{}, a, "sub").empty());
  EXPECT_TRUE(int_compare_each(IntCompare::Eq, Ints{}, a, "eq").empty());
  EXPECT_EQ(lookup_count(), before);
}

class SwapColumn : public ::testing::TestWithParam<std::size_t> {};

// Three switches drive the pairs (0,1), (2,3) and (4,5). cmux_packed_pairs changes v in place,
// while single applies swap_packed_elements pair by pair; each digit must match word for word.
// Switches 1, 0, 1 swap the first and last pairs.
TEST_P(SwapColumn, PackedPairsAreTheSingleSwaps) {
  const Shorts c = encrypt_all({1, 0, 1});
  std::vector<LwePacked> v = {encrypt_packed(0xAB, 8), encrypt_packed(0x12, 8), encrypt_packed(7, 8),
                              encrypt_packed(200, 8), encrypt_packed(3, 4),    encrypt_packed(0x9C, 8)};
  std::vector<LwePacked> single = v;
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, GetParam());
    cmux_packed_pairs(c, v, "apply_network");
  }
  for (std::size_t k = 0; k < 3; ++k) swap_packed_elements(c[k], single, 2 * k, 2 * k + 1);
  // Slot 4 keeps bit_size 4, so the 0x9C moved into it reads as its low four bits, 0xC. Slot 5
  // takes the 3.
  const std::vector<std::uint64_t> want = {0x12, 0xAB, 7, 200, 0xC, 3};  // the last pair keeps bit_size 4
  for (std::size_t i = 0; i < v.size(); ++i) {
    ASSERT_EQ(v[i].v.size(), single[i].v.size()) << i;
    EXPECT_EQ(v[i].bit_size, single[i].bit_size) << i;
    for (std::size_t t = 0; t < v[i].v.size(); ++t) EXPECT_EQ(v[i].v[t].data, single[i].v[t].data) << i << "." << t;
    EXPECT_EQ(decrypt_packed(v[i]), want[i]) << i;
  }
  // Both switches are 1, so each pair of bits trades places: {1, 0} becomes {0, 1}, and {0, 1}
  // becomes {1, 0}.
  const Shorts bits = encrypt_all({1, 0, 0, 1});
  const Shorts swapped = conditional_swap_pairs(encrypt_all({1, 1}), bits, "construct");
  EXPECT_EQ(decrypt_short(swapped[0]), 0u);
  EXPECT_EQ(decrypt_short(swapped[1]), 1u);
  EXPECT_EQ(decrypt_short(swapped[2]), 1u);
  EXPECT_EQ(decrypt_short(swapped[3]), 0u);
}

INSTANTIATE_TEST_SUITE_P(Pools, SwapColumn, ::testing::Values(1, 2));

// Four wires need two switches, so one switch is refused. With two switches, wire 1 (4 bits) is
// narrower than wire 0 (8 bits), and cmux_packed refuses it. Neither call spends a lookup or
// changes v.
TEST(SwapColumnErrors, TooFewSwitchesOrAShortPartnerAreRefusedBeforeAnyLookup) {
  std::vector<LwePacked> v = {encrypt_packed(1, 8), encrypt_packed(2, 4), encrypt_packed(3, 8), encrypt_packed(4, 8)};
  const std::vector<LwePacked> kept = v;
  const std::uint64_t before = lookup_count();
  EXPECT_EQ(fatal_message([&] { cmux_packed_pairs(encrypt_all({1}), v, "apply_network"); }),
            "apply_network: index out of range: column of 1 switches for 4 wires");
  // The second element of the first pair is narrower than the first (cmux_packed's own error).
  EXPECT_EQ(fatal_message([&] { cmux_packed_pairs(encrypt_all({1, 0}), v, "apply_network"); }),
            "cmux_packed: index out of range: 1 >= 1");
  EXPECT_EQ(lookup_count(), before);
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].v[0].data, kept[i].v[0].data);
}

}  // namespace
