// Internal: one step of a one-level blind rotation, shared by the single rotation
// (blind_rotate.cpp) and the batched one (blind_rotate_batch.cpp), so that both perform the
// same arithmetic in the same order and give the same words.
//
// The step X^(a s_i) * acc = acc + GGSW(s_i) (x) ((X^a - 1) * acc) is cut in two halves:
// the transformed digits of the rotated difference, then the products with the GGSW added
// back into the accumulator. Between the halves the split rotation waits for its other
// workers (every worker needs every digit polynomial); the halves themselves touch only the
// polynomials [first, last) they are given.
//
// Every transform of a step may bring one key polynomial into the level-2 cache on the way
// (the next step's, fetched while this one computes): prefetch_for(t) names the polynomial
// of the step's transform t (counted across both halves), or nullptr.
//
// Thread safety: the functions touch only what they are given; concurrent calls on
// different accumulators and digit buffers are safe.
#pragma once
#include <cstddef>

#include "fhe/fft_backend.h"
#include "fhe/params.h"

namespace fhe::rotation_detail {

// digits + p * n <- transform of the one-level digits of (X^amount - 1) * acc_p, for p in
// [first, last); acc holds its polynomials of n words one after another. tmp: n doubles.
// Returns the number of the step's next transform.
template <class PrefetchFor>
inline std::size_t transform_rotated_digits(const fft_detail::Backend& fft, double* digits, const u64* acc,
                                            std::size_t n, std::size_t first, std::size_t last,
                                            std::size_t amount, unsigned base_log, double* tmp,
                                            std::size_t transform, const PrefetchFor& prefetch_for) {
  const std::size_t poly_bytes = n * sizeof(double);
  for (std::size_t p = first; p < last; ++p, ++transform) {
    const double* pf = prefetch_for(transform);
    fft.forward_rotated_digits(digits + p * n, acc + p * n, amount, base_log, tmp, pf, pf ? poly_bytes : 0);
  }
  return transform;
}

// acc_o += inverse transform of sum over p < k1 of digits_p * key[p][o], for o in
// [first, last); key is one one-level GGSW in the Fourier domain (row p, column o at
// (p * k1 + o) * n). prod: n doubles. Returns the number of the step's next transform.
template <class PrefetchFor>
inline std::size_t add_key_products(const fft_detail::Backend& fft, u64* acc, const double* digits,
                                    const double* key, std::size_t k1, std::size_t n, std::size_t first,
                                    std::size_t last, double* prod, std::size_t transform,
                                    const PrefetchFor& prefetch_for) {
  const std::size_t poly_bytes = n * sizeof(double);
  for (std::size_t o = first; o < last; ++o, ++transform) {
    const double* pf = prefetch_for(transform);
    u64* out = acc + o * n;
    if (k1 == 2) {
      // The product is formed inside the backward transform's first pass.
      fft.backward_mul2_add(out, prod, digits, key + o * n, digits + n, key + (k1 + o) * n, pf,
                            pf ? poly_bytes : 0);
      continue;
    }
    std::size_t p = 0;
    if (k1 > 2) {
      fft.mul2(prod, digits, key + o * n, digits + n, key + (k1 + o) * n);
      p = 2;
    } else {
      fft.mul(prod, digits, key + o * n);
      p = 1;
    }
    for (; p < k1; ++p) fft.mul_add(prod, digits + p * n, key + (p * k1 + o) * n);
    fft.backward_add_prefetch(out, prod, pf, pf ? poly_bytes : 0);
  }
  return transform;
}

}  // namespace fhe::rotation_detail
