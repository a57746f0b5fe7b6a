// A batch of lookups gives, word for word, what the lookups give one at a time, on any pool
// size and for batch sizes around the group size and the chunk size.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fatal_message.h"
#include "fhe/blind_rotate_batch.h"
#include "keys/key_context.h"
#include "lookup/lookup.h"
#include "lookup/lookup_batch.h"
#include "scratch_dir.h"

using namespace molvar;

namespace {

// One parameter set: pool is the thread cap handed to tbb::global_control for the batched call,
// and count is the number of jobs in the batch.
struct BatchCase {
  std::size_t pool;
  std::size_t count;
};

class LookupBatch : public ::testing::TestWithParam<BatchCase> {};

// Job i encrypts i % 4 and gets a table whose entry j is (i + j) % 4, so it reads (2 * (i % 4)) %
// 4. For example, job 3 reads entry 3 of {3, 0, 1, 2}, which is 2.
TEST_P(LookupBatch, EqualsTheLookupsOneAtATime) {
  const BatchCase c = GetParam();
  // Tables that differ between jobs, so that a job paired with another's table shows.
  std::vector<LweShort> inputs;
  std::vector<Accumulator> tables;
  for (std::size_t i = 0; i < c.count; ++i) {
    inputs.push_back(encrypt_short(static_cast<std::uint32_t>(i % 4)));
    tables.push_back(generate_lut_plain({i % 4, (i + 1) % 4, (i + 2) % 4, (i + 3) % 4}));
  }
  // The jobs point into inputs and tables, so both vectors are filled completely before the first
  // pointer is taken; growing them afterwards could move their elements.
  std::vector<LookupJob> jobs;
  for (std::size_t i = 0; i < c.count; ++i) jobs.push_back({&inputs[i], &tables[i]});
  std::vector<LweShort> batched;
  const std::uint64_t before = lookup_count();
  {
    // The cap lasts only for this block, so the one-at-a-time lookups below run without it.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, c.pool);
    batched = lookup_batch(jobs);
  }
  EXPECT_EQ(lookup_count() - before, c.count);
  ASSERT_EQ(batched.size(), c.count);
  for (std::size_t i = 0; i < c.count; ++i) {
    const LweShort single = bootstrapped_lookup(inputs[i], tables[i]);
    EXPECT_EQ(batched[i].data, single.data) << "lookup " << i;
    EXPECT_EQ(batched[i].key_set, single.key_set);
    EXPECT_EQ(decrypt_short(batched[i]), (2 * (i % 4)) % 4) << "lookup " << i;
  }
}

// kGroup + 1 gives one full group plus a single leftover job.
constexpr std::size_t kGroup = fhe::kBlindRotateGroup;
INSTANTIATE_TEST_SUITE_P(PoolsAndSizes, LookupBatch,
                         ::testing::Values(BatchCase{1, 1}, BatchCase{1, kGroup + 1}, BatchCase{1, 17},
                                           BatchCase{2, 1}, BatchCase{2, kGroup + 1}, BatchCase{2, 33}));

// Job 0 is valid and job 1 is one word short. The unchanged counter shows that the whole batch is
// refused before job 0 is looked up.
TEST(LookupBatchErrors, AnInputOfAnotherShapeIsRefusedBeforeAnyLookup) {
  LweShort bad = encrypt_short(1);
  bad.data.pop_back();
  const LweShort good = encrypt_short(1);
  const Accumulator acc = generate_lut_plain({0, 1, 2, 3});
  const std::uint64_t before = lookup_count();
  EXPECT_EQ(fatal_message([&] { lookup_batch({{&good, &acc}, {&bad, &acc}}); }),
            "lookup batch (lookup 1): input of " + std::to_string(bad.data.size()) + " words, expected " +
                std::to_string(bad.data.size() + 1));
  EXPECT_EQ(lookup_count(), before);
}

}  // namespace
