// A public table of up to 2048 entries of 64 bits, read at an encrypted index of up to 11
// bits (the calibration method).
//
// Construction cuts the index width into pieces (decompose_width) and builds, for every
// 4-bit output digit, an accumulator whose box of b_0 coefficients for index v holds that
// digit of entry v. A lookup blind-rotates a copy of each digit accumulator by the
// calibrated pieces, most significant first; between two rotations the centres of the
// boxes around the rotation point are packed into a fresh accumulator with the next piece's
// box size (read straight from the rotated accumulator, as their extractions would be); the
// last rotation is followed by one extraction: the digit.
//
// A LargeLut holds only trivially encrypted tables and no key: every operation uses the
// calling thread's key context. It is never changed after construction, so one table may
// be read by any number of lookups, from any number of threads at once. The digits of one
// lookup go through the levels together, in groups of a few: a level's rotations run as one
// batch (lookup/lookup_batch.h) and its packings share one pass over the packing key. A
// digit is, bit for bit, what lookup_digit gives for it alone; results do not depend on
// scheduling or pool size.
#pragma once
#include <cstdint>
#include <vector>

#include "largelut/piece_layout.h"
#include "lookup/lookup.h"
#include "values/lwe_int.h"

namespace molvar {

struct LargeLut {
  std::vector<Accumulator> digit_accumulators;  // least significant digit first
  PieceLayout layout;                            // width = index width, thread_count = 8
  std::uint64_t v_width = 0;                     // output width in bits
};

// Fatal errors: more than 2048 entries or none ("Cannot decompose width {W} with limit 11"),
// a single entry (no piece layout) with v_width > 0, digit accumulators that do not fit in
// the memory the process can still get (require_memory).
// Digits past 64 bits repeat: digit u holds bits (4u mod 64) ... (4u mod 64) + 3.
LargeLut build_large_lut(const std::vector<std::uint64_t>& f_table, std::uint64_t v_width);

// The digit of acc (a private copy of a digit accumulator) selected by the calibrated
// pieces. Fatal errors: fewer pieces than the layout has (index out of range), a piece that
// is not a small-key ciphertext.
LweShort lookup_digit(const PieceLayout& layout, const std::vector<LweShort>& pieces, Accumulator acc);

// All digits of the entry selected by calibrated pieces (calibrate, calibrate_bit), bit size
// v_width. Fatal errors, before any work: pieces calibrated for another piece layout (pieces
// of tables of the same layout are interchangeable) or an argument holding no pieces, both
// naming the layouts (calibration.h, require_calibrated_for); a piece of another key set or
// not of the small key's size. A table of one entry reads no pieces.
LwePacked lookup(const LargeLut& table, const LwePacked& calibrated);

// Calibration of an index for table (a table of one entry has none: fatal error): the
// pieces travel in a packed integer whose bit size
// is the number of index bits given (calibrate: the integer's own bit size), with the widths
// of the table's layout (LwePacked::piece_widths).
LwePacked calibrate(const LargeLut& table, const LweInt& message);
LwePacked calibrate_bit(const LargeLut& table, const std::vector<LweShort>& bits);

}  // namespace molvar
