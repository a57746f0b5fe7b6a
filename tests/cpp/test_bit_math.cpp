// The shared powers of two and bit lengths, at their edges: the last power that fits 32
// bits, the first that wraps to 0, offsets 0 and 1, and the widest values.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/bit_math.h"

using namespace molvar;

TEST(BitMath, PowersOfTwoWrapTo0PastBit31) {
  const struct {
    std::uint64_t e;
    std::uint32_t pow2, half_span;
  } cases[] = {
      {0, 1, 1},
      {1, 2, 1},
      {2, 4, 2},
      {7, 128, 64},
      {31, 0x80000000u, 0x40000000u},
      {32, 0, 0x80000000u},
      {33, 0, 0},
      {64, 0, 0},
      {~std::uint64_t{0}, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pow2_u32(c.e), c.pow2) << "2^" << c.e;
    EXPECT_EQ(half_span(c.e), c.half_span) << "offset " << c.e;
  }
}

TEST(BitMath, BitLengthCountsUpToTheHighestSetBit) {
  const struct {
    std::uint64_t x, bits;
  } cases[] = {
      {0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {2047, 11}, {2048, 12},
      {std::uint64_t{1} << 63, 64}, {~std::uint64_t{0}, 64},
  };
  for (const auto& c : cases) EXPECT_EQ(bit_length(c.x), c.bits) << c.x;
}
