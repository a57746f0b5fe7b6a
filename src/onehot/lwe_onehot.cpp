/*
 * Builds the one-hot list of a whole encrypted integer, refusing a bad width, a foreign key set or
 * a list that cannot fit in memory before any ciphertext work. Widths up to kOnehotSplitWidth use
 * one layout: the box accumulator is rotated by the calibrated pieces, and then the box centres
 * are extracted. Wider integers are split into low and high bits. The high part's one-hot list
 * gives one ciphertext per high index, and onehot_scaled_each rotates the low part's pieces once
 * for each of those ciphertexts. lwe_onehot_by uses e's value in place of 1, through one layout of
 * the full width.
 */
#include "onehot/lwe_onehot.h"

#include <string>

#include "arith/int_bits.h"
#include "keys/key_context.h"
#include "largelut/calibration.h"
#include "largelut/piece_layout.h"
#include "onehot/onehot.h"
#include "runtime/fatal_error.h"
#include "runtime/memory_budget.h"
#include "values/value_memory.h"

namespace molvar {

namespace {

// Callers hand this layout to both calibration and rotation, so width and thread count must be set
// here and not by each caller.
PieceLayout layout_for(std::size_t width) {
  PieceLayout layout = decompose_width(width);
  layout.width = width;
  layout.thread_count = kLayoutThreadCount;
  return layout;
}

// Values of another key set are refused before any work (and before the memory check, whose
// message would otherwise hide the real fault).
void require_digits_of_key_set(const LweInt& x, const char* op) {
  const KeyContext& ctx = key_context();
  for (const LweShort& digit : x.v) require_key_set(digit, ctx, op);
}

// An integer without bits has no index pieces to encode.
void require_bits(const LweInt& x, std::size_t limit) {
  if (x.bit_size == 0)
    fatal("lwe_onehot: an integer of bit_size 0 has no one-hot encoding; its bit_size must be 1 to " +
          std::to_string(limit));
}

// Extraction returns N / s entries, which can be more than count. Keeping the first count entries
// leaves exactly 2^w. A shorter list is a fatal error naming the last index asked for.
std::vector<LweShort> first(std::vector<LweShort> list, std::size_t count) {
  if (list.size() < count)
    fatal("lwe_onehot: index out of range: " + std::to_string(count - 1) + " >= " + std::to_string(list.size()));
  list.resize(count);
  return list;
}

}  // namespace

std::vector<LweShort> lwe_onehot(const LweInt& x) {
  const std::size_t w = x.bit_size;
  // This check comes before require_bits, so an oversized width is reported first, even for an
  // integer with bits.
  if (w > kOnehotWidthLimit)
    fatal("lwe_onehot: width " + std::to_string(w) + " exceeds " + std::to_string(kOnehotWidthLimit));
  require_bits(x, kOnehotWidthLimit);
  require_digits_of_key_set(x, "lwe_onehot");
  // w is at most 22 here, so the shift cannot overflow. For example, w = 22 gives 4,194,304
  // entries, and that count is what the memory check sizes.
  const std::uint64_t entries = std::uint64_t{1} << w;
  require_memory("lwe_onehot", bytes_for(entries, kShortBytes),
                 "a one-hot list of " + std::to_string(entries) + " ciphertexts (width " + std::to_string(w) + ")");

  if (w <= kOnehotSplitWidth) {
    const PieceLayout layout = layout_for(w);
    return first(onehot_extract(layout, onehot_accumulate(layout, x)), entries);
  }

  // The low part takes the first kOnehotSplitWidth bits and the high part takes the rest.
  const std::vector<LweShort> bits = int_to_first_bits(x, w);
  if (bits.size() < kOnehotSplitWidth)
    fatal("lwe_onehot: index out of range: " + std::to_string(kOnehotSplitWidth - 1) + " >= " +
          std::to_string(bits.size()));
  const std::vector<LweShort> low_bits(bits.begin(), bits.begin() + kOnehotSplitWidth);
  const std::vector<LweShort> high_bits(bits.begin() + kOnehotSplitWidth, bits.end());
  // For example, w = 15 gives a high layout of width 4, so list_h keeps 2^4 = 16 entries, the same
  // as 32768 >> 11.
  const PieceLayout layout_h = layout_for(w - kOnehotSplitWidth);
  const PieceLayout layout_l = layout_for(kOnehotSplitWidth);
  // Both parts are calibrated from the bits just extracted: calibrating their recomposed
  // integers would extract the very same bits again.
  const std::vector<LweShort> list_h = first(
      onehot_extract(layout_h, onehot_rotate(layout_h, calibrate_bits(high_bits, layout_h), box_accumulator(layout_h))),
      entries >> kOnehotSplitWidth);
  const std::vector<LweShort> pieces_l = calibrate_bits(low_bits, layout_l);

  // The lists are joined in value order, so entry hi * 2^11 + lo comes from list_h[hi]'s rotation
  // of the low pieces.
  return onehot_scaled_each(layout_l, pieces_l, list_h);
}

// e is checked before x. The limit passed to require_bits only shapes the width-0 message; wider
// inputs fail inside the layout decomposition.
std::vector<LweShort> lwe_onehot_by(const LweInt& x, const LweShort& e) {
  require_key_set(e, key_context(), "lwe_onehot");
  require_digits_of_key_set(x, "lwe_onehot");
  require_bits(x, kOnehotSplitWidth);
  return onehot_scaled_by(layout_for(x.bit_size), x, e);
}

}  // namespace molvar
