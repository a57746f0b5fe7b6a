// Polynomials of Z_{2^64}[X]/(X^N + 1) held as arrays of N words.
#pragma once
#include <cstddef>

#include "fhe/params.h"

namespace fhe {

// out = X^e * in (negacyclic), for any e, negative included. out and in must not overlap.
void poly_mul_monomial(u64* out, const u64* in, std::size_t n, i64 e);
// out = (X^e - 1) * in. out and in must not overlap.
void poly_mul_monomial_minus_one(u64* out, const u64* in, std::size_t n, i64 e);
// acc += a * s exactly, s binary (0/1 words). Used by encryption and phase computation.
void poly_add_mul_binary(u64* acc, const u64* a, const u64* s, std::size_t n);
void poly_sub_mul_binary(u64* acc, const u64* a, const u64* s, std::size_t n);

}  // namespace fhe
