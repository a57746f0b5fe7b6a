// How much memory the process can still take: what its address-space limit leaves and what
// the machine has available, whichever is smaller. Used to refuse, before any work, results
// that cannot fit.
//
// Reads process and system state only; safe to call from any thread.
#pragma once
#include <cstdint>
#include <string>

namespace molvar {

// min(RLIMIT_AS - current virtual size, MemAvailable of the machine), in bytes. A bound
// that cannot be read counts as no bound.
std::uint64_t memory_available_bytes();

// Fatal error "{op}: {what} needs {bytes} bytes, only {available} bytes of memory are
// available" when bytes exceed memory_available_bytes().
void require_memory(const std::string& op, const std::string& what, std::uint64_t bytes);

}  // namespace molvar
