/*
 * Implements the level pieces of the stable-partition construction and of the packed-data
 * application. Construction gets the first-column switches and the running value a from
 * first_column, or in a cluster from fold_piece, offsets_piece and split_piece run in that order.
 * It splits the bits into halves with split_bits and, once the halves are partitioned, merges them
 * with last_column or merge_piece. Application sends packed data through a column and unshuffles
 * it on the way down, and shuffles and applies a column on the way up. Most work goes through
 * batched homomorphic operations.
 */
#include "benes/benes_levels.h"

#include <algorithm>
#include <string>

#include "arith/selection.h"
#include "arith/short_ops.h"
#include "arith/short_ops_each.h"
#include "benes/benes_apply.h"
#include "lookup/lookup.h"
#include "lookup/pool.h"
#include "lookup/thread_choice.h"

namespace molvar {

namespace {
// a XOR t for bits, by the encrypted table (t, NOT t) indexed by a.
LweShort xor_by_table(const LweShort& a, const LweShort& t) {
  // Table entry 0 is t and entry 1 is NOT t, so a = 1, t = 0 gives 1 and a = 0, t = 0 gives 0.
  return encrypted_table_lookup({t, not_short(t)}, a);
}

// p XOR (NOT q): associative, so any chunking of the scan gives the same values.
LweShort scan_op(const LweShort& p, const LweShort& q) { return short_xor(p, not_short(q)); }

// Only an exact two-to-one ratio passes: 3 switches with 6 wires is accepted, 3 with 7 is fatal.
void require_pairs(const char* operation, std::size_t switches, std::size_t wires) {
  if (wires != 2 * switches)
    fatal(std::string(operation) + ": " + std::to_string(switches) + " switches for " + std::to_string(wires) +
          " wires (a column has one switch per pair of wires)");
}
}  // namespace

void parity_fold(std::span<LweShort> chunk) {
  // Each step reads the value just written, so a fold is inherently sequential; a chunk of zero or
  // one element stays unchanged.
  for (std::size_t i = 1; i < chunk.size(); ++i) chunk[i] = scan_op(chunk[i - 1], chunk[i]);
}

// The result always has lasts.size() + 1 entries, so an empty lasts gives just e0 for a single
// chunk.
std::vector<LweShort> parity_offsets(const LweShort& e0, std::span<const LweShort> lasts) {
  std::vector<LweShort> offsets{e0};
  offsets.reserve(lasts.size() + 1);
  for (const LweShort& last : lasts) offsets.push_back(scan_op(offsets.back(), last));
  return offsets;
}

void parity_finish(const LweShort& offset, std::span<LweShort> chunk) {
  const std::vector<LweShort> offsets(chunk.size(), offset);
  std::vector<LweShort> nots(chunk.size());
  for (std::size_t i = 0; i < chunk.size(); ++i) nots[i] = not_short(chunk[i]);
  // One batched XOR against the negated elements computes scan_op(offset, chunk[i]) for every i at
  // once, instead of a serial chain.
  std::vector<LweShort> done = short_op_each(ShortOp::Xor, offsets, nots, "parity_scan");  // scan_op of each
  std::move(done.begin(), done.end(), chunk.begin());
}

void parity_scan(std::vector<LweShort>& y, const LweShort& e0, std::size_t chunks) {
  const std::size_t n = y.size();
  if (n == 0) return;
  chunks = std::clamp<std::size_t>(chunks, 1, n);
  // per rounds up and count is recomputed from it, so no chunk is empty: n = 10 with chunks = 6
  // gives per = 2 and only 5 chunks; with chunks = 4 it gives per = 3 and sizes 3, 3, 3, 1.
  const std::size_t per = (n + chunks - 1) / chunks;
  const std::size_t count = (n + per - 1) / per;  // every chunk non-empty
  auto chunk = [&](std::size_t c) { return std::span<LweShort>(y).subspan(c * per, std::min(per, n - c * per)); };
  parallel_stoppable(count, [&](std::size_t c) { parity_fold(chunk(c)); });
  std::vector<LweShort> lasts;
  for (std::size_t c = 0; c + 1 < count; ++c) lasts.push_back(chunk(c).back());
  // Only this short chain of count - 1 ops stays sequential; the offsets are the running scan
  // values just before each chunk.
  const std::vector<LweShort> offsets = parity_offsets(e0, lasts);
  // Every chunk's offset applied in one batch (scan_op of each element).
  std::vector<LweShort> firsts(n), nots(n);
  for (std::size_t i = 0; i < n; ++i) {
    // i / per is the chunk that holds element i, so it gets that chunk's offset.
    firsts[i] = offsets[i / per];
    nots[i] = not_short(y[i]);
  }
  // A single batch over all n elements does the finish step for every chunk together.
  y = short_op_each(ShortOp::Xor, firsts, nots, "parity_scan");
}

FirstColumn first_column(const std::vector<LweShort>& x, const LweShort& e0, const LweShort& e1) {
  const std::size_t n = x.size(), half = n / 2;
  FirstColumn out;
  out.switches.resize(half);
  if (n < 32) {
    out.a = e1;
    for (std::size_t k = 0; k < half; ++k) {
      // The chain starts from 1, so the first step gives x[0]. For x = (1, 0, 1, 1) it gives
      // switches (1, 0) and a = 0.
      out.a = xor_by_table(out.a, not_short(x[2 * k]));
      out.switches[k] = out.a;
      out.a = xor_by_table(out.a, not_short(x[2 * k + 1]));
    }
    return out;
  }
  std::vector<LweShort> y = x;
  // Negating x[0] is what makes the e0-seeded scan start at x[0]; each later op contributes NOT
  // x[i], which adds the (i mod 2) term.
  y[0] = not_short(x[0]);
  // y[i] = parity(x[0..i]) XOR (i mod 2)
  parity_scan(y, e0, step_tasks());
  for (std::size_t k = 0; k < half; ++k) out.switches[k] = y[2 * k];
  // n is even, so n - 1 is odd and y[n - 1] is the full parity XOR 1.
  out.a = y[n - 1];
  return out;
}

Halves<LweShort> split_bits(std::span<const LweShort> switches, std::span<const LweShort> x,
                            const char* operation) {
  require_pairs(operation, switches.size(), x.size());
  // The column as one batch.
  std::vector<LweShort> y = conditional_swap_pairs(std::vector<LweShort>(switches.begin(), switches.end()),
                                                   std::vector<LweShort>(x.begin(), x.end()), operation);
  Halves<LweShort> h;
  h.upper.reserve(switches.size());
  h.lower.reserve(switches.size());
  for (std::size_t k = 0; k < switches.size(); ++k) {
    h.upper.push_back(std::move(y[2 * k]));
    h.lower.push_back(std::move(y[2 * k + 1]));
  }
  return h;
}

SplitPiece split_piece(const LweShort& offset, std::vector<LweShort> folded, const std::vector<LweShort>& x) {
  if (folded.size() != x.size() || x.size() % 2 != 0 || x.empty())
    fatal("benes split: a piece of " + std::to_string(x.size()) + " bits with " + std::to_string(folded.size()) +
          " folded values (both must be the same, even and not zero)");
  parity_finish(offset, folded);
  SplitPiece out;
  out.switches.reserve(x.size() / 2);
  // Pieces start at an even wire, so even local positions are even global positions, the ones that
  // carry switches.
  for (std::size_t k = 0; 2 * k < folded.size(); ++k) out.switches.push_back(folded[2 * k]);
  out.halves = split_bits(out.switches, x, "benes split");
  out.last = std::move(folded.back());
  return out;
}

std::vector<LweShort> fold_piece(std::vector<LweShort> x, bool first) {
  // Only the level's first bit is negated, which matches y[0] = NOT x[0] in the unsplit scan.
  if (first && !x.empty()) x[0] = not_short(x[0]);
  parity_fold(x);
  return x;
}

std::vector<LweShort> offsets_piece(std::span<const LweShort> lasts) {
  return parity_offsets(constant_short(0), lasts);
}

std::vector<LweShort> last_column(const LweShort& a, std::span<const LweShort> upper_sorted) {
  return short_op_each(ShortOp::And, std::vector<LweShort>(upper_sorted.size(), a),
                       std::vector<LweShort>(upper_sorted.begin(), upper_sorted.end()), "benes merge");
}

MergePiece merge_piece(const LweShort& a, std::vector<LweShort> upper_sorted, std::vector<LweShort> lower_sorted) {
  if (upper_sorted.size() != lower_sorted.size())
    fatal("benes merge: halves of " + std::to_string(upper_sorted.size()) + " and " +
          std::to_string(lower_sorted.size()) + " bits");
  MergePiece out;
  // The switches must be read from upper_sorted before the next line moves it away.
  out.switches = last_column(a, upper_sorted);
  out.bits = shuffle(std::move(upper_sorted), std::move(lower_sorted));
  return out;
}

std::pair<Benes, std::vector<LweShort>> partition_leaf(const std::vector<LweShort>& x) {
  const LweShort& x1 = at(x, 1, "benes_construct_sub");
  Benes leaf;
  leaf.kind = Benes::Kind::Leaf;
  // Only x = (1, 0) sets the switch and gets swapped to (0, 1); the other three pairs are already
  // partitioned.
  leaf.switch_c.push_back(short_and(x[0], not_short(x1)));
  std::vector<LweShort> sorted = x;
  swap_short_elements(leaf.switch_c[0], sorted, 0, 1);
  return {std::move(leaf), std::move(sorted)};
}

void fill_with_ones(std::vector<LweShort>& x, std::size_t n) {
  if (x.size() < n) {
    const LweShort one = constant_short(1);
    // Every filler is a copy of one fresh constant, so only one encryption is drawn per call.
    x.resize(n, one);
  }
}

std::vector<LweShort> bits_piece(const std::vector<LwePacked>& data, std::size_t j, std::size_t real) {
  if (real > data.size())
    fatal("benes bits: " + std::to_string(real) + " elements of a piece of " + std::to_string(data.size()));
  // For data.size() = 8 and real = 5, positions 0 to 4 come from lookups and 5 to 7 are
  // encryptions of 1.
  std::vector<LweShort> bits = bit_plane(std::vector<LwePacked>(data.begin(), data.begin() + real), j);
  fill_with_ones(bits, data.size());
  return bits;
}

void apply_packed_column(std::span<const LweShort> column, std::vector<LwePacked>& data, const char* operation) {
  const std::size_t half = data.size() / 2;
  if (column.size() < half)
    fatal(std::string(operation) + ": index out of range: column of " + std::to_string(column.size()) +
          " switches for " + std::to_string(data.size()) + " wires");
  cmux_packed_pairs(std::vector<LweShort>(column.begin(), column.end()), data, operation);
}

Halves<LwePacked> column_then_unshuffle(std::span<const LweShort> column, std::vector<LwePacked> data,
                                        const char* operation) {
  // unshuffle would silently drop a trailing odd wire, so the count is checked before any work.
  if (data.size() % 2 != 0)
    fatal(std::string(operation) + ": " + std::to_string(data.size()) + " wires, not whole pairs");
  apply_packed_column(column, data, operation);
  return unshuffle(std::move(data));
}

std::vector<LwePacked> shuffle_then_column(std::span<const LweShort> column, std::vector<LwePacked> upper,
                                           std::vector<LwePacked> lower, const char* operation) {
  if (upper.size() != lower.size())
    fatal(std::string(operation) + ": halves of " + std::to_string(upper.size()) + " and " +
          std::to_string(lower.size()) + " wires");
  std::vector<LwePacked> data = shuffle(std::move(upper), std::move(lower));
  apply_packed_column(column, data, operation);
  return data;
}

LwePacked constant_packed(std::uint32_t v, std::size_t bit_size) {
  LwePacked out;
  out.bit_size = bit_size;
  out.v.reserve(ceil_div(bit_size, kPackedBits));
  for (std::size_t i = 0; i < bit_size; i += kPackedBits)
    out.v.push_back(constant_short(i < 32 ? (v >> i) & ((1u << kPackedBits) - 1) : 0));
  return out;
}

// Only first's bit_size is read; its encrypted value plays no part.
LwePacked padding_filler(const LwePacked& first) { return constant_packed(0, first.bit_size); }

}  // namespace molvar
