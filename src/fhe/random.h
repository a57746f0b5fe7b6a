// Random generators: a seeder from the operating system, an AES-CTR keystream generator,
// and the two generators built on it (secret keys; encryption masks and noise).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fhe/params.h"

namespace fhe {

// 128 fresh bits from the operating system (getrandom). Throws std::runtime_error when the
// system cannot deliver them.
u128 system_seed();

// Cryptographically secure generator: the AES-128 keystream in counter mode, keyed by the
// seed. Not copyable; movable.
class CsPrng {
 public:
  explicit CsPrng(u128 seed);
  ~CsPrng();
  CsPrng(CsPrng&&) noexcept;
  CsPrng& operator=(CsPrng&&) noexcept;
  CsPrng(const CsPrng&) = delete;
  CsPrng& operator=(const CsPrng&) = delete;

  void fill(void* out, std::size_t bytes);
  u64 next_u64();
  // Uniform double in (0, 1], 53 random bits.
  double next_unit_open0();

 private:
  void refill();
  struct State;
  std::unique_ptr<State> s_;
};

// Generator of the binary secret keys.
struct SecretRandomGenerator {
  CsPrng prng;
  explicit SecretRandomGenerator(u128 seed) : prng(seed) {}
};

// Generator of encryptions: one stream for the uniform masks, one for the noise.
struct EncryptionRandomGenerator {
  CsPrng mask;
  CsPrng noise;
  EncryptionRandomGenerator(u128 mask_seed, u128 noise_seed) : mask(mask_seed), noise(noise_seed) {}
};

// Fills `out` with uniform 64-bit words from the mask stream.
void fill_uniform(EncryptionRandomGenerator& g, u64* out, std::size_t n);
// Fills `out` with Gaussian noise: std_dev is a fraction of the torus, the result is the
// rounded value times 2^64, in two's complement.
void fill_gaussian(CsPrng& noise, double std_dev, double mean, u64* out, std::size_t n);
void fill_noise(EncryptionRandomGenerator& g, const NoiseDistribution& d, u64* out, std::size_t n);
u64 sample_noise(EncryptionRandomGenerator& g, const NoiseDistribution& d);
// Uniform bits 0/1 as 64-bit words.
void fill_binary(SecretRandomGenerator& g, u64* out, std::size_t n);

}  // namespace fhe
