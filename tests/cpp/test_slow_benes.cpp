// Exhaustive network checks too costly for every run (about 21,000 bootstrapped lookups):
// every bit sequence of length 5 to 8, every permutation of four elements and three of eight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "benes/benes_apply.h"
#include "benes/benes_construct.h"
#include "benes_plain.h"
#include "scratch_dir.h"
#include "values/lwe_int.h"

using namespace molvar;
using namespace benes_plain;

TEST(BenesConstructSlow, EveryBitSequenceOfLengthFiveToEight) {
  check_every_partition(5, 8);
}

TEST(PermutationSlow, EveryPermutationOfFourAndRandomOnesOfEight) {
  std::vector<std::vector<int>> perms;
  std::vector<int> p = {0, 1, 2, 3};
  // Starting from sorted order, next_permutation visits all 24 orders of four elements.
  do perms.push_back(p);
  while (std::next_permutation(p.begin(), p.end()));
  // A fixed seed makes the three shuffled orders of eight the same on every run.
  std::mt19937 rng(2024);
  for (int t = 0; t < 3; ++t) {
    std::vector<int> q = iota(8);
    std::shuffle(q.begin(), q.end(), rng);
    perms.push_back(q);
  }
  for (const auto& perm : perms) {
    SCOPED_TRACE(::testing::PrintToString(perm));
    std::vector<LwePacked> enc;
    // Three bits hold every value 0 to 7.
    for (int v : perm) enc.push_back(encrypt_packed(static_cast<std::uint32_t>(v), 3));
    const std::vector<BenesFlat> nets = to_benes(enc);
    // Four elements are expected to give two networks, and eight give three.
    ASSERT_EQ(nets.size(), perm.size() == 4 ? 2u : 3u);
    std::vector<int> q(perm.size());
    // q is the inverse of perm. For example, perm {1, 2, 3, 0} gives q = {3, 0, 1, 2}.
    for (std::size_t i = 0; i < perm.size(); ++i) q[perm[i]] = static_cast<int>(i);
    // Running forward must move 0 to n - 1 into q, and running backward must restore the identity.
    const std::vector<int> moved = run_all(iota(perm.size()), nets, false);
    EXPECT_EQ(moved, q);
    EXPECT_EQ(run_all(moved, nets, true), iota(perm.size()));
  }
}
