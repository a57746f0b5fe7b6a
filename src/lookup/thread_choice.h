// The one owner of thread choice: how many threads a blind rotation runs on, how many
// rotations run side by side, and how many tasks an engine step is split into. Nothing else
// decides a thread count; the engine runs what it is told.
//
// What it decides from: the pool's limit (pool_thread_count(): the cores this process may run
// on, or MOLVAR_TFHE_THREADS) and the work of ours in flight: the rotations running now, and
// the pool constructs of ours (lookup/pool.h) running now.
//
// The rule:
//  - An engine step of one operation (a keyswitch, a packing, extractions, a ring-to-ring
//    keyswitch) is split into step_tasks() tasks: one per pool thread.
//  - A rotation alone (no other rotation, no pool construct of ours running) is split over
//    min(pool threads, one per output polynomial) threads when splitting pays on this
//    machine, else it runs on one thread.
//  - A rotation beside other work of ours runs on one thread: the pool's threads are already
//    busy with whole rotations (the other tasks of the construct it runs in), and the
//    threads of a split rotation would only wait for one another.
//  - m independent rotations planned together (a batch) run min(m, free threads) side by
//    side, each split over free / m threads when that is 2 or more and splitting pays.
//
// Whether splitting pays is measured once per process (SplitTrials): the first lone
// rotations run alternately split and on one thread, and the kind that proved faster is kept
// for the rest of the process, splitting only when clearly faster. On some hosts the threads
// of a split rotation run side by side at nearly twice the speed; on others (virtual
// processors that share a core, other processes on the cores) a split rotation is slower
// than one thread, its threads losing each other at the meeting point after every step.
//
// Results never depend on any of this, only time does.
//
// Thread safety: every function and class here may be used from any thread at any time.
#pragma once
#include <atomic>
#include <cstddef>

namespace molvar {

// How to run a number of independent rotations.
struct RotationPlan {
  std::size_t side_by_side = 1;  // rotations (or lockstep groups of them) running at once
  std::size_t threads_each = 1;  // threads each of those is split over
};

bool operator==(const RotationPlan& a, const RotationPlan& b);

// The rule above as a function of its inputs: `rotations` independent rotations, each
// splittable over at most `split_limit` threads, on a pool of `pool_threads` threads that
// nothing else of ours uses (`alone`) or not.
RotationPlan plan_rotations(std::size_t rotations, std::size_t split_limit, std::size_t pool_threads, bool alone,
                            bool split_pays);

// Holds the pool's threads for `rotations` independent rotations about to run, for its
// lifetime, and says how to run them. Make one just before the rotations and let it end
// just after them: the rotations count as work in flight meanwhile, and a lone rotation
// that is one of the measured trials is timed.
class RotationThreads {
 public:
  // split_limit: the most threads one rotation can use, one per output polynomial (the
  // bootstrapping key's GLWE size).
  RotationThreads(std::size_t rotations, std::size_t split_limit);
  ~RotationThreads();
  RotationThreads(const RotationThreads&) = delete;
  RotationThreads& operator=(const RotationThreads&) = delete;

  const RotationPlan& plan() const { return plan_; }

 private:
  RotationPlan plan_;
  std::size_t rotations_ = 0;
  long trial_ = -1;  // the trial this rotation is, or -1
  double started_ = 0;
};

// Marks a pool construct of ours running, for its lifetime (lookup/pool.h makes them).
class PoolWorkInFlight {
 public:
  PoolWorkInFlight();
  ~PoolWorkInFlight();
  PoolWorkInFlight(const PoolWorkInFlight&) = delete;
  PoolWorkInFlight& operator=(const PoolWorkInFlight&) = delete;
};

// Tasks an engine step of one operation is split into.
std::size_t step_tasks();

// Decides once whether splitting a lone rotation pays: kEach rotations are timed each way,
// alternately, and the verdict is kept from then on. Split wins when the median of its
// times is below kClearlyFaster times that of one thread.
class SplitTrials {
 public:
  static constexpr std::size_t kEach = 5;
  static constexpr double kClearlyFaster = 0.9;

  // A trial to run: its number (even: one thread, odd: split), or -1 when none is left.
  long begin();
  // The time of trial `trial`; a trial that failed counts as infinitely slow.
  void record(long trial, double seconds);
  // Whether to split lone rotations: false until every trial is recorded.
  bool split_pays() const { return verdict_.load(std::memory_order_acquire) == kSplit; }
  bool decided() const { return verdict_.load(std::memory_order_acquire) != kUndecided; }

 private:
  enum : int { kUndecided, kSplit, kSingle };
  std::atomic<std::size_t> begun_{0}, recorded_{0};
  double seconds_[2 * kEach] = {};  // each written by the thread of its trial, read after all are
  std::atomic<int> verdict_{kUndecided};
};

}  // namespace molvar
