// GLWE secret keys and ciphertexts: k mask polynomials followed by the body polynomial.
#pragma once
#include <cstddef>
#include <vector>

#include "fhe/lwe.h"
#include "fhe/params.h"
#include "fhe/random.h"

namespace fhe {

struct GlweSecretKey {
  std::vector<u64> data;  // k polynomials of polynomial_size binary coefficients
  std::size_t polynomial_size = 0;
  std::size_t glwe_dimension() const { return polynomial_size ? data.size() / polynomial_size : 0; }
};

struct GlweCiphertext {
  std::vector<u64> data;  // (k + 1) * polynomial_size words, body last
  std::size_t polynomial_size = 0;
  CiphertextModulus modulus;
  std::size_t glwe_size() const { return polynomial_size ? data.size() / polynomial_size : 0; }
  u64* poly(std::size_t i) { return data.data() + i * polynomial_size; }
  const u64* poly(std::size_t i) const { return data.data() + i * polynomial_size; }
  u64* body() { return poly(glwe_size() - 1); }
  const u64* body() const { return poly(glwe_size() - 1); }
};

GlweSecretKey generate_glwe_secret_key(SecretRandomGenerator& g, std::size_t glwe_dimension,
                                       std::size_t polynomial_size);
// The GLWE key's coefficients taken as an LWE key of dimension k * N.
LweSecretKey glwe_key_as_lwe_key(const GlweSecretKey& key);

GlweCiphertext glwe_zero(std::size_t glwe_size, std::size_t polynomial_size);
// Trivial encryption: zero mask, the given body.
GlweCiphertext glwe_trivial(std::size_t glwe_size, const u64* body, std::size_t polynomial_size);

// Encrypts one plaintext polynomial into out[0 .. (k+1)N): fresh uniform masks, body =
// sum_i mask_i * S_i + plaintext + noise.
void glwe_encrypt_into(const GlweSecretKey& key, const u64* plaintext, const NoiseDistribution& noise,
                       EncryptionRandomGenerator& g, u64* out);
// Encrypts a list of plaintext polynomials (count * N words) into count ciphertexts laid
// end to end in out.
void glwe_encrypt_list(const GlweSecretKey& key, const u64* plaintexts, std::size_t count,
                       const NoiseDistribution& noise, EncryptionRandomGenerator& g, u64* out);
// Phase body - sum_i mask_i * S_i (N words).
std::vector<u64> glwe_phase(const GlweSecretKey& key, const GlweCiphertext& c);

// Multiplies every polynomial by X^e in place.
void glwe_mul_monomial(GlweCiphertext& c, i64 e);
void glwe_add_assign(GlweCiphertext& a, const GlweCiphertext& b);

}  // namespace fhe
