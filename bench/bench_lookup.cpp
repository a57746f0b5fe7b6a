// Bootstrapped lookups as the lookup engine runs them, each figure next to one plain lookup
// on one thread measured first in the same run ("x_lookup" = time / plain lookup time):
//   BM_PlainLookup          the unit: one 16-entry lookup, the pool held to one thread;
//   BM_LoneLookup/threads   one lookup alone, the pool held to 1 or 2 threads (with 2, the
//                           engine may split its blind rotation over both);
//   BM_LookupPair/threads   two independent lookups handed to the pool together: time per
//                           pair ("x_lookup" near 1 on two free cores, 2 on one).
#include <benchmark/benchmark.h>
#include <tbb/parallel_invoke.h>

#include "lookup/lookup.h"
#include "lookup_unit.h"

using namespace molvar;
using namespace molvar::bench;

namespace {

BENCHMARK(BM_PlainLookup)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_LoneLookup(benchmark::State& state) {
  const LweShort x = encrypt_short(5);
  const Accumulator acc = generate_lut_plain({1, 2, 3, 0, 1, 2});
  report_ratio(state, time_best(state, static_cast<std::size_t>(state.range(0)),
                                [&] { benchmark::DoNotOptimize(bootstrapped_lookup(x, acc)); }));
}
BENCHMARK(BM_LoneLookup)->ArgName("threads")->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LookupPair(benchmark::State& state) {
  const LweShort x = encrypt_short(5), y = encrypt_short(6);
  const Accumulator acc = generate_lut_plain({1, 2, 3, 0, 1, 2});
  report_ratio(state, time_best(state, static_cast<std::size_t>(state.range(0)), [&] {
                 tbb::parallel_invoke([&] { benchmark::DoNotOptimize(bootstrapped_lookup(x, acc)); },
                                      [&] { benchmark::DoNotOptimize(bootstrapped_lookup(y, acc)); });
               }));
}
BENCHMARK(BM_LookupPair)->ArgName("threads")->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
