#include "largelut/large_lut.h"

#include <algorithm>
#include <string>

#include "fhe/sample_extract.h"
#include "keys/key_context.h"
#include "largelut/calibration.h"
#include "largelut/pack_into_glwe.h"
#include "lookup/lookup.h"
#include "lookup/lookup_batch.h"
#include "lookup/thread_choice.h"
#include "runtime/bit_math.h"
#include "runtime/fatal_error.h"
#include "runtime/interruption.h"
#include "runtime/memory_budget.h"

namespace molvar {

namespace {


void check_piece(const KeyContext& ctx, const LweShort& piece, std::size_t index) {
  require_key_set(piece, ctx, "blind rotation");
  if (piece.data.size() != ctx.lwe_dimension + 1)
    fatal("blind rotation: piece " + std::to_string(index) + " has LWE dimension " +
          std::to_string(piece.data.size() - (piece.data.empty() ? 0 : 1)) + ", the bootstrapping key takes " +
          std::to_string(ctx.lwe_dimension));
}

// Every accumulator of accs rotated by the same piece, as one batch (lookup/lookup_batch.h):
// word for word the rotations one at a time. The batch stops only between its chunks, which
// is where a large-table lookup can stop.
void rotate_all(const KeyContext& ctx, std::vector<Accumulator>& accs, const LweShort& piece, std::size_t index) {
  check_piece(ctx, piece, index);
  std::vector<Accumulator*> acc_ptrs(accs.size());
  for (std::size_t u = 0; u < accs.size(); ++u) acc_ptrs[u] = &accs[u];
  const std::vector<const fhe::u64*> by_piece(accs.size(), piece.data.data());
  blind_rotate_each(ctx, acc_ptrs.data(), by_piece.data(), accs.size());
}

// Every check lookup_digit makes on the pieces, made before the digit tasks start: a failure
// is then reported once, before any work, and a digit task only ever stops when interrupted.
void require_pieces(const KeyContext& ctx, const PieceLayout& layout, const LwePacked& pieces) {
  require_calibrated_for(layout, pieces, "lookup");
  for (std::size_t g = 0; g < pieces.v.size(); ++g) check_piece(ctx, pieces.v[g], g);
}

}  // namespace

LargeLut build_large_lut(const std::vector<std::uint64_t>& f_table, std::uint64_t v_width) {
  const KeyContext& ctx = key_context();
  const std::uint64_t len = f_table.size();
  const std::uint64_t a = len == 0 ? 64 : len == 1 ? 0 : bit_length(len - 1);
  LargeLut out;
  out.layout = decompose_width(a);
  out.layout.width = a;
  out.layout.thread_count = kLayoutThreadCount;
  out.v_width = v_width;
  const std::uint64_t space = ctx.message_modulus * ctx.carry_modulus;
  const std::uint64_t c = bit_length(space - 1);
  const std::uint64_t digits = v_width / c + (v_width % c != 0);
  if (digits == 0) return out;
  if (out.layout.widths.empty())
    fatal("build_large_lut: a table of 1 entry has an index of 0 bits and no piece layout to look it up "
          "with, so its output width must be 0, not " + std::to_string(v_width));
  const std::size_t n = ctx.polynomial_size;
  const std::uint64_t acc_bytes = (ctx.glwe_dimension + 1) * n * sizeof(fhe::u64);
  require_memory("build_large_lut", bytes_for(digits, acc_bytes),
                 "v_width " + std::to_string(v_width) + " (" + std::to_string(digits) + " digit accumulators of " +
                     std::to_string(acc_bytes) + " bytes)");
  const std::uint64_t box = out.layout.box_sizes[0];
  if (box * len > n)
    fatal("build_large_lut: " + std::to_string(len) + " boxes of " + std::to_string(box) + " exceed " +
          std::to_string(n) + " coefficients");
  const std::uint64_t mask = (std::uint64_t{1} << c) - 1;
  out.digit_accumulators.reserve(digits);
  std::vector<fhe::u64> p(n);
  for (std::uint64_t u = 0; u < digits; ++u) {
    interruption_point();  // v_width may ask for all the memory there is
    std::fill(p.begin(), p.end(), 0);
    const unsigned shift = static_cast<unsigned>((u * c) % 64);
    for (std::uint64_t v = 0; v < len; ++v)
      std::fill_n(p.begin() + static_cast<std::ptrdiff_t>(box * v), box, ctx.delta * ((f_table[v] >> shift) & mask));
    Accumulator acc = fhe::glwe_trivial(ctx.glwe_dimension + 1, p.data(), n);
    acc.modulus = ctx.ciphertext_modulus;
    out.digit_accumulators.push_back(std::move(acc));
  }
  return out;
}

namespace {

// Digits looked up together: they go through the levels in lock step so that each level's
// rotations share the bootstrapping key's stream (one batch) and its packings one pass over
// the packing key (64 MiB read per level, against a few milliseconds of arithmetic per
// digit). Bounded so that a group's working memory (about
// 0.5 MiB per digit and packing task) stays small; 16 covers a 64-bit output.
constexpr std::size_t kDigitsPerGroup = 16;

// lookup_digit of every accumulator of accs, with the packing key given. Each digit's result
// is the one lookup_digit gives for it alone: the digits share only the reading of the keys.
std::vector<LweShort> lookup_digits_with(const KeyContext& ctx, const fhe::FourierPackingKeyswitchKey* fourier,
                                         const PieceLayout& layout, const std::vector<LweShort>& pieces,
                                         std::vector<Accumulator> accs) {
  const std::size_t n = ctx.polynomial_size;
  const std::size_t k = layout.widths.size();
  const std::size_t big_b = static_cast<std::size_t>(at(layout.box_sizes, k - 1, "lookup_digit"));
  const std::size_t digits = accs.size();
  for (std::size_t s = 1; s < k; ++s) {
    const std::size_t g = s - 1;
    const LweShort& piece = at(pieces, g, "lookup_digit");
    const std::uint64_t o = layout.offsets[g];
    const std::uint64_t b = layout.box_sizes[g];
    const std::uint64_t count = (s + 1) * (std::uint64_t{1} << o);
    const std::uint64_t below = s * static_cast<std::uint64_t>(std::uint32_t{1} << (o - 1));
    // The centres of consecutive boxes of size b, starting `below` boxes under 0 (at the top
    // of the polynomial, hence negated) and going up.
    std::vector<std::size_t> degrees(count);
    for (std::uint64_t t = 0; t < count; ++t)
      degrees[t] = t < below ? n - (big_b * s) / 2 + b * t + b / 2 : (t - below) * b + b / 2;
    rotate_all(ctx, accs, piece, g);
    // The samples at those degrees (the first `below` negated) packed with the next box size;
    // they are read straight from the accumulators.
    std::vector<Accumulator> next(digits);
    std::vector<ExtractedPacking> packings;
    for (std::size_t u = 0; u < digits; ++u) packings.push_back({&accs[u], &next[u]});
    pack_extracted_into_glwe(ctx.packing_keyswitch_key, *fourier, packings, degrees, below, layout.box_sizes[s],
                             step_tasks());
    accs = std::move(next);
  }
  rotate_all(ctx, accs, at(pieces, k - 1, "lookup_digit"), k - 1);
  std::vector<LweShort> out(digits);
  for (std::size_t u = 0; u < digits; ++u) {
    out[u] = LweShort{fhe::sample_extract(accs[u], big_b / 2), ctx.fingerprint};
    out[u].modulus = ctx.ciphertext_modulus;
  }
  return out;
}

// The Fourier packing key when the layout has levels to pack, else null.
const fhe::FourierPackingKeyswitchKey* packing_key_for(const PieceLayout& layout) {
  return layout.widths.size() > 1 ? &fourier_packing_keyswitch_key() : nullptr;
}

}  // namespace

LweShort lookup_digit(const PieceLayout& layout, const std::vector<LweShort>& pieces, Accumulator acc) {
  std::vector<Accumulator> one;
  one.push_back(std::move(acc));
  return lookup_digits_with(key_context(), packing_key_for(layout), layout, pieces, std::move(one))[0];
}

LwePacked lookup(const LargeLut& table, const LwePacked& calibrated) {
  // The keys are taken on the calling thread; the digit tasks only read them.
  const KeyContext& ctx = key_context();
  const fhe::FourierPackingKeyswitchKey* fourier =
      table.digit_accumulators.empty() ? nullptr : packing_key_for(table.layout);
  // Every check that can fail runs here, before the digit tasks, so that the tasks fail only
  // when interrupted. A table of one entry has no layout, no pieces are ever made for it, and
  // its lookup (of 0 bits) reads none.
  if (!table.layout.widths.empty()) require_pieces(ctx, table.layout, calibrated);
  const std::vector<LweShort>& pieces = calibrated.v;
  LwePacked out;
  out.bit_size = table.v_width;
  out.v.resize(table.digit_accumulators.size());
  // Digits are independent: each works on its own accumulator copy and only reads the pieces.
  // A group's rotations run in one batch per level, its packings in another.
  for (std::size_t first = 0; first < out.v.size(); first += kDigitsPerGroup) {
    const std::size_t last = std::min(out.v.size(), first + kDigitsPerGroup);
    std::vector<Accumulator> accs(table.digit_accumulators.begin() + static_cast<std::ptrdiff_t>(first),
                                  table.digit_accumulators.begin() + static_cast<std::ptrdiff_t>(last));
    std::vector<LweShort> group = lookup_digits_with(ctx, fourier, table.layout, pieces, std::move(accs));
    std::move(group.begin(), group.end(), out.v.begin() + static_cast<std::ptrdiff_t>(first));
  }
  return out;
}

namespace {

// A table of one entry has no index, hence nothing to calibrate.
void require_index(const LargeLut& table, const char* op) {
  if (table.layout.widths.empty())
    fatal(std::string(op) + ": a table of 1 entry has an index of 0 bits and no piece layout, so there is no "
          "index to calibrate");
}

}  // namespace

LwePacked calibrate(const LargeLut& table, const LweInt& message) {
  require_index(table, "calibrate");
  return calibrated_pieces(table.layout, calibrate_integer(message, message.bit_size, table.layout),
                           message.bit_size);
}

LwePacked calibrate_bit(const LargeLut& table, const std::vector<LweShort>& bits) {
  require_index(table, "calibrate_bit");
  return calibrated_pieces(table.layout, calibrate_bits(bits, table.layout), bits.size());
}

}  // namespace molvar
