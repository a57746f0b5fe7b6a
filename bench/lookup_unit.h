// The unit of the benchmarks that state their figures in plain lookups: one 16-entry
// bootstrapped lookup on one thread, measured first in the same run, so that ratios hold on
// a busy machine ("x_lookup" = time / plain lookup time).
//
// Thread safety: benchmarks run one after another on the main thread; nothing here is
// meant for concurrent use.
#pragma once
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "keys/key_context.h"
#include "lookup/lookup.h"
#include "values/lwe_short.h"

namespace molvar::bench {

inline double g_plain_lookup = 0;  // seconds, best of BM_PlainLookup; 0 until it ran

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Sets best_ms and, once the unit is known, x_lookup.
inline void report_ratio(benchmark::State& state, double best) {
  state.counters["best_ms"] = best * 1e3;
  if (g_plain_lookup > 0) state.counters["x_lookup"] = best / g_plain_lookup;
}

// Times op per iteration (manual time) with the pool held to `threads`, after one warm-up
// run (per-thread caches, worker threads) and then `before_loop`; returns the best time.
inline double time_best(benchmark::State& state, std::size_t threads, const std::function<void()>& op,
                        const std::function<void()>& before_loop = {}) {
  key_context();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  op();
  if (before_loop) before_loop();
  double best = 1e9;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    op();
    const double t = seconds_since(t0);
    state.SetIterationTime(t);
    best = std::min(best, t);
  }
  return best;
}

// Register first in a benchmark file: BENCHMARK(BM_PlainLookup)->UseManualTime()->
// Unit(benchmark::kMillisecond)->MinTime(1.0).
inline void BM_PlainLookup(benchmark::State& state) {
  const LweShort x = encrypt_short(5);
  const Accumulator acc = generate_lut_plain({1, 2, 3, 0, 1, 2});
  double best = 1e9;
  report_ratio(state, time_best(state, 1, [&] {
                 const auto t0 = std::chrono::steady_clock::now();
                 benchmark::DoNotOptimize(bootstrapped_lookup(x, acc));
                 best = std::min(best, seconds_since(t0));
               }));
  g_plain_lookup = best;
}

}  // namespace molvar::bench
