// The number of threads the process-wide thread pool may use right now: the engine's count,
// which keeps within a process-wide limit (runtime/thread_limit.h).
#pragma once
#include "fhe/parallel_tasks.h"

namespace molvar {

using fhe::pool_thread_count;

}  // namespace molvar
