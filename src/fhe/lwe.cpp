/*
 * Implements binary-key LWE: key generation, encryption into a caller buffer or a new ciphertext,
 * phase computation and word-wise ciphertext arithmetic. Encryption and phase share dot_binary and
 * wrap modulo 2^64, so the phase of an encryption is the plaintext plus the sampled noise.
 * Addition and subtraction check shapes through check_same_shape. Negation and scalar
 * multiplication keep a's size and modulus.
 */
#include "fhe/lwe.h"

#include <stdexcept>
#include <string>

namespace fhe {

LweSecretKey generate_lwe_secret_key(SecretRandomGenerator& g, std::size_t dimension) {
  LweSecretKey k;
  k.data.resize(dimension);
  fill_binary(g, k.data.data(), dimension);
  return k;
}

namespace {
u64 dot_binary(const u64* a, const u64* s, std::size_t n) {
  u64 acc = 0;
  // Wraps modulo 2^64; with a binary key this sums the mask words whose key bit is set.
  for (std::size_t i = 0; i < n; ++i) acc += a[i] * s[i];
  return acc;
}

void check_same_shape(const LweCiphertext& a, const LweCiphertext& b, const char* op) {
  // Size and modulus must both match; the message reports the two sizes.
  if (a.data.size() != b.data.size() || !(a.modulus == b.modulus))
    throw std::invalid_argument(std::string(op) + ": ciphertext size or modulus mismatch " +
                                std::to_string(a.data.size()) + " " + std::to_string(b.data.size()));
}
}  // namespace

void lwe_encrypt_into(const LweSecretKey& key, u64 plaintext, const NoiseDistribution& noise,
                      EncryptionRandomGenerator& g, u64* out) {
  const std::size_t n = key.dimension();
  // out must hold n + 1 words, and the mask is drawn before the body so the dot product sees it.
  fill_uniform(g, out, n);
  out[n] = dot_binary(out, key.data.data(), n) + plaintext + sample_noise(g, noise);
}

LweCiphertext lwe_encrypt(const LweSecretKey& key, u64 plaintext, const NoiseDistribution& noise,
                          EncryptionRandomGenerator& g) {
  LweCiphertext c;
  c.data.resize(key.dimension() + 1);
  lwe_encrypt_into(key, plaintext, noise, g, c.data.data());
  return c;
}

LweCiphertext lwe_trivial(std::size_t dimension, u64 plaintext) {
  LweCiphertext c;
  c.data.assign(dimension + 1, 0);
  c.data[dimension] = plaintext;
  return c;
}

u64 lwe_phase(const LweSecretKey& key, const u64* c) {
  const std::size_t n = key.dimension();
  // This overload does no size check, so c must hold at least n + 1 words.
  return c[n] - dot_binary(c, key.data.data(), n);
}

u64 lwe_phase(const LweSecretKey& key, const LweCiphertext& c) {
  if (c.data.size() != key.dimension() + 1)
    throw std::invalid_argument("lwe_phase: ciphertext size " + std::to_string(c.data.size()) +
                                " does not match key dimension " + std::to_string(key.dimension()));
  return lwe_phase(key, c.data.data());
}

void lwe_add_assign(LweCiphertext& a, const LweCiphertext& b) {
  check_same_shape(a, b, "lwe_add");
  for (std::size_t i = 0; i < a.data.size(); ++i) a.data[i] += b.data[i];
}

void lwe_sub_assign(LweCiphertext& a, const LweCiphertext& b) {
  check_same_shape(a, b, "lwe_sub");
  for (std::size_t i = 0; i < a.data.size(); ++i) a.data[i] -= b.data[i];
}

LweCiphertext lwe_add(const LweCiphertext& a, const LweCiphertext& b) {
  LweCiphertext r = a;
  lwe_add_assign(r, b);
  return r;
}

LweCiphertext lwe_sub(const LweCiphertext& a, const LweCiphertext& b) {
  LweCiphertext r = a;
  lwe_sub_assign(r, b);
  return r;
}

LweCiphertext lwe_neg(const LweCiphertext& a) {
  LweCiphertext r = a;
  // Negation modulo 2^64: a word of 1 becomes 2^64 - 1.
  for (auto& w : r.data) w = u64{0} - w;
  return r;
}

LweCiphertext lwe_scalar_mul(const LweCiphertext& a, u64 c) {
  LweCiphertext r = a;
  // Wraps modulo 2^64; no shape check is needed, since only a is read.
  for (auto& w : r.data) w *= c;
  return r;
}

}  // namespace fhe
