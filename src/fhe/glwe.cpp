/*
 * Builds GLWE secret keys and ciphertexts as flat word vectors: k mask polynomials of N words
 * each, followed by the body. It provides encryption, phase and in-place arithmetic on them.
 * Encryption draws the masks from the generator and derives the body from them, so the caller's
 * out buffer must hold (k + 1) * N words. glwe_phase undoes that sum with the same key slices, and
 * all arithmetic wraps modulo 2^64.
 */
#include "fhe/glwe.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "fhe/polynomial.h"

namespace fhe {

GlweSecretKey generate_glwe_secret_key(SecretRandomGenerator& g, std::size_t glwe_dimension,
                                       std::size_t polynomial_size) {
  GlweSecretKey k;
  k.polynomial_size = polynomial_size;
  // Slice i, from word i * N onward, is key polynomial S_i; glwe_dimension() later recovers k as
  // data.size() / N.
  k.data.resize(glwe_dimension * polynomial_size);
  fill_binary(g, k.data.data(), k.data.size());
  return k;
}

LweSecretKey glwe_key_as_lwe_key(const GlweSecretKey& key) { return LweSecretKey{key.data}; }

GlweCiphertext glwe_zero(std::size_t glwe_size, std::size_t polynomial_size) {
  GlweCiphertext c;
  c.polynomial_size = polynomial_size;
  c.data.assign(glwe_size * polynomial_size, 0);
  return c;
}

GlweCiphertext glwe_trivial(std::size_t glwe_size, const u64* body, std::size_t polynomial_size) {
  GlweCiphertext c = glwe_zero(glwe_size, polynomial_size);
  // Only the last polynomial is written and the masks stay zero, so the phase is exactly this
  // body.
  std::copy(body, body + polynomial_size, c.body());
  return c;
}

void glwe_encrypt_into(const GlweSecretKey& key, const u64* plaintext, const NoiseDistribution& noise,
                       EncryptionRandomGenerator& g, u64* out) {
  const std::size_t n = key.polynomial_size;
  const std::size_t k = key.glwe_dimension();
  // With k = 1 and N = 2048, the body starts at word 2048.
  u64* body = out + k * n;
  fill_uniform(g, out, k * n);
  // Noise is written first because fill_noise overwrites the body; the plaintext and the mask
  // products are then added on top of it.
  fill_noise(g, noise, body, n);
  for (std::size_t j = 0; j < n; ++j) body[j] += plaintext[j];
  for (std::size_t i = 0; i < k; ++i)
    poly_add_mul_binary(body, out + i * n, key.data.data() + i * n, n);
}

void glwe_encrypt_list(const GlweSecretKey& key, const u64* plaintexts, std::size_t count,
                       const NoiseDistribution& noise, EncryptionRandomGenerator& g, u64* out) {
  const std::size_t n = key.polynomial_size;
  // This is the stride between consecutive ciphertexts: k = 1 and N = 2048 give 4096 words, while
  // plaintext c starts at word c * N.
  const std::size_t size = (key.glwe_dimension() + 1) * n;
  for (std::size_t c = 0; c < count; ++c)
    glwe_encrypt_into(key, plaintexts + c * n, noise, g, out + c * size);
}

std::vector<u64> glwe_phase(const GlweSecretKey& key, const GlweCiphertext& c) {
  const std::size_t n = key.polynomial_size;
  if (c.polynomial_size != n || c.glwe_size() != key.glwe_dimension() + 1)
    throw std::invalid_argument("glwe_phase: ciphertext shape does not match the key");
  // Starts from a copy of the body and subtracts each mask times its key polynomial, undoing the
  // sum added at encryption.
  std::vector<u64> p(c.body(), c.body() + n);
  for (std::size_t i = 0; i < key.glwe_dimension(); ++i)
    poly_sub_mul_binary(p.data(), c.poly(i), key.data.data() + i * n, n);
  return p;
}

void glwe_mul_monomial(GlweCiphertext& c, i64 e) {
  std::vector<u64> tmp(c.polynomial_size);
  for (std::size_t i = 0; i < c.glwe_size(); ++i) {
    // The product goes to tmp and is copied back, so poly_mul_monomial never writes into the
    // polynomial it reads.
    poly_mul_monomial(tmp.data(), c.poly(i), c.polynomial_size, e);
    std::copy(tmp.begin(), tmp.end(), c.poly(i));
  }
}

void glwe_add_assign(GlweCiphertext& a, const GlweCiphertext& b) {
  // Only size and N are compared; equal sizes with equal N imply the same number of polynomials.
  if (a.data.size() != b.data.size() || a.polynomial_size != b.polynomial_size)
    throw std::invalid_argument("glwe_add: ciphertext shape mismatch");
  for (std::size_t i = 0; i < a.data.size(); ++i) a.data[i] += b.data[i];
}

}  // namespace fhe
