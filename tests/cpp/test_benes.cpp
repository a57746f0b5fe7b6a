// Benes networks: flat form, the two oblivious constructions, application to packed data,
// radix sort and permutations. Networks are checked on their decrypted switches with a
// plaintext simulator; encrypted data go through a network only a few times.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "benes/benes_apply.h"
#include "benes/benes_construct.h"
#include "benes_plain.h"
#include "fatal_message.h"
#include "lookup/lookup.h"
#include "scratch_dir.h"
#include "runtime/interruption.h"
#include "values/lwe_int.h"

using namespace molvar;
using namespace benes_plain;

namespace {
std::vector<LwePacked> enc_packed(const std::vector<std::uint32_t>& x, std::size_t bit_size) {
  std::vector<LwePacked> out;
  for (std::uint32_t v : x) out.push_back(encrypt_packed(v, bit_size));
  return out;
}

// Packed values of their own widths.
std::vector<LwePacked> enc_mixed(const std::vector<std::pair<std::uint32_t, std::size_t>>& values) {
  std::vector<LwePacked> out;
  for (const auto& [v, w] : values) out.push_back(encrypt_packed(v, w));
  return out;
}

std::vector<std::uint32_t> dec_packed(const std::vector<LwePacked>& x) {
  std::vector<std::uint32_t> out;
  for (const auto& p : x) out.push_back(static_cast<std::uint32_t>(decrypt_packed(p)));
  return out;
}

std::size_t bit_length(std::size_t v) {
  std::size_t b = 0;
  for (; v; v >>= 1) ++b;
  return b;
}

// Lines of captured output that start with one of the construction trace prefixes (worker
// threads may print key loading lines in between).
std::vector<std::string> trace_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("benes_construct_sub") || line.starts_with("gencycle_benes_construct_sub") ||
        line.starts_with("c: "))
      lines.push_back(line);
  return lines;
}

// A flat form of the n = 4 shape with the given switch bits (no lookups needed).
BenesFlat flat4(const std::vector<int>& switches) {
  return BenesFlat{enc_bits(switches), {2, 2, 1, 1, 1, 1, 1, 1}, 4};
}
}  // namespace

TEST(BenesFlatForm, ExampleNetworkShapeTraceAndRoundTrip) {
  testing::internal::CaptureStdout();
  auto [flat, sorted] = benes_construct(enc_bits({1, 0, 1, 0}));
  EXPECT_EQ(trace_lines(testing::internal::GetCapturedStdout()),
            (std::vector<std::string>{"benes_construct_sub n = 4", "benes_construct_sub n = 2",
                                      "benes_construct_sub n = 2"}));
  EXPECT_EQ(flat.len, (std::vector<std::uint64_t>{2, 2, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(flat.n, 4u);
  ASSERT_EQ(flat.v.size(), 6u);
  const Plain net = dec_flat(flat);
  EXPECT_EQ(net.l, (std::vector<int>{1, 0}));
  // a = 1, so switch_r repeats the even output bits (0, 1).
  EXPECT_EQ(net.r, (std::vector<int>{0, 1}));
  // Positions 0, 1, 2, 3 go to 2, 0, 3, 1.
  EXPECT_EQ(run(iota(4), net, false), (std::vector<int>{1, 3, 0, 2}));
  EXPECT_EQ(dec_bits(sorted), (std::vector<int>{0, 0, 1, 1}));

  // Flat -> tree -> flat keeps the header, n and every switch ciphertext.
  const BenesFlat again = flatten(unflatten(flat));
  EXPECT_EQ(again.len, flat.len);
  EXPECT_EQ(again.n, flat.n);
  ASSERT_EQ(again.v.size(), flat.v.size());
  for (std::size_t i = 0; i < flat.v.size(); ++i) EXPECT_EQ(again.v[i].data, flat.v[i].data) << i;
}

TEST(BenesFlatForm, DecodingChecksEveryRange) {
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::size_t v_count;
    std::vector<std::uint64_t> len;
    const char* message;  // empty: decodes
  };
  const std::vector<Case> cases = {
      {0, {}, ""},                                  // empty network
      {1, {7, 7, 7, 7, 7}, ""},                     // up to five header entries: a leaf
      {6, {2, 2, 1, 1, 1, 1, 1, 1}, ""},
      {0, {1}, "leaf without a switch"},
      {5, {2, 2, 1, 1, 1, 1, 1, 1}, "out of bounds"},  // right switches past v
      {6, {2, 2, 1, 1, 1, 1, 1}, "out of bounds"},     // right header past len
      {6, {2, 2, 1, 1, 3, 1, 1, 1}, "out of bounds"},  // left header too long
      {6, {big, 2, 1, 1, 1, 1, 1, 1}, "out of bounds"},
      {6, {2, 2, big, 1, 1, 1, 1, 1}, "out of bounds"},
      {6, {2, 2, 1, 1, big, 1, 1, 1}, "out of bounds"},
      {6, {2, 2, 1, 0, 1, 1, 1, 0}, "leaf without a switch"},  // right leaf given no switch
  };
  const LweShort s = encrypt_short(1);
  for (const auto& c : cases) {
    const BenesFlat f{std::vector<LweShort>(c.v_count, s), c.len, 0};
    const std::string msg = fatal_message([&] { unflatten(f); });
    if (*c.message == 0)
      EXPECT_EQ(msg, "<no fatal error>") << ::testing::PrintToString(c.len);
    else
      EXPECT_NE(msg.find(c.message), std::string::npos) << ::testing::PrintToString(c.len) << ": " << msg;
  }
  EXPECT_EQ(unflatten(BenesFlat{{s}, {7, 7, 7, 7, 7}, 0}).kind, Benes::Kind::Leaf);
  EXPECT_EQ(unflatten(BenesFlat{}).kind, Benes::Kind::Empty);
}

TEST(BenesConstruct, EveryBitSequenceOfLengthTwoToFour) {
  check_every_partition(2, 4);
}

TEST(BenesConstruct, SampledSequencesOfFiveToEight) {
  std::mt19937 rng(5);
  for (std::size_t len : {5, 8}) {
    std::vector<int> x;
    for (std::size_t i = 0; i < len; ++i) x.push_back(static_cast<int>(rng() & 1));
    check_partition(x);
  }
}

// From 32 wires the first column comes from the chunked scan and the halves are built as
// parallel tasks on worker threads: the network must still be the sequential rule's.
TEST(BenesConstruct, ParallelPathsGiveTheSequentialNetwork) {
  std::mt19937 rng(32);
  std::vector<int> x;
  for (int i = 0; i < 32; ++i) x.push_back(static_cast<int>(rng() & 1));
  check_partition(x);
}

// Ctrl-C during a sort: the calling thread stops at its k-th interruption point while the
// pool runs the other half of the construction, whose nested columns the cancellation
// reaches. The construction throws Interrupted whatever k is (it once read the sorted bits
// of a half never built), and the next one on the same threads is right.
TEST(BenesConstruct, StoppedAtAnyPointThrowsAndTheNextConstructionIsRight) {
  const std::vector<int> x = {1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0, 0};
  const std::vector<LweShort> bits = enc_bits(x);
  static std::atomic<int> points, stop_at;
  testing::internal::CaptureStdout();
  for (int k : {20, 40, 60, 80}) {
    points = 0;
    stop_at = k;
    InterruptibleScope scope(+[] { return ++points >= stop_at; });
    EXPECT_THROW(benes_construct(bits), Interrupted) << "stopped at point " << k;
  }
  testing::internal::GetCapturedStdout();
  check_partition(x);
}

TEST(BenesConstruct, ScanValuesDoNotDependOnTheChunking) {
  const std::vector<int> x = {1, 1, 0, 1, 0, 0, 1, 1};
  std::vector<LweShort> y = enc_bits(x);
  y[0] = not_short(y[0]);
  std::vector<int> want;
  int parity = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    parity ^= x[i];
    want.push_back(parity ^ static_cast<int>(i % 2));
  }
  for (std::size_t chunks : {1, 3, 8}) {
    std::vector<LweShort> s = y;
    parity_scan(s, encrypt_short(0), chunks);
    EXPECT_EQ(dec_bits(s), want) << chunks << " chunks";
  }
}

TEST(BenesConstruct, Errors) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(fatal_message([] { benes_construct_sub(enc_bits({0, 1, 0})); }),
            "benes_construct_sub: 3 bits, not a power of two");
  EXPECT_EQ(fatal_message([] { gencycle_benes_construct_sub(enc_bits({0, 1, 0})); }),
            "gencycle_benes_construct_sub: 3 bits, not a power of two");
  // Fewer than two bits are refused before anything is filled or built.
  EXPECT_EQ(fatal_message([] { benes_construct(enc_bits({1})); }),
            "Benes_construct: a network is built from at least 2 bits, got 1");
  EXPECT_EQ(fatal_message([] { benes_construct({}); }), "Benes_construct: a network is built from at least 2 bits, got 0");
  EXPECT_EQ(trace_lines(testing::internal::GetCapturedStdout()),
            (std::vector<std::string>{"benes_construct_sub n = 3", "gencycle_benes_construct_sub n = 3"}));
}

TEST(GencycleConstruct, RotatesTheMarkedPositions) {
  std::vector<std::vector<int>> cases = {{1, 1, 1, 1}, {0, 1, 1, 1}, {0, 0, 0, 1}};
  std::mt19937 rng(8);
  cases.emplace_back();
  for (int i = 0; i < 7; ++i) cases.back().push_back(static_cast<int>(rng() & 1));
  cases.back().push_back(1);
  for (const auto& x : cases) {
    SCOPED_TRACE(::testing::PrintToString(x));
    testing::internal::CaptureStdout();
    const BenesFlat flat = gencycle_benes_construct(enc_bits(x));
    const std::vector<std::string> lines = trace_lines(testing::internal::GetCapturedStdout());
    const Plain net = dec_flat(flat);
    // One trace line per level, then the leaf's switch.
    std::vector<std::string> want_lines;
    const Plain* p = &net;
    for (std::size_t n = x.size(); n >= 4; n /= 2, p = &p->sub.at(0)) {
      want_lines.push_back("gencycle_benes_construct_sub n = " + std::to_string(n));
      ASSERT_EQ(p->kind, Benes::Kind::Inner);
      EXPECT_EQ(p->sub.at(1).kind, Benes::Kind::Empty);
    }
    ASSERT_EQ(p->kind, Benes::Kind::Leaf);
    want_lines.push_back("gencycle_benes_construct_sub n = 2");
    want_lines.push_back("c: " + std::to_string(p->c.at(0)));
    EXPECT_EQ(lines, want_lines);

    std::vector<int> want = iota(x.size()), marked;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (x[i]) marked.push_back(static_cast<int>(i));
    for (std::size_t i = 0; i < marked.size(); ++i) want[marked[i]] = marked[(i + 1) % marked.size()];
    EXPECT_EQ(run(iota(x.size()), net, false), want);
  }
}

TEST(GencycleConstruct, OneElementOrNone) {
  for (const auto& [x, bit] : std::vector<std::pair<std::vector<int>, int>>{{{0}, 0}, {{1}, 1}, {{}, 1}}) {
    testing::internal::CaptureStdout();
    const BenesFlat flat = gencycle_benes_construct(enc_bits(x));
    EXPECT_EQ(trace_lines(testing::internal::GetCapturedStdout()),
              (std::vector<std::string>{"gencycle_benes_construct_sub n = 1", "c: " + std::to_string(bit)}));
    EXPECT_EQ(flat.len, std::vector<std::uint64_t>{1});
    ASSERT_EQ(flat.v.size(), 1u);
    EXPECT_EQ(decrypt_short(flat.v[0]), static_cast<std::uint32_t>(bit));
  }
}

TEST(BenesApply, ForwardsInverseAndPaddingOnEncryptedData) {
  const std::vector<int> switches = {1, 0, 1, 1, 0, 1};  // switch_l, switch_r, two leaves
  const BenesFlat flat = flat4(switches);
  const Benes net = unflatten(flat);
  const Plain plain = dec_flat(flat);
  // 8-bit values: two packed ciphertexts per element, each switched.
  const std::vector<std::uint32_t> data = {0x5A, 0xC3, 0x17, 0xE8};
  const std::vector<LwePacked> moved = apply_network(enc_packed(data, 8), net, false);
  EXPECT_EQ(dec_packed(moved), run(data, plain, false));
  EXPECT_EQ(moved[0].bit_size, 8u);
  EXPECT_EQ(dec_packed(apply_network(moved, net, true)), data);
  // Three values on four wires: the missing position is an encryption of 0, cut off again.
  const std::vector<std::uint32_t> three = {9, 4, 13};
  std::vector<std::uint32_t> want = run(std::vector<std::uint32_t>{9, 4, 13, 0}, plain, false);
  want.resize(3);
  EXPECT_EQ(dec_packed(apply_network(enc_packed(three, 4), net, false)), want);
}

TEST(BenesApply, ElementsOfDifferentWidthsTravelWhole) {
  const std::vector<int> switches = {1, 0, 1, 1, 0, 1};
  const Plain plain = dec_flat(flat4(switches));
  const std::vector<LwePacked> data = enc_mixed({{0x5A, 8}, {3, 4}, {0xE8, 8}, {1, 2}});
  const std::vector<LwePacked> moved = apply_network(data, unflatten(flat4(switches)), false);
  EXPECT_EQ(dec_packed(moved), run(std::vector<std::uint32_t>{0x5A, 3, 0xE8, 1}, plain, false));
  for (const LwePacked& e : moved) EXPECT_EQ(e.bit_size, 8u);
}

TEST(BenesApply, GencycleNetworkOnEncryptedData) {
  // Its right subnetworks are empty: those wires pass unchanged.
  const BenesFlat flat = gencycle_benes_construct(enc_bits({1, 1, 1, 1}));
  const std::vector<std::uint32_t> data = {3, 7, 11, 15};
  EXPECT_EQ(dec_packed(apply_networks({flat}, enc_packed(data, 4), false)),
            (std::vector<std::uint32_t>{7, 11, 15, 3}));
}

TEST(BenesApply, Errors) {
  const Benes net4 = unflatten(flat4({0, 0, 0, 0, 0, 0}));
  const Benes leaf = unflatten(BenesFlat{enc_bits({0}), {1}, 2});
  const auto data = [](std::size_t n) { return enc_packed(std::vector<std::uint32_t>(n, 1), 4); };
  EXPECT_EQ(fatal_message([&] { apply_network({}, net4, false); }), "apply_network: index out of range: 0 >= 0");
  // A network on m wires takes m / 2 + 1 to m elements, in either direction.
  const std::string on4 = "apply_network: a network on 4 wires cannot permute ";
  for (bool inverse : {false, true}) {
    EXPECT_EQ(fatal_message([&] { apply_network(data(2), net4, inverse); }), on4 + "2 elements (it takes 3 to 4)");
    EXPECT_EQ(fatal_message([&] { apply_network(data(5), net4, inverse); }), on4 + "5 elements (it takes 3 to 4)");
  }
  EXPECT_EQ(fatal_message([&] { apply_network(data(1), leaf, false); }),
            "apply_network: a network on 2 wires cannot permute 1 element (it takes 2 to 2)");
  EXPECT_EQ(fatal_message([&] { apply_network(data(4), leaf, false); }),
            "apply_network: a network on 2 wires cannot permute 4 elements (it takes 2 to 2)");
  // Subnetworks that do not fit their halves: leaves (2 wires) under an 8-wire node, and an
  // inner node under a 4-wire one.
  const Benes leaves8 = unflatten(BenesFlat{enc_bits(std::vector<int>(10, 0)), {4, 4, 1, 1, 1, 1, 1, 1}, 8});
  EXPECT_EQ(fatal_message([&] { apply_network(data(8), leaves8, false); }),
            "apply_network: a leaf subnetwork (2 wires) meets 4 wires");
  const Benes nested4 =
      unflatten(BenesFlat{enc_bits(std::vector<int>(10, 0)), {2, 2, 6, 0, 8, 0, 2, 2, 1, 1, 1, 1, 1, 1}, 4});
  EXPECT_EQ(fatal_message([&] { apply_network(data(4), nested4, false); }),
            "apply_network: a subnetwork with a column of 2 switches meets 2 wires (such a node needs at least 4)");
  EXPECT_EQ(fatal_message([] { radix_sort({}); }), "radix_sort: the list is empty; a sort needs at least 2 elements");
  EXPECT_EQ(fatal_message([] { radix_sort(enc_packed({1}, 2), "Benes_sort"); }),
            "Benes_sort: a list of 1 element cannot be sorted; a sort needs at least 2 elements");
  // Without bits to sort by, no network is built: one element comes back as it was.
  const auto [no_nets, one] = radix_sort(enc_packed({1}, 0));
  EXPECT_TRUE(no_nets.empty());
  EXPECT_EQ(one.size(), 1u);
  EXPECT_NE(fatal_message([] { to_perm({}, false); }).find("index out of range: 0"), std::string::npos);
  // A malformed network fails before anything is encrypted or applied.
  EXPECT_NE(fatal_message([] { to_perm({BenesFlat{{}, {1}, 2}}, false); }).find("leaf without a switch"),
            std::string::npos);
  // No networks: a copy of the data.
  EXPECT_EQ(dec_packed(apply_networks({}, enc_packed({6, 2, 9}, 4), true)), (std::vector<std::uint32_t>{6, 2, 9}));
}

TEST(RadixSort, SortsStablyAndTheNetworksReplayIt) {
  for (const std::vector<std::uint32_t>& values :
       {std::vector<std::uint32_t>{3, 1, 2, 0}, std::vector<std::uint32_t>{2, 1, 2, 0, 1}}) {
    SCOPED_TRACE(::testing::PrintToString(values));
    const auto [nets, sorted] = radix_sort(enc_packed(values, 2));
    std::vector<std::uint32_t> want = values;
    std::stable_sort(want.begin(), want.end());
    EXPECT_EQ(dec_packed(sorted), want);
    ASSERT_EQ(nets.size(), 2u);
    // The networks move the source positions into sorted, stable order; the filler
    // positions stay behind.
    const std::size_t n = next_power_of_two(values.size());
    std::vector<int> order = run_all(iota(n), nets, false);
    std::vector<int> want_order = iota(values.size());
    std::stable_sort(want_order.begin(), want_order.end(), [&](int a, int b) { return values[a] < values[b]; });
    for (std::size_t j = values.size(); j < n; ++j) want_order.push_back(static_cast<int>(j));
    EXPECT_EQ(order, want_order);
    EXPECT_EQ(run_all(order, nets, true), iota(n));
    // Once on encrypted data: the inverse application restores the input.
    if (values.size() == 4) {
      EXPECT_EQ(dec_packed(apply_networks(nets, sorted, true)), values);
    }
  }
}

TEST(RadixSort, MixedWidthsSortByTheWidestWithEveryBit) {
  // 17 needs five bits: read by the first element's four, it sorted as a 1 and lost its top
  // bit on the way. Widest first, the planes of the narrower elements ran out of bits.
  for (const auto& values : {std::vector<std::pair<std::uint32_t, std::size_t>>{{3, 4}, {17, 5}, {1, 4}},
                             std::vector<std::pair<std::uint32_t, std::size_t>>{{17, 5}, {3, 4}, {1, 2}}}) {
    const auto [nets, sorted] = radix_sort(enc_mixed(values), "Benes_sort");
    EXPECT_EQ(nets.size(), 5u);
    EXPECT_EQ(dec_packed(sorted), (std::vector<std::uint32_t>{1, 3, 17}));
    for (const LwePacked& e : sorted) EXPECT_EQ(e.bit_size, 5u);
  }
}

TEST(RadixSort, BitPlanesOfMixedWidthsReadOnlyTheBitsThatExist) {
  const std::vector<LwePacked> data = enc_mixed({{3, 4}, {17, 5}, {0, 0}});
  const std::uint64_t before = lookup_count();
  const std::vector<std::vector<LweShort>> planes = bit_planes(data, "to_bit");
  // One lookup per bit an element has; the bits beyond its width are encryptions of 0.
  EXPECT_EQ(lookup_count() - before, 9u);
  std::vector<std::vector<int>> got;
  for (const auto& plane : planes) got.push_back(dec_bits(plane));
  EXPECT_EQ(got, (std::vector<std::vector<int>>{{1, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}}));
}

namespace {
// to_benes of P: one network per bit of L - 1 on the padded wire count; forwards the
// networks move i to P[i] (so 0 .. n-1 become Q with Q[P[i]] = i, fillers in place), and
// the inverse run restores 0 .. n-1.
std::vector<BenesFlat> check_to_benes(const std::vector<int>& perm) {
  SCOPED_TRACE(::testing::PrintToString(perm));
  const std::size_t len = perm.size();
  std::vector<std::uint32_t> p(perm.begin(), perm.end());
  const std::vector<BenesFlat> nets = to_benes(enc_packed(p, std::max<std::size_t>(1, bit_length(len - 1))));
  EXPECT_EQ(nets.size(), bit_length(len - 1));
  if (nets.empty()) return nets;
  const std::size_t n = next_power_of_two(len);
  for (const auto& f : nets) EXPECT_EQ(f.n, n);
  std::vector<int> q = iota(n);
  for (std::size_t i = 0; i < len; ++i) q[perm[i]] = static_cast<int>(i);
  const std::vector<int> moved = run_all(iota(n), nets, false);
  EXPECT_EQ(moved, q);
  EXPECT_EQ(run_all(moved, nets, true), iota(n));
  return nets;
}
}  // namespace

TEST(Permutation, EveryPermutationOfUpToThreeAndSomeOfFour) {
  for (std::size_t len = 1; len <= 3; ++len) {
    std::vector<int> p = iota(len);
    do check_to_benes(p);
    while (std::next_permutation(p.begin(), p.end()));
  }
  for (const std::vector<int>& p : {std::vector<int>{3, 2, 1, 0}, std::vector<int>{1, 2, 3, 0},
                                    std::vector<int>{2, 0, 3, 1}})
    check_to_benes(p);
}

TEST(Permutation, EncryptedApplicationAndToPerm) {
  const std::vector<int> perm = {2, 0, 1};
  const std::vector<BenesFlat> nets = check_to_benes(perm);
  ASSERT_EQ(nets.size(), 2u);
  // Element i lands at position P[i]: (a, b, c) -> (b, c, a).
  const std::vector<std::uint32_t> data = {10, 11, 12};
  EXPECT_EQ(dec_packed(apply_networks(nets, enc_packed(data, 4), false)), (std::vector<std::uint32_t>{11, 12, 10}));
  // Indices of the four wires: forwards the inverse permutation, inverted P itself.
  const std::vector<LwePacked> q = to_perm(nets, false);
  EXPECT_EQ(q.at(0).bit_size, 2u);
  EXPECT_EQ(dec_packed(q), (std::vector<std::uint32_t>{1, 2, 0, 3}));
  EXPECT_EQ(dec_packed(to_perm(nets, true)), (std::vector<std::uint32_t>{2, 0, 1, 3}));
}
