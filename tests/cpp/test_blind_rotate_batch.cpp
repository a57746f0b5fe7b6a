// Batched keyswitches and blind rotations against the same work one input at a time: the
// words must be the same whatever the batch, the group size and the pool.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "fhe/blind_rotate_batch.h"

using namespace fhe;
using namespace engine_fixture;

namespace {

constexpr std::size_t kMost = 17;  // the largest batch of the table below

// Inputs and their one-at-a-time results, made once: kMost fresh big-key encryptions of
// values 0 .. 15 and two trivial ones (zero mask: a rotation with no step at all), each with
// a table of its own.
struct Reference {
  std::vector<LweCiphertext> inputs;
  std::vector<std::vector<u64>> tables;  // accumulator bodies
  std::vector<std::vector<u64>> small;   // keyswitched inputs
  std::vector<GlweCiphertext> rotated;   // blind_rotate_assign of each table by its input
};

const Reference& reference() {
  static const Reference* ref = [] {
    EngineKeys& k = keys();
    auto* r = new Reference;
    std::vector<u64> random(kMost);
    fill_uniform(k.eg, random.data(), random.size());
    for (std::size_t i = 0; i < kMost; ++i) {
      const u64 v = i % 16;
      r->inputs.push_back(i == 3 || i == 11 ? lwe_trivial(params::kBigLweDimension, v * kDelta)
                                            : lwe_encrypt(k.big, v * kDelta, kLweNoise, k.eg));
      u64 table[16];
      for (std::size_t e = 0; e < 16; ++e) table[e] = (random[i] >> (2 * e)) & 3;
      r->tables.push_back(table_accumulator(table));
      std::vector<u64> small(params::kLweDimension + 1);
      keyswitch(k.compact_keyswitch_key(), r->inputs[i].data.data(), small.data(), 1);
      GlweCiphertext acc = glwe_trivial(params::kGlweDimension + 1, r->tables[i].data(), kN);
      blind_rotate_assign(acc, small.data(), k.bootstrap_key(), 1);
      r->small.push_back(std::move(small));
      r->rotated.push_back(std::move(acc));
    }
    return r;
  }();
  return *ref;
}

// The accumulators of the first count tables, and pointers to them and to their inputs.
struct Batch {
  std::vector<GlweCiphertext> accs;
  std::vector<GlweCiphertext*> acc_ptrs;
  std::vector<const u64*> big, small;
  explicit Batch(std::size_t count) {
    const Reference& ref = reference();
    for (std::size_t i = 0; i < count; ++i)
      accs.push_back(glwe_trivial(params::kGlweDimension + 1, ref.tables[i].data(), kN));
    for (std::size_t i = 0; i < count; ++i) {
      acc_ptrs.push_back(&accs[i]);
      big.push_back(ref.inputs[i].data.data());
      small.push_back(ref.small[i].data());
    }
  }
};

struct BatchCase {
  std::size_t count, pool, group;
};

std::string case_name(const ::testing::TestParamInfo<BatchCase>& info) {
  return "count" + std::to_string(info.param.count) + "_pool" + std::to_string(info.param.pool) + "_group" +
         std::to_string(info.param.group);
}

class BatchedLookups : public ::testing::TestWithParam<BatchCase> {};

// Keyswitch and rotation of the whole batch give, input by input, the words of one lookup at
// a time.
TEST_P(BatchedLookups, KeyswitchAndRotationMatchOneAtATime) {
  const auto [count, pool, group] = GetParam();
  EngineKeys& k = keys();
  const Reference& ref = reference();
  Batch b(count);
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, pool);
    keyswitch_blind_rotate_batch(k.compact_keyswitch_key(), k.bootstrap_key(), b.big.data(), b.acc_ptrs.data(),
                                 count, pool, group);
  }
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(b.accs[i].data, ref.rotated[i].data) << "input " << i;
}

// The rotation alone, from keyswitched inputs.
TEST_P(BatchedLookups, RotationMatchesOneAtATime) {
  const auto [count, pool, group] = GetParam();
  const Reference& ref = reference();
  Batch b(count);
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, pool);
    blind_rotate_batch(b.acc_ptrs.data(), b.small.data(), count, keys().bootstrap_key(), pool, group);
  }
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(b.accs[i].data, ref.rotated[i].data) << "input " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Engine, BatchedLookups,
    ::testing::Values(BatchCase{1, 1, kBlindRotateGroup}, BatchCase{kBlindRotateGroup + 1, 1, kBlindRotateGroup},
                      BatchCase{kMost, 1, kBlindRotateGroup}, BatchCase{1, 2, kBlindRotateGroup},
                      BatchCase{kBlindRotateGroup + 1, 2, kBlindRotateGroup}, BatchCase{kMost, 2, kBlindRotateGroup},
                      // Other group sizes: groups of one, and groups of three that leave two.
                      BatchCase{kMost, 2, 1}, BatchCase{kMost, 1, 3}),
    case_name);

// Masks with a few nonzero coefficients at different places: most key indices are skipped by
// some rotations of a group and many by all of them.
TEST(BlindRotateBatch, SparseMasksSkipStepsIndependently) {
  EngineKeys& k = keys();
  const auto& bsk = k.bootstrap_key();
  constexpr std::size_t count = 5;
  std::vector<std::vector<u64>> lwes(count, std::vector<u64>(params::kLweDimension + 1, 0));
  std::vector<u64> random(count * (count + 1));
  fill_uniform(k.eg, random.data(), random.size());
  for (std::size_t r = 0; r < count; ++r) {
    const u64* words = random.data() + r * (count + 1);
    // r coefficients of rotation r are nonzero (almost surely also once switched).
    for (std::size_t j = 0; j < r; ++j) lwes[r][words[j] % params::kLweDimension] = words[j];
    lwes[r][params::kLweDimension] = words[count];
  }
  lwes[4][7] = lwes[3][7] = lwes[2][7] = u64{5} << 52;  // one step that three rotations share
  std::vector<u64> body(kN);
  for (std::size_t j = 0; j < kN; ++j) body[j] = static_cast<u64>(j) << 53;
  std::vector<GlweCiphertext> batched, single;
  for (std::size_t r = 0; r < count; ++r) {
    batched.push_back(glwe_trivial(2, body.data(), kN));
    single.push_back(glwe_trivial(2, body.data(), kN));
    blind_rotate_assign(single[r], lwes[r].data(), bsk, 1);
  }
  std::vector<GlweCiphertext*> accs;
  std::vector<const u64*> in;
  for (std::size_t r = 0; r < count; ++r) {
    accs.push_back(&batched[r]);
    in.push_back(lwes[r].data());
  }
  blind_rotate_batch(accs.data(), in.data(), count, bsk, 1, count);
  for (std::size_t r = 0; r < count; ++r) EXPECT_EQ(batched[r].data, single[r].data) << "input " << r;
}

// A few hundred batched lookups, every value with many tables, all decrypt to their table
// entry: the batch computes what single lookups compute, so their noise is the same.
TEST(BlindRotateBatch, HundredsOfLookupsDecrypt) {
  EngineKeys& k = keys();
  constexpr std::size_t count = 256;
  std::vector<u64> random(count);
  fill_uniform(k.eg, random.data(), random.size());
  std::vector<LweCiphertext> inputs;
  std::vector<GlweCiphertext> accs;
  std::vector<u64> expected;
  for (std::size_t i = 0; i < count; ++i) {
    const u64 v = i % 16;
    u64 table[16];
    for (std::size_t e = 0; e < 16; ++e) table[e] = (random[i] >> (2 * e)) & 3;
    inputs.push_back(lwe_encrypt(k.big, v * kDelta, kLweNoise, k.eg));
    const auto body = table_accumulator(table);
    accs.push_back(glwe_trivial(2, body.data(), kN));
    expected.push_back(table[v]);
  }
  std::vector<GlweCiphertext*> acc_ptrs;
  std::vector<const u64*> in;
  for (std::size_t i = 0; i < count; ++i) {
    acc_ptrs.push_back(&accs[i]);
    in.push_back(inputs[i].data.data());
  }
  keyswitch_blind_rotate_batch(k.compact_keyswitch_key(), k.bootstrap_key(), in.data(), acc_ptrs.data(), count, 2);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const u64 got = decode(lwe_phase(k.big, sample_extract(accs[i], kBox / 2)));
    if (got != expected[i]) {
      ++wrong;
      ADD_FAILURE() << "lookup " << i << " of " << i % 16 << ": " << got << ", expected " << expected[i];
    }
    if (wrong > 5) break;
  }
  EXPECT_EQ(wrong, 0u);
}

// Wrong arguments are refused before any accumulator changes.
TEST(BlindRotateBatch, RefusesBadArgumentsUntouched) {
  EngineKeys& k = keys();
  const auto& bsk = k.bootstrap_key();
  Batch b(3);
  const std::vector<GlweCiphertext> before = b.accs;
  GlweCiphertext wrong_shape = glwe_zero(3, kN);
  GlweCiphertext wrong_size = glwe_zero(2, 1024);
  for (GlweCiphertext* bad : {&wrong_shape, &wrong_size, static_cast<GlweCiphertext*>(nullptr)}) {
    std::vector<GlweCiphertext*> accs = b.acc_ptrs;
    accs[2] = bad;
    EXPECT_THROW(blind_rotate_batch(accs.data(), b.small.data(), 3, bsk, 2), std::invalid_argument);
    EXPECT_THROW(keyswitch_blind_rotate_batch(k.compact_keyswitch_key(), bsk, b.big.data(), accs.data(), 3, 2),
                 std::invalid_argument);
  }
  EXPECT_THROW(blind_rotate_batch(b.acc_ptrs.data(), b.small.data(), 3, bsk, 2, 0), std::invalid_argument);
  // A keyswitching key whose output the bootstrapping key cannot read.
  CompactKeyswitchKey other = k.compact_keyswitch_key();
  other.output_lwe_size = params::kLweDimension;
  EXPECT_THROW(keyswitch_blind_rotate_batch(other, bsk, b.big.data(), b.acc_ptrs.data(), 3, 2),
               std::invalid_argument);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(b.accs[i].data, before[i].data) << "accumulator " << i;
  // An empty batch does nothing.
  blind_rotate_batch(nullptr, nullptr, 0, bsk, 2);
}

// Keyswitches through the key together equal keyswitches one at a time, across the group
// of inputs that share a pass and for any number of tasks.
TEST(KeyswitchEach, MatchesOneAtATime) {
  EngineKeys& k = keys();
  const CompactKeyswitchKey& key = k.compact_keyswitch_key();
  const std::size_t m = key.output_lwe_size;
  constexpr std::size_t count = kKeyswitchTogether + 3;
  std::vector<LweCiphertext> in;
  for (std::size_t i = 0; i < count; ++i) in.push_back(lwe_encrypt(k.big, (i % 16) * kDelta, kLweNoise, k.eg));
  std::vector<std::vector<u64>> alone(count, std::vector<u64>(m));
  for (std::size_t i = 0; i < count; ++i) keyswitch(key, in[i].data.data(), alone[i].data(), 1);
  for (std::size_t n : {std::size_t{1}, kKeyswitchTogether, count})
    for (std::size_t tasks : {1, 2, 3}) {
      std::vector<std::vector<u64>> together(n, std::vector<u64>(m, 7));
      std::vector<const u64*> ins;
      std::vector<u64*> outs;
      for (std::size_t i = 0; i < n; ++i) {
        ins.push_back(in[i].data.data());
        outs.push_back(together[i].data());
      }
      keyswitch_each(key, ins.data(), n, outs.data(), tasks);
      for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(together[i], alone[i]) << "input " << i << " of " << n << ", " << tasks << " tasks";
    }
}

}  // namespace
