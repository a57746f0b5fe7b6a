// The memory check made before allocating a value whose size follows from an argument: a
// width, a count, the length a sequence reports, or a width computed from other values.
//
// A request the process cannot meet is refused at once, with a message that says how much
// it needs and how much there is, instead of allocating for seconds until std::bad_alloc or
// until the machine swaps. What the process can still get is the smaller of what its
// address-space limit (RLIMIT_AS) leaves and the memory available on the machine
// (MemAvailable). Requests within that are never refused, however large.
//
// The check is a bound, not a reservation: memory that other threads or processes take
// between the check and the allocation is not accounted for, and an allocation that fails
// after passing the check still fails as std::bad_alloc.
//
// Thread safety: the functions keep no state; they read the process's limits and the
// system's figures at each call, and may be called from any thread at any time.
#pragma once
#include <cstdint>
#include <limits>
#include <string>

namespace molvar {

// Byte counts saturate at kMaxBytes: a count that large never fits, and the message says
// "more than" it.
inline constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();

// count * each bytes, saturating.
constexpr std::uint64_t bytes_for(std::uint64_t count, std::uint64_t each) {
  std::uint64_t out = 0;
  return __builtin_mul_overflow(count, each, &out) ? kMaxBytes : out;
}

// a + b bytes, saturating.
constexpr std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? kMaxBytes : out;
}

// Requests up to this size pass without reading the system's figures, which would cost more
// than such an allocation; one that still fails is an ordinary std::bad_alloc.
inline constexpr std::uint64_t kUncheckedBytes = std::uint64_t{1} << 20;

// Bytes a new allocation of this process can still obtain: the smaller of RLIMIT_AS minus
// the address space the process already maps (when the limit is set) and the machine's
// MemAvailable. kMaxBytes when neither can be read.
std::uint64_t available_memory_bytes();

// Returns when `bytes` more bytes fit in available_memory_bytes() (or are at most
// kUncheckedBytes); otherwise the fatal error
//   "<operation>: <what> needs <bytes> bytes of memory, <available> bytes available"
// (with "more than 18446744073709551614 bytes" for a saturated count).
void require_memory(const std::string& operation, std::uint64_t bytes, const std::string& what);

}  // namespace molvar
