// Ring-to-ring keyswitch: a GLWE ciphertext is re-laid-out under the same GLWE key so that
// boxes of one size become boxes of another. The centre coefficient of every input box
// (size in_box, centre c = ceil(in_box / 2) - 1 inside the box) is replicated over an output
// box (size out_box), for r < out_box:
//
//   Q'[t*out_box + r]                 = Q[t*in_box + c]                  t < positive
//   Q'[N + (v - negative)*out_box + r] = Q[N + (v - negative)*in_box + c]  v < negative
//
// (the second line: the boxes just below 0, in their wrapped, sign-flipped form at the top)
// and Q' = 0 (up to noise) elsewhere, Q and Q' the phases. The body is rearranged in the
// clear. The mask polynomial A enters through its reflection a' = A(X^-1), because the phase
// coefficient m is body[m] - sum_j a'_j g(m + j) with g(pos) = (-1)^floor(pos / n) S[pos mod n]:
// block j, level l of the key encrypts the polynomial whose output coefficient p holds
// g(source(p) + j) * 2^(64 - base_log*l), so subtracting the digits of a'_j times the key's
// blocks from the rearranged body leaves the rearranged phase. One switch costs n
// decompositions and n*L multiply-subtracts of a whole GLWE ciphertext, whatever the number
// of boxes.
//
// The key has the shape of a packing keyswitching key (Ring2RingKey): n blocks (n = big LWE
// dimension) of L GLWE ciphertexts, level L first; 320 MiB with this system's parameters.
//
// Thread safety: keys and inputs are only read; every function may run on many threads at
// once. Results never depend on task_count or scheduling (sums are exact modulo 2^64).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fhe/glwe.h"
#include "fhe/lwe.h"
#include "fhe/packing_keyswitch.h"
#include "fhe/random.h"

namespace fhe {

using Ring2RingKey = LwePackingKeyswitchKey;

struct BoxResize {
  std::size_t in_box = 0;    // box size of the input layout
  std::size_t out_box = 0;   // box size of the output layout
  std::size_t positive = 0;  // boxes 0 .. positive - 1 from coefficient 0 up
  std::size_t negative = 0;  // boxes -negative .. -1, just below coefficient 0
};

inline constexpr std::int64_t kNoSource = -1;

// For every output coefficient (n of them), the input coefficient it copies, or kNoSource
// where the output is 0. Throws std::invalid_argument when an output box or a source leaves
// 0 .. n-1.
std::vector<std::int64_t> box_resize_sources(const BoxResize& resize, std::size_t n);

// A key for `resize`, input key sk (the GLWE key's coefficients as an LWE key), output key
// glwe_key, made by the shared gadget-key generator (gadget_key.h): draws from g exactly as
// encrypting the key's plaintexts one after another would (mask, then noise, per
// ciphertext); the products with the secret key run on at most task_count tasks. Throws
// std::invalid_argument, before allocating the key, for a decomposition unfit for a
// keyswitching key, an sk that is not the size of glwe_key, or a modulus that is not native
// or a power of two.
Ring2RingKey generate_ring2ring_key(const LweSecretKey& sk, const GlweSecretKey& glwe_key, std::size_t base_log,
                                    std::size_t level_count, const NoiseDistribution& noise,
                                    CiphertextModulus modulus, EncryptionRandomGenerator& g,
                                    const BoxResize& resize, std::size_t task_count);

// The re-laid-out ciphertext. The mask part runs on at most task_count tasks of the pool,
// each over consecutive mask coefficients. Throws std::invalid_argument when the ciphertext
// and the key do not fit together (GLWE dimension 1 only).
GlweCiphertext ring2ring_keyswitch(const Ring2RingKey& key, const BoxResize& resize, const GlweCiphertext& in,
                                   std::size_t task_count);

}  // namespace fhe
