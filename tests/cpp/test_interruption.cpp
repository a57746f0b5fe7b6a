// Interruption points: which thread asks the hook, scopes nesting, the generator borrow that
// defers the hook, and cancellation reaching pool workers. No keys: the points are exercised
// directly, as a long operation would reach them between its steps.
#include <gtest/gtest.h>

#include <tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "keys/key_context.h"
#include "runtime/interruption.h"

namespace molvar {
namespace {

int g_asked = 0;
bool stop_hook() {
  ++g_asked;
  return true;
}
bool go_on_hook() {
  ++g_asked;
  return false;
}

TEST(Interruption, ScopesDecideWhetherAndWhichHookIsAsked) {
  g_asked = 0;
  interruption_point();  // no scope, no task group: nothing to stop
  {
    InterruptibleScope outer(&stop_hook);
    EXPECT_THROW(interruption_point(), Interrupted);
    {
      InterruptibleScope inner(&go_on_hook);
      interruption_point();
    }
    EXPECT_THROW(interruption_point(), Interrupted);
  }
  interruption_point();
  EXPECT_EQ(g_asked, 3);
}

TEST(Interruption, HookWaitsWhileTheGeneratorIsBorrowed) {
  g_asked = 0;
  InterruptibleScope scope(&stop_hook);
  {
    EncryptionGeneratorBorrow borrow;
    interruption_point();
  }
  EXPECT_EQ(g_asked, 0);
  EXPECT_THROW(interruption_point(), Interrupted);
}

// The calling thread stops after a few steps of its own task; the other tasks, on workers or
// not yet started, must stop at their next point instead of running all their steps.
TEST(Interruption, StopOnCallingThreadCancelsWorkersAtTheirNextPoint) {
  constexpr int kTasks = 4, kSteps = 200;
  std::atomic<int> steps{0};
  static std::atomic<int> caller_steps;
  caller_steps = 0;
  InterruptibleScope scope(+[] { return ++caller_steps > 5; });
  EXPECT_THROW(tbb::parallel_for(
                   tbb::blocked_range<int>(0, kTasks, 1),
                   [&](const tbb::blocked_range<int>&) {
                     for (int s = 0; s < kSteps; ++s) {
                       interruption_point();
                       steps.fetch_add(1);
                       // Long enough for a worker to be inside its loop when the caller stops.
                       std::this_thread::sleep_for(std::chrono::milliseconds(2));
                     }
                   },
                   tbb::simple_partitioner()),
               Interrupted);
  EXPECT_NE(caller_steps.load(), 0) << "the calling thread ran no task";
  EXPECT_LT(steps.load(), kSteps) << "tasks ran on after the caller stopped";
}

}  // namespace
}  // namespace molvar
