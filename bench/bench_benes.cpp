// Benes networks: radix sort, construction and application, each with the thread pool held
// to 1 and to 2 threads (the argument). Counters: "lookups", the bootstrapped lookups per
// iteration over all threads, and "per_lookup", the wall time per lookup.
//
// lookup_count() sees only the calling thread; the count of a run does not depend on the
// scheduling (see run()).
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "benes/benes_apply.h"
#include "benes/benes_construct.h"
#include "keys/key_context.h"
#include "lookup/lookup.h"
#include "values/lwe_int.h"

using namespace molvar;

namespace {
std::map<std::string, std::uint64_t>& counted() {
  static std::map<std::string, std::uint64_t> m;
  return m;
}

// With the pool held to one thread every lookup runs on the calling thread and is counted
// in the timed loop; with more threads the count comes from the one-thread run of the same
// benchmark, or from one untimed run held to one thread.
void run(benchmark::State& state, const std::string& name, const std::function<void()>& op) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  key_context();
  if (threads > 1 && !counted().contains(name)) {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    const std::uint64_t before = lookup_count();
    op();
    counted()[name] = lookup_count() - before;
  }
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  // Worker threads load the keys on their first task: done here, outside the timing.
  if (threads > 1)
    tbb::parallel_for(0, 64, [](int) {
      key_context();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
  const std::uint64_t before = lookup_count();
  for (auto _ : state) op();
  if (threads == 1) counted()[name] = (lookup_count() - before) / state.iterations();
  const std::uint64_t lookups = counted()[name];
  state.counters["lookups"] = static_cast<double>(lookups);
  if (lookups > 0)
    state.counters["per_lookup"] = benchmark::Counter(
        static_cast<double>(lookups) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::vector<std::uint32_t> sample_values(std::size_t count, std::uint32_t mask) {
  std::vector<std::uint32_t> v;
  std::uint32_t s = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    s = s * 1103515245u + 12345u;
    v.push_back((s >> 16) & mask);
  }
  return v;
}

std::vector<LwePacked> encrypt_all(const std::vector<std::uint32_t>& values, std::size_t bit_size) {
  std::vector<LwePacked> out;
  for (std::uint32_t v : values) out.push_back(encrypt_packed(v, bit_size));
  return out;
}

void BM_RadixSort16x8(benchmark::State& s) {
  std::vector<std::uint32_t> values = sample_values(16, 0xFF);
  const std::vector<LwePacked> data = encrypt_all(values, 8);
  std::vector<LwePacked> sorted;
  run(s, "sort", [&] { sorted = radix_sort(data).second; });
  std::sort(values.begin(), values.end());
  for (std::size_t i = 0; i < values.size(); ++i)
    if (decrypt_packed(sorted[i]) != values[i]) return s.SkipWithError("wrong order");
}

void BM_Construct64(benchmark::State& s) {
  std::vector<LweShort> bits;
  for (std::uint32_t v : sample_values(64, 1)) bits.push_back(encrypt_short(v));
  run(s, "construct", [&] { benchmark::DoNotOptimize(benes_construct_sub(bits)); });
}

void BM_Apply16x8(benchmark::State& s) {
  std::vector<LweShort> bits;
  for (std::uint32_t v : sample_values(16, 1)) bits.push_back(encrypt_short(v));
  const Benes net = unflatten(benes_construct(bits).first);
  const std::vector<LwePacked> data = encrypt_all(sample_values(16, 0xFF), 8);
  run(s, "apply", [&] { benchmark::DoNotOptimize(apply_network(data, net, false)); });
}
}  // namespace

BENCHMARK(BM_RadixSort16x8)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Construct64)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Apply16x8)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
