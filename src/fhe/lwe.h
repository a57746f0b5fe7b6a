// LWE secret keys and ciphertexts over the native 2^64 torus.
#pragma once
#include <cstddef>
#include <vector>

#include "fhe/params.h"
#include "fhe/random.h"

namespace fhe {

// Binary LWE secret key: coefficients 0 or 1, held in 64-bit words.
struct LweSecretKey {
  std::vector<u64> data;
  std::size_t dimension() const { return data.size(); }
};

// LWE ciphertext: mask a_1..a_n followed by the body b.
struct LweCiphertext {
  std::vector<u64> data;
  CiphertextModulus modulus;
  std::size_t lwe_size() const { return data.size(); }
  std::size_t dimension() const { return data.size() - 1; }
  u64 body() const { return data.back(); }
};

LweSecretKey generate_lwe_secret_key(SecretRandomGenerator& g, std::size_t dimension);

// Encrypts the plaintext (already scaled onto the torus) with fresh mask and noise.
LweCiphertext lwe_encrypt(const LweSecretKey& key, u64 plaintext, const NoiseDistribution& noise,
                          EncryptionRandomGenerator& g);
// Writes an encryption into out[0..n] (n = key dimension), for key generation.
void lwe_encrypt_into(const LweSecretKey& key, u64 plaintext, const NoiseDistribution& noise,
                      EncryptionRandomGenerator& g, u64* out);
LweCiphertext lwe_trivial(std::size_t dimension, u64 plaintext);

// Phase b - <a, s> modulo 2^64.
u64 lwe_phase(const LweSecretKey& key, const LweCiphertext& c);
u64 lwe_phase(const LweSecretKey& key, const u64* c);

// Word-wise operations; operands must have the same size and modulus (std::invalid_argument
// otherwise).
LweCiphertext lwe_add(const LweCiphertext& a, const LweCiphertext& b);
LweCiphertext lwe_sub(const LweCiphertext& a, const LweCiphertext& b);
LweCiphertext lwe_neg(const LweCiphertext& a);
LweCiphertext lwe_scalar_mul(const LweCiphertext& a, u64 c);
void lwe_add_assign(LweCiphertext& a, const LweCiphertext& b);
void lwe_sub_assign(LweCiphertext& a, const LweCiphertext& b);

}  // namespace fhe
