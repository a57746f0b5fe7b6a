/*
 * Turns encrypted index bits into calibrated small-key pieces. bits_to_pieces sums the bits into
 * one short ciphertext per piece. calibrate_pieces then keyswitches the pieces from the most
 * significant down; before a lower piece is keyswitched, it adds the bootstrapped correction made
 * from each keyswitched higher piece through correction_accumulator. calibrate_integer and
 * calibrate_bits are the entry points, calibrated_pieces wraps a result with its layout's widths,
 * and require_calibrated_for and piece_layout_text check and describe such results.
 */
#include "largelut/calibration.h"

#include <cmath>
#include <limits>
#include <string>

#include "arith/int_bits.h"
#include "fhe/keyswitch.h"
#include "fhe/sample_extract.h"
#include "keys/key_context.h"
#include "lookup/lookup.h"
#include "lookup/lookup_batch.h"
#include "lookup/thread_choice.h"
#include "runtime/bit_math.h"
#include "runtime/fatal_error.h"

namespace molvar {

namespace {

// Clamps rounded quotients into int32 before the cast, since casting an out-of-range double to an
// integer is undefined; NaN becomes 0.
std::int32_t saturate_i32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (x <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

LweShort keyswitch_to_small(const KeyContext& ctx, const LweShort& x) {
  require_key_set(x, ctx, "calibrate_pieces");
  // The keyswitch reads input_lwe_dimension mask words plus the body, so a piece of another size
  // is refused before anything is written.
  if (x.data.size() != ctx.compact_keyswitch_key.input_lwe_dimension + 1)
    fatal("calibrate_pieces: piece of " + std::to_string(x.data.size()) + " words, the keyswitch takes " +
          std::to_string(ctx.compact_keyswitch_key.input_lwe_dimension + 1));
  LweShort out;
  out.key_set = ctx.fingerprint;  // under the set's small key
  out.modulus = ctx.ciphertext_modulus;
  out.data.assign(ctx.compact_keyswitch_key.output_lwe_size, 0);
  fhe::keyswitch(ctx.compact_keyswitch_key, x.data.data(), out.data.data(), step_tasks());
  return out;
}

}  // namespace

std::vector<LweShort> bits_to_pieces(const std::vector<LweShort>& bits, const PieceLayout& layout) {
  std::uint32_t total = 0;
  for (std::uint32_t w : layout.widths) total += w;
  // s walks down from the top index bit, total - 1, across all pieces.
  std::uint32_t s = total - 1;
  std::vector<LweShort> pieces;
  pieces.reserve(layout.widths.size());
  // Horner form, most significant bit first: widths 4+3 over bits b6..b0 give pieces b6b5b4b3 and
  // b2b1b0.
  for (std::uint32_t w : layout.widths) {
    LweShort value = zero_ciphertext();
    for (std::uint32_t i = 0; i < w; ++i) {
      if (s < bits.size()) {
        value = add0(add0(value, value), bits[s]);
        // Held at 0 so the unsigned index does not wrap after bit 0 is consumed.
        if (s > 0) --s;
      } else {
        // A missing bit always comes before any present bit in this walk, so the value is still
        // zero and skipping the doubling is the same as adding a 0 bit.
        --s;
      }
    }
    pieces.push_back(std::move(value));
  }
  return pieces;
}

Accumulator correction_accumulator(const PieceLayout& layout, std::uint64_t diff, std::uint32_t w) {
  const KeyContext& ctx = key_context();
  const std::size_t n = ctx.polynomial_size;
  const std::uint32_t big_b = static_cast<std::uint32_t>(at(layout.box_sizes, layout.box_sizes.size() - 1,
                                                            "correction_accumulator"));
  // f is the box size B divided by 2^diff, o the width of one of the 2^w steps inside f, and h the
  // midpoint 2^(w-1).
  const std::uint32_t p_diff = pow2_u32(diff), g = pow2_u32(w);
  // Refused before any of the divisions below can divide by zero.
  if (p_diff == 0 || g == 0) fatal("correction_accumulator: division by zero (2^" + std::to_string(p_diff == 0 ? diff : w) + " wraps to 0)");
  const std::uint32_t f = big_b / p_diff;
  const std::uint32_t h = w == 0 ? 0 : pow2_u32(w - 1);
  const std::uint32_t o = f / g;
  // Recomputed from the context's moduli; with 4 and 4 it equals kDelta.
  const std::uint64_t delta = (std::uint64_t{1} << 63) / (ctx.message_modulus * ctx.carry_modulus);
  std::vector<fhe::u64> p(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Coefficient B/2 maps to l = 0 (the centre that sample_extract reads later), and coefficients
    // below it give negative l through the uint32 wrap.
    const std::int32_t l = static_cast<std::int32_t>(static_cast<std::uint32_t>(i) - big_b / 2);
    // Worked example with B = 64, diff = 2, w = 3 (f = 16, o = 2, h = 4): coefficient 37 gives l =
    // 5, t = 0, r = 5, u = 3 and a coefficient of (4 - 3) * delta.
    const std::int32_t t = saturate_i32(std::floor(static_cast<double>(l) / static_cast<double>(f) + 0.5));
    // Computed modulo 2^32 and cast back, which yields the signed remainder l - f*t.
    const std::int32_t r = static_cast<std::int32_t>(static_cast<std::uint32_t>(l) - f * static_cast<std::uint32_t>(t));
    const std::int32_t u = saturate_i32(std::floor(static_cast<double>(r) / static_cast<double>(o) + 0.5));
    const std::int64_t c = static_cast<std::int64_t>(h) - static_cast<std::int64_t>(u);
    // A negative c wraps modulo 2^64, which is the encoding of a negative multiple of delta.
    p[i] = static_cast<fhe::u64>(c) * delta;
  }
  Accumulator acc = fhe::glwe_trivial(ctx.glwe_dimension + 1, p.data(), n);
  acc.modulus = ctx.ciphertext_modulus;
  return acc;
}

std::vector<LweShort> calibrate_pieces(const PieceLayout& layout, std::vector<LweShort> pieces) {
  const KeyContext& ctx = key_context();
  const std::size_t k = layout.widths.size();
  // Taken first, so an empty layout stops here with an index error before any work.
  const std::size_t big_b = static_cast<std::size_t>(at(layout.box_sizes, k - 1, "calibrate_pieces"));
  std::vector<LweShort> result;
  for (std::size_t j = 0; j + 1 < k; ++j) {
    // Piece j has by now received the corrections of every piece above it from the earlier rounds.
    result.push_back(keyswitch_to_small(ctx, at(pieces, j, "calibrate_pieces")));
    const LweShort& ks = result.back();
    // The corrections of the pieces below j are independent of each other.
    std::vector<Accumulator> accs;
    for (std::size_t m = j + 1; m < k; ++m)
      accs.push_back(correction_accumulator(layout, layout.offsets[j] - layout.offsets[m - 1], layout.widths[m]));
    // One batch of rotations, all by the same keyswitched piece: they advance together over
    // the bootstrapping key (lookup_batch.h), which stops only between its chunks.
    std::vector<Accumulator*> acc_ptrs(accs.size());
    for (std::size_t i = 0; i < accs.size(); ++i) acc_ptrs[i] = &accs[i];
    const std::vector<const fhe::u64*> by_piece(accs.size(), ks.data.data());
    blind_rotate_each(ctx, acc_ptrs.data(), by_piece.data(), accs.size());
    std::vector<LweShort> corrections(accs.size());
    for (std::size_t i = 0; i < accs.size(); ++i) {
      // Read at B/2, the coefficient correction_accumulator centres on l = 0.
      corrections[i] = {fhe::sample_extract(accs[i], big_b / 2), ctx.fingerprint};
      corrections[i].modulus = ctx.ciphertext_modulus;
    }
    for (std::size_t m = j + 1; m < k; ++m)
      fhe::lwe_add_assign(pieces[m] /* checked above by at(k - 1) */, corrections[m - j - 1]);
  }
  // The last piece gets no correction bootstrap of its own; with one piece, this keyswitch is the
  // only work.
  result.push_back(keyswitch_to_small(ctx, at(pieces, k - 1, "calibrate_pieces")));
  return result;
}

LwePacked calibrated_pieces(const PieceLayout& layout, std::vector<LweShort> pieces, std::size_t bit_size) {
  LwePacked out;
  out.v = std::move(pieces);
  out.bit_size = bit_size;
  out.piece_widths = layout.widths;
  return out;
}

bool is_table_piece_layout(const std::vector<std::uint32_t>& widths) {
  // The layout decompose_count makes for this many pieces must match exactly; an empty list is
  // refused first.
  return !widths.empty() &&
         decompose_count(widths.size(), kMessageCarrySpace, parameter_set().polynomial_size).widths == widths;
}

std::string piece_layout_text(const std::vector<std::uint32_t>& widths) {
  std::string out = "piece layout ";
  std::uint64_t below_last = 0, total = 0;
  for (std::size_t j = 0; j < widths.size(); ++j) {
    if (j) out += '+';
    out += std::to_string(widths[j]);
    if (j + 1 < widths.size()) below_last += widths[j];
    total += widths[j];
  }
  // Empty widths read "piece layout of no piece".
  if (widths.empty()) return out + "of no piece";
  // A layout of k pieces serves the index widths its first k - 1 pieces do not cover.
  return out + " (index widths " + std::to_string(below_last + 1) + " to " + std::to_string(total) + ")";
}

void require_calibrated_for(const PieceLayout& layout, const LwePacked& x, const char* op) {
  const std::string table = "this table's " + piece_layout_text(layout.widths);
  // Checked in order: pieces present, then widths, then count, so the first message names the
  // deepest mismatch only when the earlier checks pass.
  if (!holds_calibrated_pieces(x))
    fatal(std::string(op) + ": the argument holds no calibrated pieces (a packed integer of " +
          std::to_string(x.v.size()) + " ciphertexts); pass the result of calibrate or calibrate_bit of a table "
          "with this " + piece_layout_text(layout.widths));
  if (x.piece_widths != layout.widths)
    fatal(std::string(op) + ": pieces calibrated for " + piece_layout_text(x.piece_widths) + " do not fit " + table +
          "; calibrate the index with a table of this layout");
  if (x.v.size() != layout.widths.size())
    fatal(std::string(op) + ": " + std::to_string(x.v.size()) + " calibrated pieces for " + table + " of " +
          std::to_string(layout.widths.size()) + " pieces");
}

std::vector<LweShort> calibrate_integer(const LweInt& value, std::size_t width, const PieceLayout& layout) {
  std::size_t covered = 0;
  for (std::uint32_t w : layout.widths) covered += w;
  // Bits at or above the layout's cover are never read: extract only the ones below.
  const std::size_t needed = std::min(width, covered);
  if (width > value.bit_size)
    fatal("calibrate_integer: width " + std::to_string(width) + " exceeds the integer's " +
          std::to_string(value.bit_size) + " bits");
  LweInt low;
  low.bit_size = needed;
  // Only the digits that hold the needed bits are copied, each through a range-checked at.
  for (std::size_t d = 0; d < ceil_div(needed, kDigitBits); ++d) low.v.push_back(at(value.v, d, "calibrate_integer"));
  return calibrate_bits(int_to_first_bits(low, needed), layout);
}

std::vector<LweShort> calibrate_bits(const std::vector<LweShort>& bits, const PieceLayout& layout) {
  return calibrate_pieces(layout, bits_to_pieces(bits, layout));
}

}  // namespace molvar
