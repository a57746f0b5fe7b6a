// A process-wide limit on the threads the module's work uses, set from the environment.
//
// By default the pool has a thread per core this process may run on, and one operation
// spreads over all of them. Several processes on one machine (the worker processes of a
// cluster, say) then compete for the same cores with pools of full size, and every split
// step waits on threads that another process has descheduled. Holding each process to its
// share, MOLVAR_TFHE_THREADS=1 for one worker per core, lets them run side by side.
//
// Results never depend on the limit, only time does.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace molvar {

inline constexpr const char* kThreadLimitVariable = "MOLVAR_TFHE_THREADS";
inline constexpr std::size_t kMaxThreadLimit = 1024;

// The limit a value of MOLVAR_TFHE_THREADS asks for: a whole number from 1 to
// kMaxThreadLimit in decimal, optionally surrounded by spaces; an empty value asks for
// none. Throws std::invalid_argument naming the variable and the value otherwise.
std::optional<std::size_t> parse_thread_limit(const std::string& value);

// Reads MOLVAR_TFHE_THREADS and, when it asks for a limit, puts it in force for the rest of
// the process's life (replacing one put in force before). Throws std::invalid_argument, and
// changes nothing, for a value parse_thread_limit refuses. Thread safety: call it while no
// other thread of this process calls it (the module calls it once, while importing).
void apply_thread_limit_from_environment();

}  // namespace molvar
