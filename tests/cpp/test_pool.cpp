// Pool work: constructs cancelled from outside never return with results missing, teams of
// threads form from the threads that are free, and the one owner of thread choice plans
// rotations from the pool's size and the work in flight. No keys.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_group.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fhe/parallel_tasks.h"
#include "lookup/pool.h"
#include "lookup/thread_choice.h"
#include "runtime/interruption.h"

namespace molvar {
namespace {

using std::chrono::milliseconds;

enum class Construct { StoppableMap, StoppablePair, WholeMap };

const char* name_of(Construct c) {
  switch (c) {
    case Construct::StoppableMap: return "parallel_stoppable";
    case Construct::StoppablePair: return "parallel_stoppable_pair";
    case Construct::WholeMap: return "parallel_whole";
  }
  return "?";
}

// What the branch that ran the nested construct saw.
struct Seen {
  bool concurrent = false;      // the other branch threw while this one was inside
  bool returned = false;        // the construct returned
  bool stopped = false;         // it threw Interrupted
  std::size_t ran = 0;          // tasks that ran to their end
  std::size_t total = 0;
};

// The fault of a network construction stopped by Ctrl-C: one branch of a pair throws while the
// other is inside a nested construct, which the cancellation reaches. Every task of the
// nested construct takes a while, so most have not started when the throw comes.
Seen cancel_from_outside(Construct kind) {
  constexpr std::size_t kTasks = 48;
  std::atomic<bool> inside{false};
  std::atomic<std::size_t> ran{0};
  Seen seen;
  seen.total = kind == Construct::StoppablePair ? 2 : kTasks;
  auto task = [&] {
    inside = true;
    std::this_thread::sleep_for(milliseconds(2));
    interruption_point();  // where a lookup would start
    ran.fetch_add(1);
  };
  auto thrower = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!inside && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    seen.concurrent = inside;
    throw Interrupted{};
  };
  auto nested = [&] {
    try {
      switch (kind) {
        case Construct::StoppableMap: parallel_stoppable(kTasks, [&](std::size_t) { task(); }); break;
        case Construct::StoppablePair:
          parallel_stoppable_pair([&] { task(); }, [&] { std::this_thread::sleep_for(milliseconds(50)); task(); });
          break;
        case Construct::WholeMap: parallel_whole(kTasks, [&](std::size_t) { task(); }); break;
      }
      seen.returned = true;
      seen.ran = ran.load();  // what a caller reading the results would find done
    } catch (const Interrupted&) {
      seen.stopped = true;
      throw;
    }
  };
  EXPECT_THROW(parallel_stoppable_pair(thrower, nested), Interrupted);
  return seen;
}

TEST(PoolConstructs, CancelledFromOutsideTheyStopOrFinishButNeverReturnIncomplete) {
  if (fhe::pool_thread_count() < 2) GTEST_SKIP() << "needs two pool threads for a branch to run beside another";
  struct Case {
    Construct kind;
    bool may_stop;  // stoppable: throws Interrupted or finishes; whole: always finishes
  };
  for (const Case c : {Case{Construct::StoppableMap, true}, Case{Construct::StoppablePair, true},
                       Case{Construct::WholeMap, false}}) {
    std::size_t concurrent = 0, stopped = 0;
    for (int round = 0; round < 8; ++round) {
      const Seen seen = cancel_from_outside(c.kind);
      if (!seen.concurrent) continue;
      ++concurrent;
      stopped += seen.stopped;
      if (seen.returned) {
        EXPECT_EQ(seen.ran, seen.total) << name_of(c.kind) << " returned with tasks not run";
      }
      if (!c.may_stop) {
        EXPECT_TRUE(seen.returned) << name_of(c.kind) << " did not finish";
      }
    }
    EXPECT_GT(concurrent, 0u) << name_of(c.kind) << ": the branches never ran side by side";
    if (c.may_stop) {
      EXPECT_GT(stopped, 0u) << name_of(c.kind) << " never stopped part way";
    }
  }
}

// A task that throws ends its own construct with its exception, stoppable or whole.
TEST(PoolConstructs, ATaskFailureIsRethrownAsItself) {
  auto fail_at_3 = [](std::size_t i) {
    if (i == 3) throw std::runtime_error("task 3 failed");
  };
  EXPECT_THROW(parallel_stoppable(8, fail_at_3), std::runtime_error);
  EXPECT_THROW(parallel_whole(8, fail_at_3), std::runtime_error);
  EXPECT_THROW(parallel_stoppable_pair([] {}, [] { throw std::runtime_error("second failed"); }), std::runtime_error);
}

TEST(PoolConstructs, EveryIndexRunsOnce) {
  for (std::size_t count : {0u, 1u, 2u, 7u, 100u}) {
    std::vector<std::atomic<int>> stoppable(count), whole(count);
    parallel_stoppable(count, [&](std::size_t i) { stoppable[i].fetch_add(1); });
    parallel_whole(count, [&](std::size_t i) { whole[i].fetch_add(1); });
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(stoppable[i].load(), 1) << "count " << count << " index " << i;
      EXPECT_EQ(whole[i].load(), 1) << "count " << count << " index " << i;
    }
  }
}

// run_team with the indices each member ran; returns the team's size.
std::size_t team_of(std::size_t wanted, milliseconds patience, std::vector<int>& ran) {
  std::size_t formed = 0;
  ran.assign(wanted, 0);
  std::vector<std::atomic<int>> counts(wanted);
  fhe::run_team(
      wanted, patience, [&](std::size_t size) { formed = size; },
      [&](std::size_t index, std::size_t size) {
        EXPECT_EQ(size, formed);
        counts[index].fetch_add(1);
      });
  for (std::size_t i = 0; i < wanted; ++i) ran[i] = counts[i].load();
  return formed;
}

TEST(Team, FormsFromTheThreadsFreeToJoinAndNeverWaitsForOthers) {
  std::vector<int> ran;
  // An arena of one thread: the caller alone, after the patience.
  tbb::task_arena one(1);
  one.execute([&] { EXPECT_EQ(team_of(2, milliseconds(20), ran), 1u); });
  EXPECT_EQ(ran, (std::vector<int>{1, 0}));
  if (fhe::pool_thread_count() < 2) GTEST_SKIP() << "the other cases need a second pool thread";
  // Every other pool thread busy until the team has formed: the caller alone, without
  // waiting for a thread that is not free.
  {
    std::atomic<bool> release{false};
    std::atomic<std::size_t> busy{0};
    tbb::task_group hog;
    const std::size_t others = fhe::pool_thread_count() - 1;
    for (std::size_t t = 0; t < others; ++t)
      hog.run([&] {
        busy.fetch_add(1);
        while (!release) std::this_thread::yield();
      });
    while (busy.load() < others) std::this_thread::yield();
    EXPECT_EQ(team_of(2, milliseconds(20), ran), 1u);
    EXPECT_EQ(ran, (std::vector<int>{1, 0}));
    release = true;
    hog.wait();
  }
  // Free threads: every member index from 0 to size - 1 runs once, the others never.
  for (int round = 0; round < 20; ++round) {
    const std::size_t size = team_of(2, milliseconds(50), ran);
    ASSERT_GE(size, 1u);
    ASSERT_LE(size, 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(ran[i], i < size ? 1 : 0) << "member " << i;
  }
}

TEST(Team, AFailedStartRunsNoMember) {
  std::atomic<int> members{0};
  EXPECT_THROW(fhe::run_team(
                   2, milliseconds(5), [](std::size_t) { throw std::runtime_error("no buffers"); },
                   [&](std::size_t, std::size_t) { members.fetch_add(1); }),
               std::runtime_error);
  EXPECT_EQ(members.load(), 0);
}

TEST(ThreadChoice, PlanFollowsThePoolAndTheWorkInFlight) {
  struct Case {
    std::size_t rotations, split_limit, pool;
    bool alone, pays;
    RotationPlan plan;
  };
  const Case cases[] = {
      // A lookup alone: split over the free threads, up to one per output polynomial.
      {1, 2, 2, true, true, {1, 2}},
      {1, 2, 16, true, true, {1, 2}},
      {1, 4, 16, true, true, {1, 4}},
      {1, 2, 1, true, true, {1, 1}},   // a pool of one thread (MOLVAR_TFHE_THREADS=1)
      {1, 2, 2, true, false, {1, 1}},  // splitting does not pay here
      {1, 2, 2, false, true, {1, 1}},  // beside other work of ours
      // A batch spreads whole rotations over the pool, and splits only what is left.
      {2, 2, 2, true, true, {2, 1}},
      {5, 2, 2, true, true, {2, 1}},
      {5, 2, 16, true, true, {5, 2}},
      {5, 2, 16, true, false, {5, 1}},
      {8, 2, 16, true, true, {8, 2}},
      {16, 2, 16, true, true, {16, 1}},
      {40, 2, 16, true, true, {16, 1}},
      {40, 2, 16, false, true, {1, 1}},
      {0, 2, 16, true, true, {1, 1}},
  };
  for (const Case& c : cases) {
    const RotationPlan p = plan_rotations(c.rotations, c.split_limit, c.pool, c.alone, c.pays);
    EXPECT_EQ(p, c.plan) << c.rotations << " rotations, limit " << c.split_limit << ", pool " << c.pool
                         << (c.alone ? ", alone" : ", beside other work") << (c.pays ? ", split pays" : "")
                         << ": got " << p.side_by_side << " x " << p.threads_each;
  }
}

TEST(ThreadChoice, RotationsBesideOtherWorkRunOnOneThread) {
  {
    const PoolWorkInFlight construct;
    const RotationThreads lone(1, 2);
    EXPECT_EQ(lone.plan(), (RotationPlan{1, 1}));
  }
  const RotationThreads first(1, 2);
  EXPECT_LE(first.plan().threads_each, 2u);
  const RotationThreads second(1, 2);
  EXPECT_EQ(second.plan(), (RotationPlan{1, 1}));
}

TEST(ThreadChoice, SplitTrialsDecideOnceFromTheMedians) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<double> single, split;  // SplitTrials::kEach each
    bool pays;
  };
  const Case cases[] = {
      {"split clearly faster", {10, 10, 11, 10, 12}, {6, 6, 7, 6, 6}, true},
      {"split slower", {10, 10, 11, 10, 12}, {14, 30, 12, 13, 40}, false},
      {"split about as fast", {10, 10, 10, 10, 10}, {9.5, 9.5, 9.5, 9.5, 9.5}, false},
      {"one slow split outlier", {10, 10, 10, 10, 10}, {6, 6, 6, 6, 60}, true},
      {"split failed thrice", {10, 10, 10, 10, 10}, {6, inf, inf, inf, 6}, false},
  };
  for (const Case& c : cases) {
    SplitTrials trials;
    for (std::size_t i = 0; i < 2 * SplitTrials::kEach; ++i) {
      EXPECT_FALSE(trials.decided()) << c.what;
      const long t = trials.begin();
      ASSERT_EQ(t, static_cast<long>(i)) << c.what;
      trials.record(t, t % 2 == 1 ? c.split[i / 2] : c.single[i / 2]);
    }
    EXPECT_EQ(trials.begin(), -1) << c.what;
    EXPECT_TRUE(trials.decided()) << c.what;
    EXPECT_EQ(trials.split_pays(), c.pays) << c.what;
  }
}

}  // namespace
}  // namespace molvar
