// How the engine spreads a step over the thread pool: independent tasks (parallel_tasks) and
// teams of threads that wait for one another (run_team). Both run whole: nothing from outside
// cuts them short, so an engine step ends with its output complete or with an exception.
//
// The engine decides no thread counts: callers say how many tasks or threads a step gets,
// and the engine keeps no state about the threads in use. Engine tasks receive everything
// they need as arguments and touch no per-thread value, so they may run on any thread.
// (Which of the system's pool work may stop part way, and which must finish whole, is
// written down with the system's own parallel constructs, lookup/pool.h.)
#pragma once
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace fhe {

// The number of threads the pool may use right now: its size (the cores this process may
// run on), or less while a process-wide limit is in force.
inline std::size_t pool_thread_count() {
  const auto arena = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  const auto limit = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  return std::max<std::size_t>(1, std::min(arena, limit));
}

// One round of a spin wait: a pause, and the core given up now and then, so that a thread
// waited for that shares the core gets to run.
inline void spin_pause(std::size_t& spins) {
#if defined(__x86_64__)
  _mm_pause();
#endif
  if (++spins > 4096) std::this_thread::yield();
}

// Runs body(0) ... body(count - 1), on the pool when count > 1, and returns once every one
// has run (or rethrows what a body threw). The loop has a task group context of its own, so
// the cancellation of the work that called it (a sibling task that failed or was
// interrupted) never cuts it short: a caller gets a complete result or an exception, never
// an output half filled in. Callers check for cancellation between their steps instead.
//
// Thread safety: as safe as body is when called concurrently for different indices.
template <class Body>
void parallel_tasks(std::size_t count, const Body& body) {
  if (count == 0) return;
  if (count == 1) {
    body(std::size_t{0});
    return;
  }
  tbb::task_group_context own(tbb::task_group_context::isolated);
  tbb::parallel_for(std::size_t{0}, count, body, own);
}

namespace team_detail {

// The places of a team: the count of members that have joined, with kClosed set once the
// team is formed; and whether the members may start.
struct Places {
  static constexpr std::size_t kClosed = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);
  enum : int { kForming, kGo, kAbandoned };
  std::atomic<std::size_t> joined{1};  // member 0, the calling thread, is in from the start
  std::atomic<int> state{kForming};
  std::size_t size = 1;  // written before state leaves kForming

  // A place for the calling pool thread, or false once the team is formed.
  bool join(std::size_t& index) {
    std::size_t j = joined.load(std::memory_order_relaxed);
    do {
      if (j & kClosed) return false;
    } while (!joined.compare_exchange_weak(j, j + 1, std::memory_order_acq_rel));
    index = j;
    return true;
  }

  // Waits until every wanted place is taken or the deadline passes, then closes the places.
  std::size_t form(std::size_t wanted, std::chrono::steady_clock::time_point deadline) {
    std::size_t spins = 0;
    while (joined.load(std::memory_order_acquire) < wanted && std::chrono::steady_clock::now() < deadline)
      spin_pause(spins);
    size = joined.fetch_or(kClosed, std::memory_order_acq_rel) & ~kClosed;
    return size;
  }
};

}  // namespace team_detail

// Work for a team of `wanted` threads that wait for one another inside it (the members of a
// split blind rotation meet after every step). The calling thread is member 0; the other
// places are offered to the pool, and the team is made of the threads that took a place
// within `patience` (or sooner, once every place is taken). The places still free are then
// closed: a pool thread that reaches one later returns at once. Members therefore only ever
// wait for threads that are running, and on a busy or limited pool the team runs smaller,
// down to the calling thread alone, instead of waiting for a thread that may never come.
//
// start(size) runs on the calling thread once the team is formed, before any member works;
// then member(index, size) runs on each member, index 0 ... size - 1, at the same time.
// Returns when every member has returned. An exception of start is rethrown and no member
// runs; a member must not throw (std::terminate), as the others would wait for it forever.
// The offered places run in a task group context of their own: nothing cancels them.
//
// Thread safety: start and member run as described; member is called concurrently.
template <class Start, class Member>
void run_team(std::size_t wanted, std::chrono::nanoseconds patience, const Start& start, const Member& member) {
  team_detail::Places places;
  auto go = [&](std::size_t index) noexcept { member(index, places.size); };
  if (wanted <= 1) {
    places.form(1, std::chrono::steady_clock::now());
    start(places.size);
    go(0);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + patience;
  tbb::task_group_context own(tbb::task_group_context::isolated);
  tbb::task_group offered(own);
  // Isolated: while this thread waits for the offered places at the end, it runs only them,
  // never unrelated pool work that could keep it away from its own caller.
  tbb::this_task_arena::isolate([&] {
    std::size_t offers = 0;
    try {
      for (; offers + 1 < wanted; ++offers)
        offered.run([&places, &go] {
          std::size_t index = 0;
          if (!places.join(index)) return;
          std::size_t spins = 0;
          int state = places.state.load(std::memory_order_acquire);
          for (; state == team_detail::Places::kForming; state = places.state.load(std::memory_order_acquire))
            spin_pause(spins);
          if (state == team_detail::Places::kGo) go(index);
        });
    } catch (...) {
      // No task to be had for the remaining places: the team forms from those offered.
    }
    places.form(offers + 1, deadline);
    try {
      start(places.size);
    } catch (...) {
      places.state.store(team_detail::Places::kAbandoned, std::memory_order_release);
      offered.wait();
      throw;
    }
    places.state.store(team_detail::Places::kGo, std::memory_order_release);
    go(0);
    offered.wait();
  });
}

}  // namespace fhe
