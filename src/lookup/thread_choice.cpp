/*
 * Puts the thread-choice rule into effect. RotationThreads adds its rotations to a process-wide
 * count for its lifetime and calls the work alone only when nothing was counted before it and no
 * PoolWorkInFlight is alive; it then takes its plan from plan_rotations. While SplitTrials has no
 * verdict, a lone splittable rotation may become a timed trial, alternately on one thread and
 * split. Its destructor records the time, and the last trial recorded sets the verdict that later
 * plans read.
 */
#include "lookup/thread_choice.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>

#include "fhe/parallel_tasks.h"

namespace molvar {

namespace {

std::atomic<std::size_t> g_rotations{0};  // rotations in flight, counted by RotationThreads
std::atomic<std::size_t> g_constructs{0};  // pool constructs of ours in flight
SplitTrials g_trials;

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sorts in place and takes the upper middle: with n = kEach = 5, the third smallest, so {3, 1, 5,
// 2, 4} gives 3.
double median(double* v, std::size_t n) {
  std::sort(v, v + n);
  return v[n / 2];
}

}  // namespace

bool operator==(const RotationPlan& a, const RotationPlan& b) {
  return a.side_by_side == b.side_by_side && a.threads_each == b.threads_each;
}

RotationPlan plan_rotations(std::size_t rotations, std::size_t split_limit, std::size_t pool_threads, bool alone,
                            bool split_pays) {
  // Outside a lone run only one thread is counted free, which makes every rotation single-threaded
  // and one at a time.
  const std::size_t free = alone ? std::max<std::size_t>(1, pool_threads) : 1;
  RotationPlan plan;
  plan.side_by_side = std::clamp<std::size_t>(rotations, 1, free);
  // Example: pool 8, alone, 2 rotations, split_limit 2, split pays: side_by_side 2, threads_each
  // clamp(4, 1, 2) = 2; with 8 or more rotations nothing is split.
  if (split_pays && rotations >= 1 && rotations < free)
    plan.threads_each = std::clamp<std::size_t>(free / rotations, 1, std::max<std::size_t>(1, split_limit));
  return plan;
}

RotationThreads::RotationThreads(std::size_t rotations, std::size_t split_limit) {
  // fetch_add returns the count before this one, and the add happens even when not alone, so the
  // destructor's subtraction always balances it.
  const bool alone = g_rotations.fetch_add(rotations, std::memory_order_acq_rel) == 0 &&
                     g_constructs.load(std::memory_order_acquire) == 0;
  const std::size_t pool = fhe::pool_thread_count();
  plan_ = plan_rotations(rotations, split_limit, pool, alone, g_trials.split_pays());
  // A lone rotation that could split is a trial while the verdict is open.
  if (alone && rotations == 1 && pool > 1 && split_limit > 1 && !g_trials.decided()) {
    trial_ = g_trials.begin();
    if (trial_ >= 0) {
      // Overrides the plan, which cannot split before a verdict: odd trials split, even ones run
      // on one thread.
      plan_.threads_each = trial_ % 2 == 1 ? std::min(pool, split_limit) : 1;
      started_ = now_seconds();
    }
  }
  rotations_ = rotations;
}

RotationThreads::~RotationThreads() {
  if (trial_ >= 0)
    g_trials.record(trial_, std::uncaught_exceptions() ? std::numeric_limits<double>::infinity()
                                                       : now_seconds() - started_);
  g_rotations.fetch_sub(rotations_, std::memory_order_acq_rel);
}

PoolWorkInFlight::PoolWorkInFlight() { g_constructs.fetch_add(1, std::memory_order_acq_rel); }

PoolWorkInFlight::~PoolWorkInFlight() { g_constructs.fetch_sub(1, std::memory_order_acq_rel); }

std::size_t step_tasks() { return fhe::pool_thread_count(); }

long SplitTrials::begin() {
  // A cheap check once all trials are handed out; the fetch_add result is checked again because
  // several threads can pass this test together.
  if (begun_.load(std::memory_order_relaxed) >= 2 * kEach) return -1;
  const std::size_t t = begun_.fetch_add(1, std::memory_order_acq_rel);
  return t < 2 * kEach ? static_cast<long>(t) : -1;
}

void SplitTrials::record(long trial, double seconds) {
  if (trial < 0 || trial >= static_cast<long>(2 * kEach)) return;
  seconds_[trial] = seconds;
  // The thread that records the last trial sees every time (acquire-release on the count).
  if (recorded_.fetch_add(1, std::memory_order_acq_rel) + 1 != 2 * kEach) return;
  double single[kEach], split[kEach];
  for (std::size_t i = 0; i < kEach; ++i) {
    single[i] = seconds_[2 * i];
    split[i] = seconds_[2 * i + 1];
  }
  // Example: single median 1.0 s, split 0.85 s: 0.85 < 0.9, so split; a split median of 0.95 s
  // keeps one thread.
  const bool pays = median(split, kEach) < kClearlyFaster * median(single, kEach);
  verdict_.store(pays ? kSplit : kSingle, std::memory_order_release);
}

}  // namespace molvar
