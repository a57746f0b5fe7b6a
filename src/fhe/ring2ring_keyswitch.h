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
// It is the form that is generated and stored. Switching uses its compact form
// (CompactRing2RingKey, 160 MiB): every word rounded to its top 32 bits, so that the switch,
// which streams the whole key once and is bound by memory traffic, reads half as much.
//
// Error of the compact form. A word w becomes 2^32 * round(w / 2^32), an error e uniform on
// [-2^31, 2^31] (variance 2^64 / 12). A row's phase error is its body error minus the
// negacyclic product of its mask errors with the key, variance (1 + h) * 2^64 / 12 for a key
// of h bits set; the switch adds the n*L rows times their digits (balanced base-8 digits of
// uniform values: E[d^2] = 5.5), so with n = 2048, L = 5, h ~ 1024:
//   var_compact = n * L * 5.5 * (1 + h) * 2^64 / 12   ~ 2^86.2, standard deviation ~ 2^43.1,
// next to the decomposition's rounding of each mask word to its top 15 bits (an error
// uniform over 2^49, counted once per key bit set: h * 2^98 / 12 ~ 2^104.4, standard
// deviation ~ 2^52.2) and the input's own noise; the phase must stay within delta / 2 =
// 2^58 of the plaintext. The compact form raises the variance of the switch by a factor of
// about 1 + 2^-18.
//
// Thread safety: keys and inputs are only read; every function may run on many threads at
// once. Results never depend on task_count or scheduling (sums are exact modulo 2^64, and
// modulo 2^32 on the compact form's high halves).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fhe/compact_key.h"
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

// The compact form (compact_key.h), in blocks of 256 columns of the ciphertexts (4096 make
// 16), whose sums fit sixteen 512-bit registers. Rows of digit 0 (one in eight) are skipped:
// a row's piece of a block is 1 KiB, 16 whole cache lines, so skipping it saves their
// traffic without breaking the stream of loads.
inline constexpr CompactKeyLayout kCompactRing2RingLayout{256, ZeroDigitRows::Skip};

struct CompactRing2RingKey {
  CompactKey words;  // rows() rows of ciphertext_words() columns
  std::size_t base_log = 0;
  std::size_t level_count = 0;
  std::size_t input_lwe_dimension = 0;
  std::size_t output_glwe_size = 0;
  std::size_t output_polynomial_size = 0;
  CiphertextModulus modulus;  // that of the key it was made from; switching needs the native one
  std::size_t ciphertext_words() const { return output_glwe_size * output_polynomial_size; }
  std::size_t rows() const { return input_lwe_dimension * level_count; }
};

// The compact form of key (every word rounded to its nearest multiple of 2^32), shape and
// modulus copied; on at most task_count tasks of the pool, the result the same whatever
// their number.
CompactRing2RingKey make_compact_ring2ring_key(const Ring2RingKey& key, std::size_t task_count);

// The re-laid-out ciphertext, with the full key: exact modulo 2^64, the reference the compact
// form's error is measured against. The mask part runs on at most task_count tasks of the
// pool, each over consecutive mask coefficients. Throws std::invalid_argument when the
// ciphertext and the key do not fit together (GLWE dimension 1 only).
GlweCiphertext ring2ring_keyswitch(const Ring2RingKey& key, const BoxResize& resize, const GlweCiphertext& in,
                                   std::size_t task_count);

// The same with the compact form: the mask sums are taken modulo 2^32 on the high halves,
// exactly, so the result is the full key's plus the rounding error stated above. Runs on at
// most task_count tasks, each over whole column blocks. Throws std::invalid_argument as the
// full-key switch does, for compact words that do not have the key's shape, and for a key
// of another modulus than the native one.
GlweCiphertext ring2ring_keyswitch(const CompactRing2RingKey& key, const BoxResize& resize,
                                   const GlweCiphertext& in, std::size_t task_count);

}  // namespace fhe
