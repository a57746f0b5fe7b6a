// Calibration of an encrypted index into keyswitched pieces for blind rotations.
//
// The index bits are summed into one short ciphertext per piece of a PieceLayout (the most
// significant first). Piece j is keyswitched to the small key; before that it has received,
// from every more significant piece i < j, a correction made by a bootstrap of piece i's
// keyswitched form: the correction depends only on where, inside its box, the rotation
// that piece i's ciphertext applies falls, so a later blind rotation by the calibrated
// pieces selects the box of the encrypted index although each rotation may be off by up to
// half a box. A blind rotation by a given ciphertext always rotates by the same amount,
// which is what makes the correction computed here valid at lookup time.
//
// Every function reads the calling thread's key context; the tasks they start on the pool
// receive the keys by reference. Results do not depend on the pool size or on scheduling.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "largelut/piece_layout.h"
#include "lookup/lookup.h"
#include "values/lwe_int.h"
#include "values/lwe_short.h"

namespace molvar {

// One short ciphertext per piece: piece j encrypts index bits o_j + w_j - 1 ... o_j as a
// number. bits[i] encrypts bit i (0 or 1); bits at or above the sum of the widths are
// ignored, missing high bits count as 0.
std::vector<LweShort> bits_to_pieces(const std::vector<LweShort>& bits, const PieceLayout& layout);

// The test polynomial whose bootstrap by a piece rotated by y*B + e (B the last box size)
// gives the correction (2^(w-1) - u) * delta, u the integer nearest to r*2^w/f, r = e
// reduced into (-f/2, f/2], f = B / 2^diff. A power of two that wraps to 0 in 32 bits is a
// fatal division by zero.
Accumulator correction_accumulator(const PieceLayout& layout, std::uint64_t diff, std::uint32_t w);

// The calibrated pieces (small-key ciphertexts, most significant first): k keyswitches and
// k(k-1)/2 bootstraps. The corrections from one keyswitched piece to the pieces below it
// are independent: they run as one batch of rotations (lookup/lookup_batch.h), word for
// word what they give one at a time; each piece receives its corrections in the order of
// the pieces above it. Interruptible between the batches' chunks. An empty layout is a
// fatal error (index out of range).
std::vector<LweShort> calibrate_pieces(const PieceLayout& layout, std::vector<LweShort> pieces);

// Calibrated pieces as calibrate hands them to Python: a LwePacked holding the pieces, the
// widths of the layout they were made for (which determine it) and bit_size, the number of
// index bits given.
LwePacked calibrated_pieces(const PieceLayout& layout, std::vector<LweShort> pieces, std::size_t bit_size);

// Whether widths are those of a piece layout that a table has: the cut of an index width
// from 1 to the limit (4; 4, 3; 4, 3, 2; 4, 3, 2, 2 with the fixed parameters). Needs no key.
bool is_table_piece_layout(const std::vector<std::uint32_t>& widths);

// "piece layout 4+3+2 (index widths 8 to 9)", for messages.
std::string piece_layout_text(const std::vector<std::uint32_t>& widths);

// FatalError "<op>: ..." unless x holds pieces calibrated for a layout with the widths of
// `layout`, one small-key ciphertext of the calling thread's key set per piece. Pieces of
// tables of one layout are interchangeable; pieces of another layout are refused with a
// message naming both layouts, and a packed integer that holds no pieces with one saying so.
void require_calibrated_for(const PieceLayout& layout, const LwePacked& x, const char* op);

// The first `width` bits of value (fatal error if it has fewer), cut and calibrated. Only
// the bits the layout covers are extracted; the others would be ignored.
std::vector<LweShort> calibrate_integer(const LweInt& value, std::size_t width, const PieceLayout& layout);
// The same from bit ciphertexts, least significant first.
std::vector<LweShort> calibrate_bits(const std::vector<LweShort>& bits, const PieceLayout& layout);

}  // namespace molvar
