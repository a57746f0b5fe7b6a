// One-hot encodings and their keys, each figure next to one plain bootstrapped lookup measured
// first in the same run ("x_lookup" = time / plain lookup time), so ratios hold on a busy
// machine. "peak_MiB" is the process's peak resident size during the benchmark (the base
// keys, about 250 MiB, included); "added_MiB" what the benchmark added to the resident size
// at its start; "held_MiB" what a loaded set adds to the resident size once loaded.
//   BM_PlainLookup                the unit: one 16-entry bootstrapped lookup, one thread;
//   BM_GenerateSet4               making and writing the 4-piece prefix-sum key set (3 keys);
//   BM_LoadSet4/shared            loading it on a new thread: from the file and checked
//                                 (shared 0), or taking the copy another thread holds (1);
//   BM_Ring2RingKeyswitch/threads one ring-to-ring keyswitch of an encryption (level 2 of 4
//                                 pieces), with the compact key a loaded set holds;
//   BM_Calibrate11/threads        the calibration of an 11-bit integer, part of each onehot2;
//   BM_Onehot2/path/threads       onehot2 of an 11-bit integer, path 0 extraction and packing
//                                 (no key file), 1 ring-to-ring keys (file present);
//   BM_Onehot12/threads           onehot() of a 12-bit integer: bits, calibration, the high
//                                 part's list and 2 ring-to-ring one-hot lists of 2048.
// The thread pool is held to the given number of threads. Run in an empty directory: the
// keys are made there.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "keys/key_context.h"
#include "largelut/calibration.h"
#include "largelut/piece_layout.h"
#include "lookup/lookup.h"
#include "lookup_unit.h"
#include "onehot/lwe_onehot.h"
#include "onehot/onehot.h"
#include "onehot/prefix_sum_keys.h"
#include "onehot/ring2ring.h"
#include "values/lwe_int.h"

using namespace molvar;
using namespace molvar::bench;
using fhe::u64;

namespace {

// VmRSS or VmHWM of this process, MiB.
double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  return 0;
}

// Resets the peak resident size to the current one (Linux: clear_refs 5).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void report(benchmark::State& state, double best, double rss_before) {
  report_ratio(state, best);
  state.counters["peak_MiB"] = status_mib("VmHWM:");
  state.counters["added_MiB"] = status_mib("VmHWM:") - rss_before;
}

// Times op per iteration (manual time, best kept) with the pool held to `threads`; the peak
// resident size is taken from after the warm-up run.
void timed(benchmark::State& state, std::size_t threads, const std::function<void()>& op) {
  double rss = 0;
  const double best = time_best(state, threads, op, [&] {
    reset_peak();
    rss = status_mib("VmRSS:");
  });
  report(state, best, rss);
}

// Runs op once on a new thread whose key context is made before the clock starts.
double on_new_thread(const std::function<void()>& op) {
  double t = 0;
  std::thread th([&] {
    key_context();
    const auto t0 = std::chrono::steady_clock::now();
    op();
    t = seconds_since(t0);
  });
  th.join();
  return t;
}

// The working directory for the duration of a scope.
struct InDirectory {
  std::filesystem::path old = std::filesystem::current_path();
  explicit InDirectory(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(old); }
};

BENCHMARK(BM_PlainLookup)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_GenerateSet4(benchmark::State& state) {
  key_context();
  for (auto _ : state) {
    std::filesystem::remove(prefix_sum_key_path(4));
    reset_peak();
    const double rss = status_mib("VmRSS:");
    const double t = on_new_thread([] { load_or_generate_ring2ring_keys(key_set(), 4); });
    state.SetIterationTime(t);
    report(state, t, rss);
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(prefix_sum_key_path(4))) / 1e6;
}
BENCHMARK(BM_GenerateSet4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LoadSet4(benchmark::State& state) {
  // With `held`, the key set holds the set already (this thread made it), and a new thread
  // only takes it; without, the new thread reads and checks the file.
  const bool held = state.range(0) != 0;
  key_context();
  if (!prefix_sum_key_file_exists(4)) on_new_thread([] { load_or_generate_ring2ring_keys(key_set(), 4); });
  if (held) prefix_sum_keys(4);
  for (auto _ : state) {
    reset_peak();
    const double rss = status_mib("VmRSS:");
    double grown = 0;
    const double t = on_new_thread([&] {
      if (held) {
        prefix_sum_keys(4);
        grown = status_mib("VmRSS:") - rss;
      } else {
        const Ring2RingKeySet set = load_or_generate_ring2ring_keys(key_set(), 4);
        grown = status_mib("VmRSS:") - rss;
      }
    });
    state.SetIterationTime(t);
    report(state, t, rss);
    state.counters["held_MiB"] = grown;
  }
}
BENCHMARK(BM_LoadSet4)->ArgName("held")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Ring2RingKeyswitch(benchmark::State& state) {
  const PieceLayout layout = decompose_count(4);
  const CompactRing2RingKey& key = prefix_sum_keys(4)[2];
  // An encryption, not a trivial accumulator: its mask, like that of a rotated accumulator,
  // is uniform, so its digits are those a real switch sees.
  const Accumulator in = encrypted_box_accumulator(layout, encrypt_short(1));
  Accumulator out;
  timed(state, static_cast<std::size_t>(state.range(0)), [&] { ring2ring_keyswitch(layout, key, in, out, 2); });
}
BENCHMARK(BM_Ring2RingKeyswitch)->ArgName("threads")->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// The calibration inside every onehot2 of 11 bits: 12 lookups for the bits, 6 bootstraps,
// 4 keyswitches.
void BM_Calibrate11(benchmark::State& state) {
  const LweInt x = encrypt_int(1500, 11);
  PieceLayout layout = decompose_width(11);
  layout.thread_count = 8;
  timed(state, static_cast<std::size_t>(state.range(0)),
        [&] { benchmark::DoNotOptimize(calibrate_integer(x, 11, layout)); });
}
BENCHMARK(BM_Calibrate11)->ArgName("threads")->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Onehot2(benchmark::State& state) {
  const bool ring2ring = state.range(0) != 0;
  const auto threads = static_cast<std::size_t>(state.range(1));
  const LweInt x = encrypt_int(1500, 11);
  const LweShort b = encrypt_short(3);
  prefix_sum_keys(4);
  // The packing path runs where no key file is found.
  InDirectory dir(ring2ring ? std::filesystem::current_path() : std::filesystem::current_path() / "no-key-files");
  std::vector<LweShort> out;
  timed(state, threads, [&] { out = lwe_onehot_by(x, b); });
  if (out.size() != 2048 || decrypt_short(out[1500]) != 3 || decrypt_short(out[1499]) != 0)
    state.SkipWithError("wrong one-hot list");
}
BENCHMARK(BM_Onehot2)
    ->ArgNames({"ring2ring", "threads"})
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->MinTime(3.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Onehot12(benchmark::State& state) {
  const LweInt x = encrypt_int(3000, 12);
  prefix_sum_keys(4);
  std::vector<LweShort> out;
  timed(state, static_cast<std::size_t>(state.range(0)), [&] { out = lwe_onehot(x); });
  if (out.size() != 4096 || decrypt_short(out[3000]) != 1) state.SkipWithError("wrong one-hot list");
}
BENCHMARK(BM_Onehot12)->ArgName("threads")->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
