// Many independent lookups at once.
//
// A lookup alone streams the whole bootstrapping key from memory and, on a pool of several
// threads, either runs on one of them or is split over them with a meeting after every step.
// Lookups that do not depend on one another are instead handed over together: their inputs
// go through the keyswitching key together, and their rotations advance in lockstep groups
// that read each GGSW once for the whole group (fhe/blind_rotate_batch.h), the groups side
// by side on the pool's threads. How many threads a batch gets is decided by the one owner
// of thread choice (lookup/thread_choice.h): all of the pool when nothing else of ours runs,
// one thread inside a pool construct whose other tasks already keep the pool busy.
//
// Results: every entry point here returns, word for word, what the single lookups of
// lookup.h return one at a time, whatever the pool size or the batch size.
//
// Stopping: a batch is worked through in chunks of a few groups per thread, with an
// interruption point before each chunk; a chunk, once started, finishes whole. The lookups
// of an interrupted batch are lost with it (the outputs belong to the call).
//
// Thread safety: every function may be called from any thread; the inputs and tables are
// only read.
#pragma once
#include <cstddef>
#include <vector>

#include "fhe/glwe.h"
#include "values/lwe_short.h"

namespace molvar {

struct KeyContext;
using Accumulator = fhe::GlweCiphertext;

// One lookup of a batch: bootstrapped_lookup(*input, *table). Neither may be null.
struct LookupJob {
  const LweShort* input = nullptr;
  const Accumulator* table = nullptr;
};

// bootstrapped_lookup(*job.input, *job.table) for every job, in order. Fatal errors as
// bootstrapped_lookup's, naming the job, before any lookup runs. Counts as jobs.size()
// lookups.
std::vector<LweShort> lookup_batch(const std::vector<LookupJob>& jobs);

// table_lookup(inputs[i], table) for every input: one table for the whole list.
std::vector<LweShort> table_lookup_each(const std::vector<LweShort>& inputs, const std::vector<std::uint64_t>& table);

// For i < count: blind_rotate(ctx, *accs[i], lwes[i]) (small-key ciphertexts, already
// keyswitched), batched. The accumulators must be distinct; they are rotated in place.
void blind_rotate_each(const KeyContext& ctx, Accumulator* const* accs, const fhe::u64* const* lwes,
                       std::size_t count);

}  // namespace molvar
