/*
 * Turns an index width, or a wanted number of pieces, into a PieceLayout of piece widths, offsets
 * and box sizes. Both entry points first get m and the width limit L from limits. They then append
 * widths from piece_width until the target is met, and finish derives the offsets and box sizes
 * from those widths. The overloads that take no digit space use the key context's message modulus
 * times carry modulus, and its N.
 */
#include "largelut/piece_layout.h"

#include <string>

#include "keys/key_context.h"
#include "runtime/fatal_error.h"

namespace molvar {

namespace {

// __builtin_clzll is undefined for 0, so 0 maps to 0; floor_log2(16) = 63 - 59 = 4.
std::uint32_t floor_log2(std::uint64_t x) { return x == 0 ? 0 : 63 - static_cast<std::uint32_t>(__builtin_clzll(x)); }

struct Limits {
  std::uint32_t piece_bits;  // m
  std::uint64_t width_limit;  // L
};

Limits limits(std::uint64_t digit_space, std::uint64_t polynomial_size) {
  const std::uint32_t m = floor_log2(digit_space);
  const std::uint64_t two_m_minus_one = m >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << m) - 1;
  const std::uint64_t log_n = floor_log2(polynomial_size);
  // With digit space 16 and N = 2048: m = 4, 2^m - 1 = 15 and log2 N = 11, so L = 11.
  return {m, log_n < two_m_minus_one ? log_n : two_m_minus_one};
}

// w_0 = m, w_j = m - 1 - floor(log2 j) in 32-bit arithmetic (0 once it would go negative:
// every caller stops at the first 0).
std::uint32_t piece_width(std::uint32_t m, std::uint64_t j) {
  if (j == 0) return m;
  // For m = 4: j = 1 gives 3, j = 2 and 3 give 2, j = 4 to 7 give 1, and j = 8 gives 0.
  const std::uint32_t drop = 1 + floor_log2(j);
  return drop >= m ? 0 : m - drop;
}

void finish(PieceLayout& layout, std::uint64_t digit_space, std::uint64_t polynomial_size) {
  if (digit_space == 0) fatal("decompose: division by zero (digit space 0)");
  const std::size_t k = layout.widths.size();
  layout.offsets.assign(k, 0);
  // Filled from the last piece backwards, so the last offset stays 0; widths {4, 3, 2, 2} give
  // offsets {7, 4, 2, 0}.
  for (std::size_t j = k; j-- > 1;) layout.offsets[j - 1] = layout.offsets[j] + layout.widths[j];
  const std::uint64_t base = polynomial_size / digit_space;
  layout.box_sizes.resize(k);
  // With base 2048 / 16 = 128, offsets {7, 4, 2, 0} give boxes {1, 8, 32, 128}; a shift of 64 or
  // more would be undefined, so it yields 0.
  for (std::size_t j = 0; j < k; ++j)
    layout.box_sizes[j] = layout.offsets[j] >= 64 ? 0 : base >> layout.offsets[j];
}

}  // namespace

PieceLayout decompose_width(std::uint64_t width, std::uint64_t digit_space, std::uint64_t polynomial_size) {
  PieceLayout layout;
  if (width == 0) return layout;
  const Limits lim = limits(digit_space, polynomial_size);
  auto fail = [&]() {
    fatal("Cannot decompose width " + std::to_string(width) + " with limit " + std::to_string(lim.width_limit));
  };
  std::uint64_t sum = 0;
  for (std::uint64_t j = 0;; ++j) {
    const std::uint32_t w = piece_width(lim.piece_bits, j);
    if (w == 0) fail();
    sum += w;
    if (sum > lim.width_limit) fail();
    layout.widths.push_back(w);
    // With m = 4 and L = 11, width 10 stops after {4, 3, 2, 2} (sum 11); width 12 would need a
    // fifth piece of 1, whose sum of 12 exceeds L and fails.
    if (sum >= width) break;
  }
  finish(layout, digit_space, polynomial_size);
  return layout;
}

PieceLayout decompose_count(std::uint64_t count, std::uint64_t digit_space, std::uint64_t polynomial_size) {
  PieceLayout layout;
  const Limits lim = limits(digit_space, polynomial_size);
  if (count == 0 || lim.piece_bits == 0 || lim.width_limit < lim.piece_bits) return layout;
  layout.widths.push_back(lim.piece_bits);
  std::uint64_t sum = lim.piece_bits;
  for (std::uint64_t j = 1; layout.widths.size() < count; ++j) {
    const std::uint32_t w = piece_width(lim.piece_bits, j);
    // Stops at the first piece that is 0 wide or would push the sum past L, so count 10 with m = 4
    // and L = 11 gives the same four pieces.
    if (w == 0 || sum + w > lim.width_limit) break;
    sum += w;
    layout.widths.push_back(w);
  }
  finish(layout, digit_space, polynomial_size);
  return layout;
}

PieceLayout decompose_width(std::uint64_t width) {
  const KeyContext& ctx = key_context();
  return decompose_width(width, ctx.message_modulus * ctx.carry_modulus, ctx.polynomial_size);
}

PieceLayout decompose_count(std::uint64_t count) {
  const KeyContext& ctx = key_context();
  return decompose_count(count, ctx.message_modulus * ctx.carry_modulus, ctx.polynomial_size);
}

}  // namespace molvar
