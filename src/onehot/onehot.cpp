/*
 * Implements one-hot encoding of an encrypted index. A box of coefficients holding the value is
 * made either trivially (delta for the value 1) or by packing e. It is then rotated by the negated
 * pieces until the value sits in box x, and the centre of every box is read out. onehot_rotate
 * changes box size between levels by extracting and repacking box centres. The scaled variants use
 * ring2ring_rotate, and onehot_scaled_by chooses between the two by whether the prefix-sum key
 * file exists.
 */
#include "onehot/onehot.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "fhe/sample_extract.h"
#include "keys/key_context.h"
#include "largelut/calibration.h"
#include "largelut/lwe_ciphertext_list.h"
#include "largelut/pack_into_glwe.h"
#include "lookup/pool.h"
#include "onehot/prefix_sum_keys.h"
#include "onehot/ring2ring.h"
#include "runtime/bit_math.h"
#include "runtime/fatal_error.h"

namespace molvar {

namespace {

// ceil(box / 2) - 1 is the middle coefficient of a box. For example, box 4 gives 1, box 5 gives 2
// and box 1 gives 0.
std::uint64_t centre(std::uint64_t box) { return static_cast<std::uint64_t>(std::ceil(static_cast<double>(box) * 0.5)) - 1; }

// The starting box is the last entry of box_sizes. An empty list fails inside at with op's name,
// and a box longer than the polynomial is refused because it would not fit the accumulator.
std::uint64_t last_box(const KeyContext& ctx, const PieceLayout& layout, const char* op) {
  const std::uint64_t b = at(layout.box_sizes, layout.box_sizes.size() - 1, op);
  if (b > ctx.polynomial_size)
    fatal(std::string(op) + ": box of " + std::to_string(b) + " coefficients exceeds " +
          std::to_string(ctx.polynomial_size));
  return b;
}

}  // namespace

Accumulator box_accumulator(const PieceLayout& layout) {
  const KeyContext& ctx = key_context();
  const std::uint64_t b = last_box(ctx, layout, "box_accumulator");
  std::vector<fhe::u64> p(ctx.polynomial_size, 0);
  // Each of the first b coefficients holds delta, and every other coefficient stays 0.
  std::fill_n(p.begin(), b, ctx.delta);
  Accumulator acc = fhe::glwe_trivial(ctx.glwe_dimension + 1, p.data(), ctx.polynomial_size);
  acc.modulus = ctx.ciphertext_modulus;
  return acc;
}

Accumulator encrypted_box_accumulator(const PieceLayout& layout, const LweShort& e) {
  const KeyContext& ctx = key_context();
  require_key_set(e, ctx, "encrypted_box_accumulator");
  const std::uint64_t b = last_box(ctx, layout, "encrypted_box_accumulator");
  Accumulator acc = fhe::glwe_zero(ctx.glwe_dimension + 1, ctx.polynomial_size);
  acc.modulus = ctx.ciphertext_modulus;
  // One input: exactly the packing keyswitch of e times 1 + X + ... + X^(B-1).
  pack_into_glwe(flatten_lwe_list({e}), acc, b, step_tasks());
  return acc;
}

Accumulator onehot_rotate(const PieceLayout& layout, const std::vector<LweShort>& pieces, Accumulator acc) {
  const KeyContext& ctx = key_context();
  // d counts down from piece_count - 1 to 1, because the post-decrement test stops before 0. Piece
  // 0 is rotated after the loop because no resize follows it.
  for (std::size_t d = layout.piece_count(); d-- > 1;) {
    rotate_by_negated(ctx, acc, at(pieces, d, "onehot_rotate"));
    const std::uint64_t b = layout.box_sizes[d], next_box = layout.box_sizes[d - 1];
    // Only (d + 1) * 2^(o_{d-1}) box centres are carried to the next layout. For example, d = 2
    // and o_1 = 3 give 24 centres, at degrees t * b + centre(b).
    const std::uint64_t count = (d + 1) * pow2_u32(layout.offsets[d - 1]);
    std::vector<std::size_t> degrees(count);
    for (std::uint64_t t = 0; t < count; ++t) degrees[t] = t * b + centre(b);
    // The box centres packed straight from acc (the same result as packing their extractions).
    Accumulator next;
    pack_extracted_into_glwe(ctx.packing_keyswitch_key, fourier_packing_keyswitch_key(), {{&acc, &next}}, degrees, 0,
                             next_box, step_tasks());
    // The first T = d * 2^(o_{d-1} - 1) boxes of the new layout pass below zero.
    fhe::glwe_mul_monomial(next, -static_cast<fhe::i64>(d * half_span(layout.offsets[d - 1]) * next_box));
    acc = std::move(next);
  }
  rotate_by_negated(ctx, acc, at(pieces, 0, "onehot_rotate"));
  return acc;
}

std::vector<LweShort> onehot_extract(const PieceLayout& layout, const Accumulator& acc) {
  const KeyContext& ctx = key_context();
  std::uint64_t c = 0;
  for (std::uint32_t w : layout.widths) c += w;
  const std::uint64_t b = pow2_u32(c);
  const std::uint64_t n = ctx.polynomial_size;
  // pow2_u32 wraps to 0 once c reaches 32 bits, so the division would have no divisor.
  if (b == 0) fatal("onehot_extract: division by zero (2^" + std::to_string(c) + " wraps to 0)");
  // For example, N = 2048 and c = 10 give s = 2, m = 1024 entries and centre 0. With c = 11, s is
  // 1 and every coefficient is one entry.
  const std::uint64_t s = n / b;
  if (s == 0) fatal("onehot_extract: division by zero (" + std::to_string(b) + " entries exceed " + std::to_string(n) + " coefficients)");
  const std::uint64_t m = n / s, e = centre(s);
  std::vector<LweShort> out(m);
  // Each task writes only its own slot of out, which is sized before the loop, so the tasks share
  // no writes.
  parallel_whole(m, [&](std::uint64_t i) {
    out[i] = LweShort{fhe::sample_extract(acc, e + s * i), ctx.fingerprint};
    out[i].modulus = ctx.ciphertext_modulus;
  });
  return out;
}

Accumulator onehot_accumulate(const PieceLayout& layout, const LweInt& x) {
  Accumulator box = box_accumulator(layout);
  // calibrate_integer reads the first layout.width bits of x, so the layout decides how many index
  // bits are encoded.
  return onehot_rotate(layout, calibrate_integer(x, layout.width, layout), std::move(box));
}

std::vector<LweShort> onehot_scaled(const PieceLayout& layout, const std::vector<LweShort>& pieces,
                                    const LweShort& e) {
  return onehot_extract(layout, ring2ring_rotate(layout, encrypted_box_accumulator(layout, e), pieces));
}

std::vector<LweShort> onehot_scaled_each(const PieceLayout& layout, const std::vector<LweShort>& pieces,
                                         const std::vector<LweShort>& values) {
  // Values rotated together: two lockstep groups of rotations, one per thread of a 2-core
  // pool, while the accumulators of a batch (32 KiB each) stay small beside its lists.
  constexpr std::size_t kValuesPerBatch = 16;
  std::vector<LweShort> out;
  // Each batch gets fresh accumulators, so at most kValuesPerBatch of them exist at once. Values
  // at the tail form a smaller last batch.
  for (std::size_t first = 0; first < values.size(); first += kValuesPerBatch) {
    const std::size_t last = std::min(values.size(), first + kValuesPerBatch);
    std::vector<Accumulator> accs;
    accs.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) accs.push_back(encrypted_box_accumulator(layout, values[i]));
    ring2ring_rotate_each(layout, accs, pieces);
    for (const Accumulator& acc : accs) {
      std::vector<LweShort> list = onehot_extract(layout, acc);
      // The reserve happens once, from the first list's size, on the assumption that every list is
      // equally long. The fit was checked upstream.
      if (out.empty()) out.reserve(values.size() * list.size());  // the caller checked it fits
      for (LweShort& entry : list) out.push_back(std::move(entry));
    }
  }
  return out;
}

std::vector<LweShort> onehot_scaled_by(const PieceLayout& layout, const LweInt& x, const LweShort& e) {
  Accumulator acc = encrypted_box_accumulator(layout, e);
  const std::vector<LweShort> pieces = calibrate_integer(x, layout.width, layout);
  // The file is looked for on every call, so a file written later switches the rotation to
  // ring2ring_rotate without a restart.
  if (prefix_sum_key_file_exists(layout.piece_count()))
    acc = ring2ring_rotate(layout, acc, pieces);
  else
    acc = onehot_rotate(layout, pieces, std::move(acc));
  return onehot_extract(layout, acc);
}

}  // namespace molvar
