#include "runtime/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/fatal_error.h"

namespace molvar {

namespace {

// The machine's MemAvailable in bytes, or kMaxBytes when /proc/meminfo cannot be read.
std::uint64_t machine_available_bytes() {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (f == nullptr) return kMaxBytes;
  char line[256];
  std::uint64_t out = kMaxBytes;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long kib = 0;
    if (std::strncmp(line, "MemAvailable:", 13) == 0 && std::sscanf(line + 13, "%llu", &kib) == 1) {
      out = bytes_for(kib, 1024);
      break;
    }
  }
  std::fclose(f);
  return out;
}

// What RLIMIT_AS leaves beside the address space the process already maps, or kMaxBytes
// without a limit (or when the mapped size cannot be read).
std::uint64_t address_space_left() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxBytes;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return kMaxBytes;
  unsigned long long pages = 0;
  const bool read = std::fscanf(f, "%llu", &pages) == 1;
  std::fclose(f);
  const long page = sysconf(_SC_PAGESIZE);
  if (!read || page <= 0) return kMaxBytes;
  const std::uint64_t mapped = bytes_for(pages, static_cast<std::uint64_t>(page));
  const std::uint64_t cap = static_cast<std::uint64_t>(limit.rlim_cur);
  return mapped >= cap ? 0 : cap - mapped;
}

std::string byte_count(std::uint64_t bytes) {
  return bytes == kMaxBytes ? "more than " + std::to_string(kMaxBytes - 1) : std::to_string(bytes);
}

}  // namespace

std::uint64_t available_memory_bytes() { return std::min(address_space_left(), machine_available_bytes()); }

void require_memory(const std::string& operation, std::uint64_t bytes, const std::string& what) {
  if (bytes <= kUncheckedBytes) return;
  const std::uint64_t available = available_memory_bytes();
  if (bytes < available) return;
  fatal(operation + ": " + what + " needs " + byte_count(bytes) + " bytes of memory, " +
        byte_count(available) + " bytes available");
}

}  // namespace molvar
