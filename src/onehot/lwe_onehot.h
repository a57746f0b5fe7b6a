// One-hot lists of whole encrypted integers: onehot() up to 22 bits, onehot2(b) up to 11.
//
// Up to 11 bits the integer goes through one layout (onehot.h). From 12 to 22 bits it is
// split into its 11 low bits and w - 11 high bits: the high part's one-hot list (the value
// 1) gives 2^(w-11) bits, and the low part's calibrated pieces are rotated once per high
// bit with that bit as the value, so that entry hi * 2^11 + lo encrypts
// [high = hi] * [low = lo].
//
// Functions read the calling thread's key context; results do not depend on the pool size.
#pragma once
#include <cstddef>
#include <vector>

#include "values/lwe_int.h"
#include "values/lwe_short.h"

namespace molvar {

inline constexpr std::size_t kOnehotSplitWidth = 11;
inline constexpr std::size_t kOnehotWidthLimit = 22;

// 2^w entries for w = x.bit_size, entry i encrypting [x = i]. Before any ciphertext work:
// "lwe_onehot: width {w} exceeds 22" above 22 bits, then a fatal error saying how many
// bytes the list needs and how many are available when it cannot fit in memory. Width 0 is
// the fatal error "lwe_onehot: an integer of bit_size 0 ...". Widths 12 .. 22 use the prefix-sum key set for 4
// pieces (made on first use).
std::vector<LweShort> lwe_onehot(const LweInt& x);

// The one-hot list of x (decompose_width(bit_size) with width = bit_size and 8 threads per
// rotation) with e's value: 2^c entries, c the bits covered by the layout's pieces.
// Fatal error "Cannot decompose width {w} with limit 11" above 11 bits, and the one of
// lwe_onehot for width 0.
std::vector<LweShort> lwe_onehot_by(const LweInt& x, const LweShort& e);

}  // namespace molvar
