/*
 * Turns an encrypted integer into a one-hot list of 2^width small-key ciphertexts, one per index
 * value. Up to kOnehotSplitWidth bits, one accumulate-and-extract pass over a piece layout of the
 * full width gives the list. Wider integers are split into low and high bits: the high bits make a
 * short one-hot list, and each of its entries scales a one-hot of the low bits. The memory for the
 * whole list is checked before any work.
 */
#include "largelut/lwe_onehot.h"

#include <string>

#include "algorithms/fatal_error.h"
#include "algorithms/key_context.h"
#include "largelut/calibration.h"
#include "largelut/memory_budget.h"
#include "largelut/onehot.h"
#include "largelut/piece_layout.h"

namespace molvar {

namespace {

constexpr std::uint64_t kLayoutThreads = 8;

// Every layout made here records its width and the fixed thread count of 8, as a large table's
// layout does.
PieceLayout layout_for(std::size_t width) {
  PieceLayout layout = decompose_width(width);
  layout.width = width;
  layout.thread_count = kLayoutThreads;
  return layout;
}

// Keeps the first count entries of an extraction and drops any past them; fewer entries than count
// is fatal.
std::vector<LweShort> first(std::vector<LweShort> list, std::size_t count) {
  if (list.size() < count)
    fatal("lwe_onehot: index out of range: " + std::to_string(count - 1) + " >= " + std::to_string(list.size()));
  list.resize(count);
  return list;
}

}  // namespace

// Per-entry estimate: N + 1 words of ciphertext plus the LweShort object itself.
std::size_t onehot_entry_bytes() { return (fhe::params::kPolynomialSize + 1) * sizeof(fhe::u64) + sizeof(LweShort); }

std::vector<LweShort> lwe_onehot(const LweInt& x) {
  const std::size_t w = x.bit_size;
  if (w > kOnehotWidthLimit)
    fatal("lwe_onehot: width " + std::to_string(w) + " exceeds " + std::to_string(kOnehotWidthLimit));
  // Width 10, for example, gives 1024 entries, and 1024 times onehot_entry_bytes() is checked
  // next.
  const std::uint64_t entries = std::uint64_t{1} << w;
  require_memory("lwe_onehot",
                 "a one-hot list of " + std::to_string(entries) + " ciphertexts (width " + std::to_string(w) + ")",
                 entries * onehot_entry_bytes());

  if (w <= kOnehotSplitWidth) {
    const PieceLayout layout = layout_for(w);
    return first(onehot_extract(layout, onehot_accumulate(layout, x)), entries);
  }

  const std::vector<LweShort> bits = int_to_bits(x);
  if (bits.size() < kOnehotSplitWidth)
    fatal("lwe_onehot: index out of range: " + std::to_string(kOnehotSplitWidth - 1) + " >= " +
          std::to_string(bits.size()));
  const std::vector<LweShort> low_bits(bits.begin(), bits.begin() + kOnehotSplitWidth);
  const std::vector<LweShort> high_bits(bits.begin() + kOnehotSplitWidth, bits.end());
  const PieceLayout layout_h = layout_for(w - kOnehotSplitWidth);
  const PieceLayout layout_l = layout_for(kOnehotSplitWidth);
  // Both parts are calibrated from the bits just extracted: calibrating their recomposed
  // integers would extract the very same bits again.
  const std::vector<LweShort> list_h = first(
      onehot_extract(layout_h, onehot_rotate(layout_h, calibrate_bits(high_bits, layout_h), box_accumulator(layout_h))),
      entries >> kOnehotSplitWidth);
  const std::vector<LweShort> pieces_l = calibrate_bits(low_bits, layout_l);

  std::vector<LweShort> result;
  result.reserve(entries);
  // High index outer, low index inner: the entries made from high entry e are appended as one run,
  // so the low part varies fastest.
  for (const LweShort& e : list_h)
    for (LweShort& entry : onehot_scaled(layout_l, pieces_l, e)) result.push_back(std::move(entry));
  return result;
}

// Unlike lwe_onehot, this applies no width limit and no memory check; it delegates with a layout
// of the integer's full width.
std::vector<LweShort> lwe_onehot_by(const LweInt& x, const LweShort& e) {
  return onehot_scaled_by(layout_for(x.bit_size), x, e);
}

}  // namespace molvar
