// One-hot encoding of an encrypted index of up to 11 bits: the list of 2^c ciphertexts (c the
// bits the layout's pieces cover) whose entry x encrypts a chosen value (1, or the value of a
// ciphertext e) and every other entry 0.
//
// The index is calibrated into pieces as for a large-table lookup. A box of B = b_{k-1}
// coefficients holding the value is then rotated by the negated pieces, least significant
// first; between two rotations the accumulator changes from boxes of b_d to boxes of b_{d-1}
// coefficients, either by extracting the box centres and packing them again (onehot_rotate,
// no extra key) or by one ring-to-ring keyswitch (ring2ring_rotate, prefix-sum keys). Both
// leave box j of the new layout holding the centre of box j + T of the rotated one,
// T = d * 2^(o_{d-1} - 1). After the last rotation the value sits in box x of the finest
// layout (b_0 = N / 2^c coefficients); onehot_extract reads the centre of every box.
//
// Every function reads the calling thread's key context. The caller's pieces and
// accumulators are never changed, so calibrated pieces can be reused. Results do not depend
// on the pool's size.
#pragma once
#include <cstddef>
#include <vector>

#include "largelut/piece_layout.h"
#include "lookup/lookup.h"
#include "values/lwe_int.h"
#include "values/lwe_short.h"

namespace molvar {

// Trivial accumulator with delta at coefficients 0 .. B-1 and 0 elsewhere. Fatal errors: a
// layout without pieces (index out of range), B > N.
Accumulator box_accumulator(const PieceLayout& layout);
// Accumulator whose phase holds e's phase at coefficients 0 .. B-1 and 0 elsewhere (one
// packing keyswitch of e). Fatal errors as box_accumulator's, and e not a big-key ciphertext.
Accumulator encrypted_box_accumulator(const PieceLayout& layout, const LweShort& e);

// The extraction-and-packing rotation: per level d = k-1 .. 1 one blind rotation,
// (d+1)*2^(o_{d-1}) extractions packed by one batched packing keyswitch, one monomial
// product; then the rotation by piece 0.
Accumulator onehot_rotate(const PieceLayout& layout, const std::vector<LweShort>& pieces, Accumulator acc);

// The 2^c entries: entry i is coefficient ceil(s/2) - 1 + s*i of acc, s = N / 2^c. Fatal
// error (division by zero) when 2^c wraps in 32 bits or exceeds N.
std::vector<LweShort> onehot_extract(const PieceLayout& layout, const Accumulator& acc);

// onehot_rotate of the box accumulator by the calibrated first layout.width bits of x.
Accumulator onehot_accumulate(const PieceLayout& layout, const LweInt& x);
// The one-hot list of the calibrated pieces with e's value, through ring2ring_rotate.
std::vector<LweShort> onehot_scaled(const PieceLayout& layout, const std::vector<LweShort>& pieces,
                                    const LweShort& e);
// onehot_scaled(layout, pieces, e) for every e of values, the lists joined in the order of
// values, word for word. The values' accumulators go through ring2ring_rotate_each together,
// a few at a time, so that each level's rotations run as one batch.
std::vector<LweShort> onehot_scaled_each(const PieceLayout& layout, const std::vector<LweShort>& pieces,
                                         const std::vector<LweShort>& values);
// The one-hot list of x with e's value. The rotation is ring2ring_rotate when the prefix-sum
// key file for the layout's piece count exists (looked for on every call, printing nothing,
// never generating), onehot_rotate otherwise; both give the same list up to noise.
std::vector<LweShort> onehot_scaled_by(const PieceLayout& layout, const LweInt& x, const LweShort& e);

}  // namespace molvar
