// The system's pool work: the one way our code hands work to the thread pool, and the one
// place that says which pool work may stop part way and which must finish whole.
//
// Stopping part way
// -----------------
// An operation stops early only by an exception: Interrupted (the interpreter's signal
// handler raised, or the work was cancelled; runtime/interruption.h) or a fatal error. When
// a task of a parallel construct throws, the pool cancels the construct's task group: its
// tasks not yet started never run, and the cancellation reaches every construct nested in
// it, on whatever thread that one runs. A construct whose tasks were skipped must never
// return as if it had finished. So every construct of ours is one of two kinds:
//
//  - Stoppable: parallel_stoppable, parallel_stoppable_pair. For work made of lookups whose
//    results the caller reads only after the construct returns: maps of lookups, the columns
//    and the scan of a network, the two halves of a network construction, the corrections of
//    a calibration, the digits of a large-table lookup. The construct's task group belongs
//    to the work that started it, so when that work is cancelled the construct's unstarted
//    tasks are skipped and its running tasks stop at their next interruption point; the
//    construct then throws Interrupted (or the exception of its own task that cancelled it)
//    instead of returning. Whatever it was filling is the caller's and is dropped with it.
//  - Whole: parallel_whole here, and in the engine fhe::parallel_tasks (keyswitches,
//    packings, ring-to-ring keyswitches) and fhe::run_team (the threads of a split blind
//    rotation). For steps without interruption points that fill an output in place, or that
//    make something kept afterwards (a key's derived form), and for short steps that cost
//    less to finish than to check (sample extractions). Each runs in a task group context of
//    its own, so nothing from outside cancels it: it ends with every task run, or with the
//    exception one of its own tasks threw.
//
// Either way, code after a construct reads only complete results. A whole construct nested
// in a cancelled stoppable one finishes, and the stoppable work stops at its next
// interruption point.
//
// Tasks carry their submitter
// ---------------------------
// Every task our code hands to the pool starts through run_pool_task, under the TaskOrigin
// taken on the thread that submitted it: the one place where what a task needs from its
// submitter is put in place on the thread that runs it. Engine tasks (fhe/parallel_tasks.h)
// take everything they use as arguments and touch no per-thread value.
//
// Thread safety: the constructs call body concurrently for different indices; they may be
// called from any thread, nested in one another.
#pragma once
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_group.h>

#include <cstddef>
#include <memory>
#include <utility>

#include "fhe/parallel_tasks.h"
#include "keys/key_context.h"
#include "lookup/thread_choice.h"
#include "runtime/interruption.h"

namespace molvar {

// What a pool task takes along from the thread that submitted it: the key set the submitter
// computes under. Taken on the submitting thread by TaskOrigin::here(); put in place by
// run_pool_task on the thread that runs the task, so that the task computes with the
// submitter's keys whatever ./keys and the working directory hold by then, and a pool worker
// never loads a key set of its own for such work.
class TaskOrigin {
 public:
  static TaskOrigin here() { return TaskOrigin(current_key_set_if_any()); }
  const std::shared_ptr<const KeySet>& key_set() const { return key_set_; }

 private:
  explicit TaskOrigin(std::shared_ptr<const KeySet> set) : key_set_(std::move(set)) {}
  std::shared_ptr<const KeySet> key_set_;  // null: the submitter had none yet
};

// Runs one pool task under the origin it was submitted from.
template <class Body>
void run_pool_task(const TaskOrigin& origin, const Body& body) {
  const KeySetScope scope(origin.key_set());
  body();
}

// Stoppable: body(0) ... body(count - 1) on the pool (see above). Returns only when every
// one ran to its end.
template <class Body>
void parallel_stoppable(std::size_t count, const Body& body) {
  if (count == 0) return;
  if (count == 1) {
    body(std::size_t{0});
    return;
  }
  const TaskOrigin origin = TaskOrigin::here();
  const PoolWorkInFlight in_flight;
  tbb::task_group_context group;  // bound to the work that runs this: cancelled with it
  tbb::parallel_for(
      std::size_t{0}, count, [&](std::size_t i) { run_pool_task(origin, [&] { body(i); }); }, group);
  if (group.is_group_execution_cancelled()) throw Interrupted{};
}

// Stoppable: first() and second() at the same time (see above). Returns only when both ran
// to their end.
template <class First, class Second>
void parallel_stoppable_pair(const First& first, const Second& second) {
  const TaskOrigin origin = TaskOrigin::here();
  const PoolWorkInFlight in_flight;
  tbb::task_group_context group;  // bound to the work that runs this: cancelled with it
  tbb::parallel_invoke([&] { run_pool_task(origin, first); }, [&] { run_pool_task(origin, second); }, group);
  if (group.is_group_execution_cancelled()) throw Interrupted{};
}

// Whole: body(0) ... body(count - 1) on the pool, every one run, in a task group context of
// its own (see above).
template <class Body>
void parallel_whole(std::size_t count, const Body& body) {
  if (count <= 1) {
    fhe::parallel_tasks(count, body);
    return;
  }
  const TaskOrigin origin = TaskOrigin::here();
  const PoolWorkInFlight in_flight;
  fhe::parallel_tasks(count, [&](std::size_t i) { run_pool_task(origin, [&] { body(i); }); });
}

}  // namespace molvar
