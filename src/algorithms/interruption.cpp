/*
 * Installs a per-thread interruption hook for each InterruptibleScope's lifetime and restores the
 * previous hook on exit; interruption_point throws Interrupted when the hook returns true, or,
 * with no hook, when the current TBB task group is cancelling.
 */
#include "algorithms/interruption.h"

#include <tbb/task_group.h>

#include "algorithms/key_context.h"

namespace molvar {

namespace {
thread_local InterruptionHook t_hook = nullptr;
}  // namespace

InterruptibleScope::InterruptibleScope(InterruptionHook hook) : previous_(t_hook) { t_hook = hook; }

InterruptibleScope::~InterruptibleScope() { t_hook = previous_; }

void interruption_point() {
  if (t_hook != nullptr) {
    if (!encryption_generator_borrowed() && t_hook()) throw Interrupted{};
    return;
  }
  if (tbb::is_current_task_group_canceling()) throw Interrupted{};
}

}  // namespace molvar
