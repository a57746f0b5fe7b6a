// A list operation as one batch of lookups against the same lookups handed to the pool one
// by one (parallel_stoppable over the single operation), and the share of an encrypted-table
// lookup spent building its table. Ratios (x_lookup) to one plain lookup on one thread
// measured first in the same run (lookup_unit.h).
//
//   BM_Xor64/threads:T/batch:B   XOR of two 64-element lists per element; B = 1 one batch
//                                (short_op_each), B = 0 parallel_stoppable over short_xor
//   BM_EncryptedTable            building the accumulator of a two-entry encrypted table
//   BM_EncryptedLookup           the whole encrypted-table lookup
#include <benchmark/benchmark.h>

#include <vector>

#include "arith/short_ops.h"
#include "arith/short_ops_each.h"
#include "lookup/pool.h"
#include "lookup_unit.h"

using namespace molvar;
using namespace molvar::bench;

namespace {

constexpr std::size_t kElements = 64;

void BM_Xor64(benchmark::State& state) {
  const std::size_t threads = static_cast<std::size_t>(state.range(0));
  const bool batch = state.range(1) != 0;
  Shorts a, b;
  for (std::size_t i = 0; i < kElements; ++i) {
    a.push_back(encrypt_short(static_cast<std::uint32_t>(i % 4)));
    b.push_back(encrypt_short(static_cast<std::uint32_t>((i / 4) % 4)));
  }
  const double best = time_best(state, threads, [&] {
    if (batch) {
      benchmark::DoNotOptimize(short_op_each(ShortOp::Xor, a, b, "xor"));
    } else {
      Shorts out(kElements);
      parallel_stoppable(kElements, [&](std::size_t i) { out[i] = short_xor(a[i], b[i]); });
      benchmark::DoNotOptimize(out);
    }
  });
  report_ratio(state, best / kElements);
}

void BM_EncryptedTable(benchmark::State& state) {
  const LweShort c = encrypt_short(1), x = encrypt_short(2), y = encrypt_short(3);
  report_ratio(state, time_best(state, 1, [&] { benchmark::DoNotOptimize(encrypted_table_accumulator({x, y}, c)); }));
}

void BM_EncryptedLookup(benchmark::State& state) {
  const LweShort c = encrypt_short(1), x = encrypt_short(2), y = encrypt_short(3);
  report_ratio(state, time_best(state, 1, [&] { benchmark::DoNotOptimize(encrypted_table_lookup({x, y}, c)); }));
}

}  // namespace

BENCHMARK(BM_PlainLookup)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Xor64)
    ->ArgNames({"threads", "batch"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptedTable)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptedLookup)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
