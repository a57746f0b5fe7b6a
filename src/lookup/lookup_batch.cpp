#include "lookup/lookup_batch.h"

#include <algorithm>
#include <string>

#include "fhe/blind_rotate_batch.h"
#include "fhe/sample_extract.h"
#include "keys/key_context.h"
#include "lookup/lookup.h"
#include "lookup/thread_choice.h"
#include "runtime/fatal_error.h"
#include "runtime/interruption.h"

namespace molvar {

namespace {

// Lookups per thread in one chunk: a few groups, so that each thread streams the key a few
// times per chunk while a chunk stays short enough (some tenths of a second) to stop soon.
constexpr std::size_t kGroupsPerThreadInChunk = 2;

// Runs run(first, count, threads) over [0, total) in chunks, each chunk's threads decided
// by the thread owner while it runs, with an interruption point before each.
template <class Run>
void in_chunks(const KeyContext& ctx, std::size_t total, const Run& run) {
  std::size_t first = 0;
  while (first < total) {
    interruption_point();
    const std::size_t split_limit = ctx.fourier_bootstrap_key.glwe_size;
    const std::size_t chunk_bound = fhe::kBlindRotateGroup * kGroupsPerThreadInChunk * step_tasks();
    const std::size_t count = std::min(total - first, chunk_bound);
    const RotationThreads threads(count, split_limit);
    run(first, count, threads.plan().side_by_side * threads.plan().threads_each);
    first += count;
  }
}

}  // namespace

std::vector<LweShort> lookup_batch(const std::vector<LookupJob>& jobs) {
  interruption_point();
  const KeyContext& ctx = key_context();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!jobs[i].input || !jobs[i].table) fatal("lookup batch: lookup " + std::to_string(i) + " has no input or table");
    require_lookup_input(ctx, *jobs[i].input, "lookup batch (lookup " + std::to_string(i) + ")");
  }
  std::vector<LweShort> out(jobs.size());
  in_chunks(ctx, jobs.size(), [&](std::size_t first, std::size_t count, std::size_t threads) {
    std::vector<Accumulator> accs(count);
    std::vector<Accumulator*> acc_ptrs(count);
    std::vector<const fhe::u64*> inputs(count);
    for (std::size_t i = 0; i < count; ++i) {
      accs[i] = *jobs[first + i].table;
      acc_ptrs[i] = &accs[i];
      inputs[i] = jobs[first + i].input->data.data();
    }
    fhe::keyswitch_blind_rotate_batch(ctx.compact_keyswitch_key, ctx.fourier_bootstrap_key, inputs.data(),
                                      acc_ptrs.data(), count, threads);
    for (std::size_t i = 0; i < count; ++i) {
      out[first + i] = LweShort{fhe::sample_extract(accs[i], ctx.box_size / 2), ctx.fingerprint};
      out[first + i].modulus = ctx.ciphertext_modulus;
    }
    count_lookups(count);
  });
  return out;
}

std::vector<LweShort> table_lookup_each(const std::vector<LweShort>& inputs, const std::vector<std::uint64_t>& table) {
  const Accumulator acc = generate_lut_plain(table);
  std::vector<LookupJob> jobs(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) jobs[i] = {&inputs[i], &acc};
  return lookup_batch(jobs);
}

void blind_rotate_each(const KeyContext& ctx, Accumulator* const* accs, const fhe::u64* const* lwes,
                       std::size_t count) {
  in_chunks(ctx, count, [&](std::size_t first, std::size_t n, std::size_t threads) {
    fhe::blind_rotate_batch(accs + first, lwes + first, n, ctx.fourier_bootstrap_key, threads);
  });
}

}  // namespace molvar
