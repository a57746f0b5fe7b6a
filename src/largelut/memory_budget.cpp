/*
 * Estimates how many more bytes the process can take: the smaller of what RLIMIT_AS leaves beside
 * the current virtual size and the machine's MemAvailable, or its free physical pages. Any bound
 * that cannot be read becomes the largest uint64 value, so it never limits the minimum.
 * require_memory compares one request against that estimate.
 */
#include "largelut/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include "algorithms/fatal_error.h"

namespace molvar {

namespace {

constexpr std::uint64_t kNoBound = std::numeric_limits<std::uint64_t>::max();

std::uint64_t page_size() {
  const long p = ::sysconf(_SC_PAGE_SIZE);
  // A failed sysconf falls back to 4096-byte pages.
  return p > 0 ? static_cast<std::uint64_t>(p) : 4096;
}

// What the address-space limit leaves beside the current virtual size.
std::uint64_t address_space_left() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return kNoBound;
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  // The first field of statm is the virtual size in pages.
  if (!(statm >> pages)) return kNoBound;
  const std::uint64_t used = pages * page_size();
  const auto limit = static_cast<std::uint64_t>(lim.rlim_cur);
  // A process already at or past its limit gets 0, so any positive request then fails.
  return limit > used ? limit - used : 0;
}

std::uint64_t machine_available() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    if (line.rfind("MemAvailable:", 0) != 0) continue;
    // substr(13) skips the 13 characters of "MemAvailable:"; the value is in kiB, e.g.
    // "MemAvailable: 2048 kB" gives 2097152 bytes.
    std::istringstream in(line.substr(13));
    std::uint64_t kib = 0;
    if (in >> kib) return kib * 1024;
  }
  // Without a MemAvailable line, the free physical pages times the page size are used.
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  return pages > 0 ? static_cast<std::uint64_t>(pages) * page_size() : kNoBound;
}

}  // namespace

std::uint64_t memory_available_bytes() { return std::min(address_space_left(), machine_available()); }

void require_memory(const std::string& op, const std::string& what, std::uint64_t bytes) {
  const std::uint64_t available = memory_available_bytes();
  if (bytes > available)
    fatal(op + ": " + what + " needs " + std::to_string(bytes) + " bytes, only " + std::to_string(available) +
          " bytes of memory are available");
}

}  // namespace molvar
