// Extraction of one coefficient of a GLWE ciphertext as an LWE ciphertext under the GLWE
// key's coefficients.
#pragma once
#include <cstddef>

#include "fhe/glwe.h"
#include "fhe/lwe.h"

namespace fhe {

// LWE ciphertext (k*N + 1 words) of coefficient d of the phase of c.
LweCiphertext sample_extract(const GlweCiphertext& c, std::size_t d);
void sample_extract_into(const GlweCiphertext& c, std::size_t d, u64* out);

}  // namespace fhe
