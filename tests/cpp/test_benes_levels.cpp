// One level of the network algorithms in pieces: the first step of a partition level
// computed piece by piece (fold, offsets, split) against the whole level, the last step,
// the application pieces, the flat-form join and split, the bits of a sort pass's piece,
// and the public constants (trivial encryptions compute like fresh ones).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "arith/short_ops.h"
#include "benes/benes_apply.h"
#include "benes/benes_construct.h"
#include "benes/benes_levels.h"
#include "benes_plain.h"
#include "fatal_message.h"
#include "keys/key_context.h"
#include "scratch_dir.h"
#include "values/lwe_int.h"

using namespace molvar;
using namespace benes_plain;

namespace {
std::vector<LwePacked> enc_packed(const std::vector<std::uint32_t>& x, std::size_t bit_size) {
  std::vector<LwePacked> out;
  for (std::uint32_t v : x) out.push_back(encrypt_packed(v, bit_size));
  return out;
}

std::vector<std::uint64_t> dec_packed(const std::vector<LwePacked>& x) {
  std::vector<std::uint64_t> out;
  for (const auto& p : x) out.push_back(decrypt_packed(p));
  return out;
}

template <class T>
std::vector<T> cut(const std::vector<T>& x, std::size_t begin, std::size_t end) {
  return std::vector<T>(x.begin() + begin, x.begin() + end);
}

template <class T>
void append(std::vector<T>& out, const std::vector<T>& more) {
  out.insert(out.end(), more.begin(), more.end());
}
}  // namespace

// The first step of a level on 16 wires, in pieces of each size, gives the switches, the
// halves and the running value a of the whole level (which takes the sequential chain
// below 32 wires, so the two ways share no intermediate value).
class FirstStepInPieces : public testing::TestWithParam<std::size_t> {};

TEST_P(FirstStepInPieces, EqualsTheWholeLevel) {
  const std::vector<int> x = {1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0};
  const std::vector<LweShort> bits = enc_bits(x);
  const FirstColumn whole = first_column(bits, encrypt_short(0), encrypt_short(1));
  const Halves<LweShort> whole_halves = split_bits(whole.switches, bits, "test");

  const std::size_t piece = GetParam();
  std::vector<std::vector<LweShort>> folded;
  std::vector<LweShort> lasts;
  for (std::size_t b = 0; b < x.size(); b += piece) {
    folded.push_back(fold_piece(cut(bits, b, b + piece), b == 0));
    if (b + piece < x.size()) lasts.push_back(folded.back().back());
  }
  const std::vector<LweShort> offsets = offsets_piece(lasts);
  ASSERT_EQ(offsets.size(), folded.size());
  std::vector<LweShort> switches, upper, lower;
  LweShort a;
  for (std::size_t p = 0; p < folded.size(); ++p) {
    SplitPiece s = split_piece(offsets[p], folded[p], cut(bits, p * piece, (p + 1) * piece));
    append(switches, s.switches);
    append(upper, s.halves.upper);
    append(lower, s.halves.lower);
    a = s.last;
  }
  EXPECT_EQ(dec_bits(switches), dec_bits(whole.switches));
  EXPECT_EQ(dec_bits({a}), dec_bits({whole.a}));
  EXPECT_EQ(dec_bits(upper), dec_bits(whole_halves.upper));
  EXPECT_EQ(dec_bits(lower), dec_bits(whole_halves.lower));
  // And both are the partition rule's first column.
  EXPECT_EQ(dec_bits(whole.switches), reference(x).first.l);
}

INSTANTIATE_TEST_SUITE_P(PieceSizes, FirstStepInPieces, testing::Values(2, 4, 16));

TEST(LevelPieces, MergeGivesTheLastColumnAndTheShuffledBits) {
  const std::vector<int> upper = {0, 0, 1, 1}, lower = {0, 1, 1, 1};
  for (int a : {0, 1}) {
    const MergePiece m = merge_piece(encrypt_short(a), enc_bits(upper), enc_bits(lower));
    std::vector<int> column;
    for (int u : upper) column.push_back(a & u);
    EXPECT_EQ(dec_bits(m.switches), column) << "a = " << a;
    EXPECT_EQ(dec_bits(m.bits), (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 1}));
  }
  EXPECT_EQ(fatal_message([] { merge_piece(encrypt_short(1), enc_bits({0, 1}), enc_bits({1})); }),
            "benes merge: halves of 2 and 1 bits");
}

TEST(LevelPieces, SplitRefusesPiecesThatDoNotMatch) {
  const LweShort zero = encrypt_short(0);
  EXPECT_EQ(fatal_message([&] { split_piece(zero, enc_bits({1, 0}), enc_bits({1, 0, 1, 1})); }),
            "benes split: a piece of 4 bits with 2 folded values (both must be the same, even and not zero)");
  EXPECT_EQ(fatal_message([&] { split_piece(zero, enc_bits({1, 0, 1}), enc_bits({1, 0, 1})); }),
            "benes split: a piece of 3 bits with 3 folded values (both must be the same, even and not zero)");
}

// A sort pass's piece: bit j of the real elements, then encryptions of 1 for the filler.
TEST(LevelPieces, BitsOfAPieceFillBehindTheRealElements) {
  const std::vector<LwePacked> data = enc_packed({2, 3, 0, 1}, 2);
  EXPECT_EQ(dec_bits(bits_piece(data, 1, 2)), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(dec_bits(bits_piece(data, 0, 3)), (std::vector<int>{0, 1, 0, 1}));
  EXPECT_EQ(dec_bits(bits_piece(data, 0, 0)), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(fatal_message([&] { bits_piece(data, 0, 5); }), "benes bits: 5 elements of a piece of 4");
}

// The two application pieces, on a level of 4 wires, do what one level of the recursion
// does: a first column, unshuffle, (subnetworks), shuffle, a last column.
TEST(LevelPieces, ApplicationPiecesMoveTheWires) {
  const std::vector<LwePacked> data = enc_packed({10, 11, 12, 13}, 4);
  Halves<LwePacked> h = column_then_unshuffle(enc_bits({1, 0}), data, "test");
  EXPECT_EQ(dec_packed(h.upper), (std::vector<std::uint64_t>{11, 12}));
  EXPECT_EQ(dec_packed(h.lower), (std::vector<std::uint64_t>{10, 13}));
  const std::vector<LwePacked> out = shuffle_then_column(enc_bits({0, 1}), h.upper, h.lower, "test");
  EXPECT_EQ(dec_packed(out), (std::vector<std::uint64_t>{11, 10, 13, 12}));

  EXPECT_EQ(fatal_message([&] { column_then_unshuffle(enc_bits({1, 0}), cut(data, 0, 3), "piece"); }),
            "piece: 3 wires, not whole pairs");
  EXPECT_EQ(fatal_message([&] { column_then_unshuffle(enc_bits({1}), data, "piece"); }),
            "piece: index out of range: column of 1 switches for 4 wires");
  EXPECT_EQ(fatal_message([&] { shuffle_then_column(enc_bits({1, 0}), h.upper, cut(h.lower, 0, 1), "piece"); }),
            "piece: halves of 2 and 1 wires");
}

// split_flat takes a flat form apart into what join_flat puts together again, switch
// ciphertexts and header unchanged; leaves, the empty network and malformed forms too.
TEST(FlatForms, SplitAndJoinAreInverse) {
  const BenesFlat flat = benes_construct(enc_bits({1, 0, 0, 1, 0, 1, 1, 0})).first;
  const FlatNode node = split_flat(flat);
  ASSERT_EQ(node.kind, Benes::Kind::Inner);
  EXPECT_EQ(node.switch_l.size(), 4u);
  EXPECT_EQ(node.switch_r.size(), 4u);
  EXPECT_EQ(node.left.n, 4u);
  EXPECT_EQ(node.left.len, (std::vector<std::uint64_t>{2, 2, 1, 1, 1, 1, 1, 1}));
  const BenesFlat joined = join_flat(node.switch_l, node.switch_r, node.left, node.right);
  EXPECT_EQ(joined.len, flat.len);
  EXPECT_EQ(joined.n, flat.n);
  ASSERT_EQ(joined.v.size(), flat.v.size());
  for (std::size_t i = 0; i < flat.v.size(); ++i) EXPECT_EQ(joined.v[i].data, flat.v[i].data) << i;

  const FlatNode leaf = split_flat(flatten(unflatten(BenesFlat{enc_bits({1}), {1}, 2})));
  EXPECT_EQ(leaf.kind, Benes::Kind::Leaf);
  EXPECT_EQ(dec_bits(leaf.switch_l), (std::vector<int>{1}));
  EXPECT_EQ(split_flat(BenesFlat{}).kind, Benes::Kind::Empty);
  const BenesFlat broken{enc_bits({1, 0}), {2, 2, 1, 1, 1, 1, 1, 1}, 4};
  EXPECT_EQ(fatal_message([&] { split_flat(broken); }), fatal_message([&] { unflatten(broken); }));
  EXPECT_NE(fatal_message([&] { split_flat(broken); }), "<no fatal error>");
}

// An evaluation-only process draws trivial encryptions for the public constants of a level
// (constant_short): noiseless, and as good an input to a construction as fresh ones.
TEST(NetworkConstants, TrivialBitsBuildTheNetwork) {
  std::vector<LweShort> x;
  for (int b : {1, 0, 1, 0}) x.push_back(trivial_short(static_cast<std::uint64_t>(b)));
  auto [net, sorted] = benes_construct_sub(x);
  EXPECT_EQ(dec_net(net), reference({1, 0, 1, 0}).first);
  EXPECT_EQ(dec_bits(sorted), (std::vector<int>{0, 0, 1, 1}));
}

// A public packed value (filler values, the indices of to_Perm): one constant per 4-bit
// digit, the digits above the 32 bits of v zero; fresh, so noisy, in a process with the
// secret keys.
TEST(NetworkConstants, ConstantPackedHoldsTheDigitsOfV) {
  struct Case {
    std::uint32_t v;
    std::size_t bit_size;
    std::size_t words;
    std::uint64_t value;
  };
  for (const Case& c : {Case{0, 0, 0, 0}, Case{5, 3, 1, 5}, Case{0xabc, 12, 3, 0xabc}, Case{0x1fff, 12, 3, 0xfff},
                        Case{0xdeadbeef, 40, 10, 0xdeadbeef}}) {
    const LwePacked p = constant_packed(c.v, c.bit_size);
    EXPECT_EQ(p.bit_size, c.bit_size);
    ASSERT_EQ(p.v.size(), c.words) << c.v;
    EXPECT_EQ(decrypt_packed(p), c.value) << c.v;
  }
  EXPECT_NE(constant_packed(1, 4).v[0].data, trivial_short(1).data);
}
