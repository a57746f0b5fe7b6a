// The byte form of a large lookup table (see values/value_codec.h for the frame):
//   u64 index width, u64 output width, u64 digit count, then per digit the N words of the
//   body of its accumulator.
// The accumulators are trivial encryptions (zero masks), so their bodies are the whole
// table; the piece layout is made again from the index width on decoding. A table holds no
// ciphertext of a key set, so its bytes name none and decode under any key set.
// A decoded table is one build_large_lut could have made: an index width of at most 11
// (0, one entry, only with output width 0), ceil(output width / 4) digit polynomials, each
// coefficient delta times a value below 16 and equal across each index's box of b_0
// coefficients, no entry at an index of 2^(index width) or more, and digit u + 16 equal to
// digit u.
//
// Thread safety: pure functions; any number of threads may encode and decode at once.
#pragma once
#include <vector>

#include "largelut/large_lut.h"
#include "values/value_codec.h"

namespace molvar {

std::vector<unsigned char> to_bytes(const LargeLut& x);
void from_bytes(const unsigned char* data, std::size_t size, LargeLut& out,
                const KeySetSource& expected = calling_thread_key_set);

}  // namespace molvar
