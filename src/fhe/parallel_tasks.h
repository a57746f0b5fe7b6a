// The engine's one way of spreading a step over the pool.
#pragma once
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cstddef>

namespace fhe {

// The number of threads the pool may use right now: its size (the cores this process may
// run on), or less while a process-wide limit is in force. Work that runs threads of its own
// beside the pool keeps within it too, so a limit holds for everything the engine starts.
inline std::size_t pool_thread_count() {
  const auto arena = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  const auto limit = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  return std::max<std::size_t>(1, std::min(arena, limit));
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

}  // namespace fhe
