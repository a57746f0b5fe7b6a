// Threads that share one key set: resident memory with eight threads that each made their
// key context and ran a lookup, against one such thread ("rss_ratio", to stay at most 1.2),
// and the cost of a further thread's first use of the keys against one plain bootstrapped
// lookup measured in the same run ("first_use_per_lookup"). "files_read_by_later_threads"
// counts key files read after the first thread: 0 while the set is shared.
//
// Runs in a temporary directory of its own, removed at the end; its key set is generated
// there first (not by the measured threads).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "keys/key_context.h"
#include "keys/key_files.h"
#include "lookup/lookup.h"
#include "scratch_main.h"

using namespace molvar;
using molvar::bench::silently;

namespace {

double resident_bytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Threads that each make their key context, encrypt and run one lookup, then stay alive
// (holding their context) until released.
class Users {
 public:
  // Starts one more user and waits until it has done its lookup; returns the seconds its
  // key context took.
  double add() {
    double context_seconds = 0;
    bool done = false;
    threads_.emplace_back([&, this] {
      silently([&] {
        const auto t = std::chrono::steady_clock::now();
        key_context();
        context_seconds = seconds_since(t);
        benchmark::DoNotOptimize(table_lookup(encrypt_short(3), {1, 2, 3, 0}));
      });
      std::unique_lock<std::mutex> lock(mutex_);
      done = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done; });
    return context_seconds;
  }
  ~Users() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::vector<std::thread> threads_;
};

void BM_EightThreadsShareOneKeySet(benchmark::State& state) {
  // The key files, made once by a context that is dropped again.
  silently([] { (void)load_or_generate_keys(parameter_set()); });
  for (auto _ : state) {
    Users users;
    users.add();
    const double one = resident_bytes();
    const std::uint64_t reads = file_reads();
    double first_use = 0;
    for (int i = 1; i < 8; ++i) first_use += users.add();
    const double eight = resident_bytes();
    state.counters["rss_one_MB"] = one / 1e6;
    state.counters["rss_eight_MB"] = eight / 1e6;
    state.counters["rss_ratio"] = eight / one;
    state.counters["files_read_by_later_threads"] = static_cast<double>(file_reads() - reads);

    // One plain bootstrapped lookup on a thread of its own, for the scale of first_use.
    double lookup = 0;
    std::thread([&] {
      silently([&] {
        const LweShort x = encrypt_short(3);
        const Accumulator acc = generate_lut_plain({1, 2, 3, 0});
        benchmark::DoNotOptimize(bootstrapped_lookup(x, acc));
        const int n = 10;
        const auto t = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(bootstrapped_lookup(x, acc));
        lookup = seconds_since(t) / n;
      });
    }).join();
    state.counters["first_use_per_lookup"] = first_use / 7 / lookup;
  }
}
BENCHMARK(BM_EightThreadsShareOneKeySet)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return molvar::bench::run_in_scratch_directory(argc, argv, "molvar-bench-sharing-");
}
