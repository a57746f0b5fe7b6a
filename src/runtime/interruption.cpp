/*
 * Keeps a hook and a pause count per thread: scopes swap the hook in and restore the previous one
 * on exit, and pauses nest by counting.
 */
#include "runtime/interruption.h"

#include <tbb/task_group.h>

namespace molvar {

namespace {
thread_local InterruptionHook t_hook = nullptr;
thread_local unsigned t_paused = 0;
}  // namespace

InterruptibleScope::InterruptibleScope(InterruptionHook hook) : previous_(t_hook) { t_hook = hook; }

InterruptibleScope::~InterruptibleScope() { t_hook = previous_; }

HookPause::HookPause() { ++t_paused; }

HookPause::~HookPause() { --t_paused; }

void interruption_point() {
  // A thread with a hook never checks task-group cancellation, not even while its hook is paused.
  if (t_hook != nullptr) {
    if (t_paused == 0 && t_hook()) throw Interrupted{};
    return;
  }
  if (tbb::is_current_task_group_canceling()) throw Interrupted{};
}

}  // namespace molvar
