/*
 * Checks how MOLVAR_TFHE_THREADS is read: parse_thread_limit turns a text into no limit or a
 * thread count, and apply_thread_limit_from_environment reads the variable and shrinks the fhe
 * thread pool, leaving the pool as it was when the text is refused.
 */
#include "runtime/thread_limit.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "fhe/parallel_tasks.h"

namespace {

using molvar::apply_thread_limit_from_environment;
using molvar::parse_thread_limit;

TEST(ThreadLimit, ParsesWholeNumbersInRangeOnly) {
  struct Case {
    const char* value;
    std::optional<std::size_t> limit;
  };
  // Spaces around the digits and any run of leading zeros are accepted; an empty or all-space
  // value means no limit rather than an error.
  for (const Case& c : {Case{"1", 1}, Case{" 2 ", 2}, Case{"0016", 16}, Case{"1024", 1024}, Case{"", std::nullopt},
                        Case{"0001", 1}, Case{"00001", 1}, Case{"000000000000000000000001024", 1024},
                        Case{"   ", std::nullopt}})
    EXPECT_EQ(parse_thread_limit(c.value), c.limit) << "'" << c.value << "'";
  // A tab is refused where a space is not, and leading zeros do not hide a value out of range, as
  // 000001025 and 00000 show.
  for (const char* bad : {"0", "1025", "-1", "+2", "1.5", "2 threads", "abc", "0x10", "\t1", "99999999999999999999",
                          "00000", "000001025", "00000000000000000000000000099999"}) {
    try {
      parse_thread_limit(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const std::invalid_argument& e) {
      // The message repeats the refused text exactly, inside quotes.
      EXPECT_EQ(std::string(e.what()),
                std::string("MOLVAR_TFHE_THREADS must be a whole number of threads from 1 to 1024, not '") + bad + "'");
    }
  }
}

// A limit, once in force, stays for the life of the process, so this test comes last.
TEST(ThreadLimit, TheEnvironmentLimitsThePoolAndABadValueChangesNothing) {
  // Only a pool of at least two threads can show that a limit of 1 took hold.
  if (fhe::pool_thread_count() < 2) GTEST_SKIP() << "a pool of one thread cannot show a limit";
  ASSERT_EQ(setenv("MOLVAR_TFHE_THREADS", "many", 1), 0);
  EXPECT_THROW(apply_thread_limit_from_environment(), std::invalid_argument);
  // The refused value must leave the pool as large as before.
  EXPECT_GE(fhe::pool_thread_count(), 2u);
  ASSERT_EQ(setenv("MOLVAR_TFHE_THREADS", "1", 1), 0);
  apply_thread_limit_from_environment();
  EXPECT_EQ(fhe::pool_thread_count(), 1u);
  // Cleared so the variable does not reach later code in the same process.
  unsetenv("MOLVAR_TFHE_THREADS");
}

}  // namespace
