// Exhaustive network checks too costly for every run (about 21,000 bootstrapped lookups):
// every bit sequence of length 5 to 8, every permutation of four elements and three of eight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "algorithms/lwe_int.h"
#include "benes/benes_apply.h"
#include "benes/benes_construct.h"
#include "benes_plain.h"
#include "scratch_dir.h"

using namespace molvar;
using namespace benes_plain;

namespace {
std::vector<int> run_all(std::vector<int> d, const std::vector<BenesFlat>& nets, bool inverse) {
  if (!inverse)
    for (const auto& f : nets) d = run(d, dec_flat(f), false);
  else
    for (auto it = nets.rbegin(); it != nets.rend(); ++it) d = run(d, dec_flat(*it), true);
  return d;
}
}  // namespace

TEST(BenesConstructSlow, EveryBitSequenceOfLengthFiveToEight) {
  for (std::size_t len = 5; len <= 8; ++len)
    for (unsigned m = 0; m < (1u << len); ++m) {
      std::vector<int> x;
      std::vector<LweShort> enc;
      for (std::size_t i = 0; i < len; ++i) {
        x.push_back((m >> i) & 1);
        enc.push_back(encrypt_short(static_cast<std::uint32_t>(x.back())));
      }
      SCOPED_TRACE(::testing::PrintToString(x));
      auto [flat, sorted] = benes_construct(enc);
      x.resize(8, 1);
      const Plain net = dec_flat(flat);
      EXPECT_EQ(flat.v.size(), 20u);
      EXPECT_EQ(net, reference(x).first);
      const std::vector<int> moved = run(iota(8), net, false);
      EXPECT_EQ(moved, partition_order(x));
      EXPECT_EQ(run(moved, net, true), iota(8));
      std::sort(x.begin(), x.end());
      EXPECT_EQ(dec_bits(sorted), x);
    }
}

TEST(PermutationSlow, EveryPermutationOfFourAndRandomOnesOfEight) {
  std::vector<std::vector<int>> perms;
  std::vector<int> p = {0, 1, 2, 3};
  do perms.push_back(p);
  while (std::next_permutation(p.begin(), p.end()));
  std::mt19937 rng(2024);
  for (int t = 0; t < 3; ++t) {
    std::vector<int> q = iota(8);
    std::shuffle(q.begin(), q.end(), rng);
    perms.push_back(q);
  }
  for (const auto& perm : perms) {
    SCOPED_TRACE(::testing::PrintToString(perm));
    std::vector<LwePacked> enc;
    for (int v : perm) enc.push_back(encrypt_packed(static_cast<std::uint32_t>(v), 3));
    const std::vector<BenesFlat> nets = to_benes(enc);
    ASSERT_EQ(nets.size(), perm.size() == 4 ? 2u : 3u);
    std::vector<int> q(perm.size());
    for (std::size_t i = 0; i < perm.size(); ++i) q[perm[i]] = static_cast<int>(i);
    const std::vector<int> moved = run_all(iota(perm.size()), nets, false);
    EXPECT_EQ(moved, q);
    EXPECT_EQ(run_all(moved, nets, true), iota(perm.size()));
  }
}
