// Powers of two and bit lengths, as the piece layouts, the large tables, the one-hot
// encodings and the networks compute them.
//
// Thread safety: pure functions.
#pragma once
#include <bit>
#include <cstdint>

namespace molvar {

// 2^e as an unsigned 32-bit power: 0 once it wraps (e >= 32). Callers that need the wrap to
// show test for 0; others widen the result before multiplying.
constexpr std::uint32_t pow2_u32(std::uint64_t e) { return e >= 32 ? 0 : std::uint32_t{1} << e; }

// 2^(o - 1) for a piece offset o, and 1 for o <= 1: the unit in which a layout level with
// that offset counts the boxes it keeps above and below coefficient 0.
constexpr std::uint32_t half_span(std::uint64_t o) { return o <= 1 ? 1 : pow2_u32(o - 1); }

// The number of bits of x: 0 for 0, floor(log2 x) + 1 otherwise.
constexpr std::uint64_t bit_length(std::uint64_t x) { return static_cast<std::uint64_t>(std::bit_width(x)); }

}  // namespace molvar
