// One level of the network algorithms, cut into the pieces that the local recursion and a
// cluster both run. benes_construct_sub and the recursive application call these functions
// for a whole level on the thread pool; a cluster calls the same functions on pieces of a
// level, each piece a task on some process. A level computed either way gives switches and
// data that decrypt to the same values: every step is the same function of the same
// inputs, and the parity scan's values do not depend on how it is cut into chunks.
//
// A piece of a level covers whole pairs of wires (2k, 2k + 1): a piece of 2h wires starting
// at wire 2k0 holds switches k0 .. k0 + h - 1 of a column, and after the unshuffle its wires
// are k0 .. k0 + h - 1 of the upper and of the lower half.
//
// The public constants a level needs (the encryptions of 0 and 1 of the first column, the
// filler bits 1, the filler values 0) are constant_short()s: fresh encryptions in a process
// that holds the secret keys, noiseless trivial ones in a process that holds evaluation keys
// only. Nothing here encrypts with or decrypts by a secret key otherwise, so every function
// runs in either kind of process, and trivial constants compute like fresh ones.
//
// Thread safety: plain functions of their arguments. They bootstrap with the calling
// thread's key context (and the pool threads' own), and fresh encryptions borrow the calling
// thread's generator.
#pragma once
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "benes/benes.h"
#include "values/lwe_int.h"
#include "values/lwe_short.h"

namespace molvar {

// An unshuffled list of wires: upper[k] = y[2k], lower[k] = y[2k + 1].
template <class T>
struct Halves {
  std::vector<T> upper, lower;
};

// y.size() must be even (callers check it against their column).
template <class T>
Halves<T> unshuffle(std::vector<T> y) {
  Halves<T> h;
  h.upper.reserve(y.size() / 2);
  h.lower.reserve(y.size() / 2);
  for (std::size_t k = 0; 2 * k + 1 < y.size(); ++k) {
    h.upper.push_back(std::move(y[2 * k]));
    h.lower.push_back(std::move(y[2 * k + 1]));
  }
  return h;
}

// The inverse of unshuffle: y[2k] = upper[k], y[2k + 1] = lower[k]; the halves have equal
// sizes (callers check it).
template <class T>
std::vector<T> shuffle(std::vector<T> upper, std::vector<T> lower) {
  std::vector<T> y;
  y.reserve(2 * upper.size());
  for (std::size_t k = 0; k < upper.size(); ++k) {
    y.push_back(std::move(upper[k]));
    y.push_back(std::move(lower[k]));
  }
  return y;
}

// --- Construction of the stable-partition network --------------------------------------

// The first column's parity scan in three steps, over y = (NOT x[0], x[1], ..., x[n - 1])
// cut into contiguous non-empty chunks, with op(p, q) = p XOR (NOT q) (one bootstrapped
// XOR): fold every chunk, compute the chunk offsets from the chunks' last folded values,
// finish every chunk with its offset. Then y[i] = (x[0] XOR ... XOR x[i]) XOR (i mod 2),
// whatever the chunking, because op is associative.
//
// Fold: chunk[i] = op(chunk[i - 1], chunk[i]) from left to right, chunk[0] kept.
void parity_fold(std::span<LweShort> chunk);
// offsets[0] = e0 (an encryption of 0), offsets[c + 1] = op(offsets[c], lasts[c]): one
// offset per chunk when lasts holds the last folded value of every chunk but the last.
std::vector<LweShort> parity_offsets(const LweShort& e0, std::span<const LweShort> lasts);
// Finish: chunk[i] = op(offset, chunk[i]) for every i, in parallel.
void parity_finish(const LweShort& offset, std::span<LweShort> chunk);
// The whole scan of y in place, in at most `chunks` chunks folded on the thread pool.
void parity_scan(std::vector<LweShort>& y, const LweShort& e0, std::size_t chunks);

// The first column of a node on x.size() >= 4 wires: switches[k] = x[0] XOR ... XOR x[2k]
// and a = (XOR of all bits) XOR 1. Below 32 wires a sequential chain of encrypted-table
// lookups starting from e1 (an encryption of 1); from 32 wires the parity scan starting
// from e0 (an encryption of 0), in step_tasks() chunks (one per pool thread).
struct FirstColumn {
  std::vector<LweShort> switches;
  LweShort a;
};
FirstColumn first_column(const std::vector<LweShort>& x, const LweShort& e0, const LweShort& e1);

// The bits of a piece of 2h wires through its h first-column switches (a conditional swap
// each, in parallel), unshuffled into the piece's h upper and h lower wires. Fatal error
// naming `operation` when x does not hold twice as many bits as there are switches.
Halves<LweShort> split_bits(std::span<const LweShort> switches, std::span<const LweShort> x,
                            const char* operation);

// A piece of a level's first step, as a cluster runs it after the scan's fold and offsets:
// finish the piece's folded bits with its offset, take the switches (the finished values at
// even positions) and split the piece's bits x with them. `last` is the piece's last
// finished value: for the level's last piece, the running value a of the last column.
struct SplitPiece {
  std::vector<LweShort> switches;
  Halves<LweShort> halves;
  LweShort last;
};
SplitPiece split_piece(const LweShort& offset, std::vector<LweShort> folded, const std::vector<LweShort>& x);

// The first step of a piece of a level as a cluster runs it: the piece's bits (the first
// bit negated when the piece is the level's first) folded with parity_fold.
std::vector<LweShort> fold_piece(std::vector<LweShort> x, bool first);
// The scan offsets of a level's pieces from the last folded values of all pieces but the
// last, starting from an encryption of 0 (constant_short).
std::vector<LweShort> offsets_piece(std::span<const LweShort> lasts);

// The last column over a piece of the upper half's partitioned bits: switch k is
// a AND upper_sorted[k], in parallel. The node's partitioned bits are the shuffle of the two
// halves' partitioned bits; the column is not applied to them, since with this rule the
// upper half never holds fewer zeros than the lower half and at most one more.
std::vector<LweShort> last_column(const LweShort& a, std::span<const LweShort> upper_sorted);

// A piece of a level's last step: the piece's last-column switches (last_column), and the
// node's partitioned bits of the piece, the shuffle of the two halves' pieces. Fatal error
// when the halves differ in length.
struct MergePiece {
  std::vector<LweShort> switches, bits;
};
MergePiece merge_piece(const LweShort& a, std::vector<LweShort> upper_sorted, std::vector<LweShort> lower_sorted);

// A node on two wires: the leaf with switch x[0] AND (NOT x[1]), and the two bits swapped
// under it. Fatal error when x holds fewer than two bits.
std::pair<Benes, std::vector<LweShort>> partition_leaf(const std::vector<LweShort>& x);

// x extended to n bits with copies of one encryption of 1 (constant_short): filler bits
// land behind every given bit in the partition. Nothing changes when x holds n bits or more.
void fill_with_ones(std::vector<LweShort>& x, std::size_t n);

// The bits of a piece of a sort pass: bit j of data[0 .. real) (one lookup each), then
// encryptions of 1 (fill_with_ones) for the piece's filler positions up to data.size().
// Fatal error when real exceeds data.size().
std::vector<LweShort> bits_piece(const std::vector<LwePacked>& data, std::size_t j, std::size_t real);

// --- Application to packed data -----------------------------------------------------------

// Pairs (2k, 2k + 1) of data through column[k] (one cmux_packed each, in parallel), for
// every k < data.size() / 2. A column of fewer switches is the fatal error "<operation>:
// index out of range: column of ... switches for ... wires"; surplus switches are unused.
void apply_packed_column(std::span<const LweShort> column, std::vector<LwePacked>& data,
                         const char* operation);
// A piece of a first column: data through the column, then unshuffled. Fatal error naming
// `operation` for an odd number of wires.
Halves<LwePacked> column_then_unshuffle(std::span<const LweShort> column, std::vector<LwePacked> data,
                                        const char* operation);
// A piece of a last column: the halves shuffled, then through the column. Fatal error
// naming `operation` when the halves differ in length.
std::vector<LwePacked> shuffle_then_column(std::span<const LweShort> column, std::vector<LwePacked> upper,
                                           std::vector<LwePacked> lower, const char* operation);

// The public value v (its low 32 bits) as a packed integer of bit_size bits, each 4-bit
// digit a constant_short: fresh encryptions with the secret keys, trivial ones without. The
// caller has checked that ceil(bit_size / 4) ciphertexts fit in memory.
LwePacked constant_packed(std::uint32_t v, std::size_t bit_size);

// The element that pads data whose first element is `first` up to a network's wire count:
// an encryption of 0 of first's bit_size (constant_packed).
LwePacked padding_filler(const LwePacked& first);

}  // namespace molvar
