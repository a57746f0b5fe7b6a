#include "runtime/memory_budget.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "fatal_message.h"

namespace {

using molvar::add_bytes;
using molvar::bytes_for;
using molvar::kMaxBytes;
using molvar::require_memory;

TEST(MemoryBudget, ByteCountsSaturateInsteadOfWrapping) {
  EXPECT_EQ(bytes_for(3, 16392), 49176u);
  EXPECT_EQ(bytes_for(std::uint64_t{1} << 32, std::uint64_t{1} << 32), kMaxBytes);
  EXPECT_EQ(bytes_for(kMaxBytes, 0), 0u);
  EXPECT_EQ(add_bytes(kMaxBytes - 1, 2), kMaxBytes);
  EXPECT_EQ(add_bytes(5, 7), 12u);
}

TEST(MemoryBudget, RefusesWhatNoMachineHasAndSaysHowMuch) {
  const std::string m = fatal_message([] { require_memory("op", kMaxBytes, "a huge thing"); });
  EXPECT_EQ(m.rfind("op: a huge thing needs more than 18446744073709551614 bytes of memory, ", 0), 0u) << m;
  EXPECT_EQ(m.substr(m.size() - 16), " bytes available") << m;
  EXPECT_EQ(fatal_message([] { require_memory("op", 1000, "a small thing"); }), "<no fatal error>");
}

// The address-space limit bounds what is available: lowered to a little above what the
// process maps, a request beyond it is refused and one within it passes. The soft limit is
// restored afterwards (lowering it is reversible up to the hard limit).
TEST(MemoryBudget, AddressSpaceLimitBoundsTheBudget) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  rlimit unlimited = saved;
  unlimited.rlim_cur = saved.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &unlimited), 0);
  const std::uint64_t machine = molvar::available_memory_bytes();

  FILE* f = std::fopen("/proc/self/statm", "r");
  ASSERT_NE(f, nullptr);
  unsigned long long pages = 0;
  ASSERT_EQ(std::fscanf(f, "%llu", &pages), 1);
  std::fclose(f);
  const std::uint64_t headroom = std::uint64_t{64} << 20;
  rlimit tight = saved;
  tight.rlim_cur = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + headroom;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  const std::uint64_t available = molvar::available_memory_bytes();
  const std::string refused = fatal_message([] { require_memory("op", std::uint64_t{256} << 20, "w"); });
  const std::string passed = fatal_message([] { require_memory("op", std::uint64_t{8} << 20, "w"); });
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);

  EXPECT_LE(available, headroom);
  EXPECT_LE(available, machine);
  EXPECT_GT(available, std::uint64_t{16} << 20);  // the mapped size did not jump meanwhile
  EXPECT_EQ(refused.rfind("op: w needs 268435456 bytes of memory, ", 0), 0u) << refused;
  EXPECT_NE(refused.find(" bytes available"), std::string::npos) << refused;
  EXPECT_EQ(passed, "<no fatal error>");
}

}  // namespace
