// Sample extraction of chosen coefficients of a GLWE accumulator, in parallel: into a slot
// list indexed by coefficient, or straight into a list in the caller's order.
//
// The extraction of coefficient F is the LWE ciphertext under the GLWE key's coefficients
// whose phase is coefficient F of the accumulator's phase: body = body[F], mask word
// i*N + j = A_i[F - j] for j <= F and -A_i[N + F - j] otherwise.
//
// Both functions only read the accumulator and write disjoint parts of their output; the
// result does not depend on the thread count or on scheduling.
#pragma once
#include <cstddef>
#include <vector>

#include "fhe/glwe.h"
#include "largelut/lwe_ciphertext_list.h"

namespace molvar {

// For every F in `degrees`, slot F of `slots` becomes the extraction of coefficient F; other
// slots keep their content. The slots are cut into thread_count chunks of consecutive slots,
// one task each (all of them run, whatever cancels the caller: lookup/pool.h). Fatal errors: slot size not N*(G-1) + 1 ("Mismatch
// between equivalent LweDimension ..."), fewer than N slots ("The output LweCiphertextList
// does not have enough space ..."), different moduli ("Mismatched moduli ..."), a thread
// count of 0.
void extract_samples(const fhe::GlweCiphertext& acc, LweCiphertextList& slots, std::size_t thread_count,
                     const std::vector<std::size_t>& degrees);

// A list whose ciphertext t is the extraction of coefficient degrees[t], negated (every word)
// for t < negated_count. Only the requested coefficients are extracted. A degree of N or
// more is a fatal error.
LweCiphertextList extract_coefficients(const fhe::GlweCiphertext& acc, const std::vector<std::size_t>& degrees,
                                       std::size_t negated_count, std::size_t thread_count);

}  // namespace molvar
