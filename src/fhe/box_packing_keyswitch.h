// Packing of many LWE ciphertexts into one GLWE ciphertext, each input filling a box of
// consecutive coefficients:
//
//   out = sum_t PKS(in_t) * X^(t*box) * (1 + X + ... + X^(box-1))     (negacyclic)
//
// PKS being the packing keyswitch of one ciphertext (packing_keyswitch.h). Two forms:
//
// - box_packing_keyswitch: literally one PKS per input, exact integer arithmetic. It streams
//   the whole key once per input.
// - box_packing_keyswitch_fourier: PKS is linear in the inputs' decomposed masks, so with
//   W_t = X^(t*box) (1 + ... + X^(box-1)) and the digits d_{t,r} of input t for key row r,
//   the sum is sum_t W_t * (0, b_t) - sum_r D_r * K_r with D_r = sum_t d_{t,r} W_t: one
//   polynomial product per key row (in the Fourier domain) whatever the number of inputs.
//   When box is a power of two from 8 to N/2, D_r = B(X) e_r(X^box) with B = 1 + ... +
//   X^(box-1): the sum is formed as B * sum_r e_r(X^box) K_r, and the transform of
//   e_r(X^box) is one of size 2N/box (eight rows at a time), so the cost is the one pass over
//   the key. Other boxes transform each D_r at full size.
//   Its phase equals that of the first form up to the rounding of the double-precision
//   products (far below the keyswitch noise, see the tests); its words differ. Its digits
//   round exact ties to even, at every level count and for both kinds of input (the first
//   form's are those of PKS, ties up).
//
// Both results depend only on the inputs and the key, never on task_count or scheduling:
// the first form sums exactly modulo 2^64; the second rounds fixed chunks of key rows to
// integers before summing them modulo 2^64.
//
// Thread safety: keys and inputs are only read; `out` needs exclusive use. Safe to call
// from many threads at once with distinct outputs.
#pragma once
#include <cstddef>
#include <vector>

#include "fhe/fft.h"
#include "fhe/glwe.h"
#include "fhe/packing_keyswitch.h"

namespace fhe {

// A packing keyswitching key with every polynomial in the Fourier domain: row r (input
// coefficient r / level_count, level block r % level_count, as in the key) holds glwe_size
// Fourier polynomials. Size: rows * glwe_size * N doubles, the same bytes as the key
// (64 MiB for 2048 rows, GLWE size 2, N = 2048). Read-only after conversion.
struct FourierPackingKeyswitchKey {
  FourierBuffer data;
  std::size_t input_lwe_dimension = 0;
  std::size_t base_log = 0;
  std::size_t level_count = 0;
  std::size_t glwe_size = 0;
  std::size_t polynomial_size = 0;
  CiphertextModulus modulus;
  std::size_t rows() const { return input_lwe_dimension * level_count; }
  const double* row(std::size_t r) const { return data.get() + r * glwe_size * polynomial_size; }
  std::size_t bytes() const { return rows() * glwe_size * polynomial_size * sizeof(double); }
};

// The Fourier form of key, converted on at most task_count tasks of the thread pool (the
// result does not depend on it). The polynomial size must be the transform's.
FourierPackingKeyswitchKey convert_packing_key_to_fourier(const LwePackingKeyswitchKey& key, std::size_t task_count);

// `inputs` holds `count` ciphertexts of key.input_lwe_dimension() + 1 words end to end.
// out is replaced by a GLWE ciphertext of the key's shape. At most task_count tasks.
void box_packing_keyswitch(const LwePackingKeyswitchKey& key, const u64* inputs, std::size_t count,
                           std::size_t box, GlweCiphertext& out, std::size_t task_count);
void box_packing_keyswitch_fourier(const FourierPackingKeyswitchKey& key, const u64* inputs, std::size_t count,
                                   std::size_t box, GlweCiphertext& out, std::size_t task_count);

// Several packings in one pass over the key: each out equals, bit for bit, what
// box_packing_keyswitch_fourier gives for its own inputs and box, whatever the batch.
// Outputs must be distinct and must not hold inputs.
//
// The inputs of a packing may also be sample extractions that are never formed: with
// `extracted_from` set, input t is the extraction of coefficient degrees[t] of that GLWE
// ciphertext (sample_extract), negated (every word) for t < negated_count, and `inputs` is
// not read. The result is, bit for bit, that of the formed list. The key's input dimension
// must then be the ciphertext's mask size and every degree below N (std::invalid_argument).
struct BoxPacking {
  const u64* inputs;
  std::size_t count;
  std::size_t box;
  GlweCiphertext* out;
  const GlweCiphertext* extracted_from = nullptr;
  const std::size_t* degrees = nullptr;
  std::size_t negated_count = 0;
};
void box_packing_keyswitch_fourier_batch(const FourierPackingKeyswitchKey& key, const std::vector<BoxPacking>& jobs,
                                         std::size_t task_count);

// out += X^shift * (1 + X + ... + X^(box-1)) * g, exactly (negacyclic, any box and shift).
void add_box_product(u64* out, const u64* g, std::size_t n, std::size_t box, std::size_t shift);

}  // namespace fhe
