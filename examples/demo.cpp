// Generates a key set in memory, encrypts the values 0..15, evaluates a lookup table on each
// ciphertext with one programmable bootstrapping, and decrypts the results.
#include <chrono>
#include <cstdio>
#include <vector>

#include "fhe/blind_rotate.h"
#include "fhe/bootstrap_key.h"
#include "fhe/keyswitch.h"
#include "fhe/sample_extract.h"

using namespace fhe;

// Keys are made once for all 16 values; each per-value time covers keyswitch, blind rotation and
// extraction, not encryption or decryption.
int main() {
  using clock = std::chrono::steady_clock;
  const auto lwe_noise = NoiseDistribution::gaussian(params::kLweNoiseStdDev);
  const auto glwe_noise = NoiseDistribution::gaussian(params::kGlweNoiseStdDev);
  const std::size_t n = params::kPolynomialSize;

  auto t0 = clock::now();
  SecretRandomGenerator secret(system_seed());
  EncryptionRandomGenerator enc(system_seed(), system_seed());
  const LweSecretKey small = generate_lwe_secret_key(secret, params::kLweDimension);
  const GlweSecretKey glwe = generate_glwe_secret_key(secret, params::kGlweDimension, n);
  const LweSecretKey big = glwe_key_as_lwe_key(glwe);
  // The bootstrap key is made in the standard domain and then converted; blind rotation reads only
  // the Fourier copy.
  auto bsk = allocate_multi_bit_bootstrap_key(params::kLweDimension, params::kGlweDimension + 1, n,
                                              params::kPbsBaseLog, params::kPbsLevel);
  generate_multi_bit_bootstrap_key(bsk, small, glwe, glwe_noise, enc);
  auto fourier = allocate_fourier_multi_bit_bootstrap_key(
      params::kLweDimension, params::kGlweDimension + 1, n, params::kPbsBaseLog, params::kPbsLevel);
  convert_to_fourier(bsk, fourier);
  // Switches from the big key, which is the GLWE key read as an LWE key, to the small key that the
  // bootstrap key encrypts.
  const CompactKeyswitchKey ksk = make_compact_keyswitch_key(
      generate_lwe_keyswitch_key(big, small, params::kKsBaseLog, params::kKsLevel, lwe_noise, enc));
  std::printf("keys generated in %.2f s\n", std::chrono::duration<double>(clock::now() - t0).count());

  // Table f(v) = (v * v + 1) mod 4 over the 16 values of the message-and-carry space.
  const u64 delta = u64{1} << 59;
  // Each of the 16 values owns box consecutive coefficients; for v = 3, f = (9 + 1) mod 4 = 2, so
  // coefficients 3*box to 4*box - 1 hold 2*delta.
  const std::size_t box = n / 16;
  std::vector<u64> lut(n);
  for (std::size_t v = 0; v < 16; ++v)
    for (std::size_t j = 0; j < box; ++j) lut[v * box + j] = ((v * v + 1) % 4) * delta;

  std::vector<u64> small_ct(params::kLweDimension + 1);
  for (u64 v = 0; v < 16; ++v) {
    const LweCiphertext c = lwe_encrypt(big, v * delta, lwe_noise, enc);
    const auto t = clock::now();
    keyswitch(ksk, c.data.data(), small_ct.data(), 2);
    GlweCiphertext acc = glwe_trivial(params::kGlweDimension + 1, lut.data(), n);
    blind_rotate_assign(acc, small_ct.data(), fourier, 1);
    // Reads the middle of a box rather than its edge, so a small noise shift in the rotation still
    // lands on the value's own entry.
    const LweCiphertext out = sample_extract(acc, box / 2);
    const double ms = std::chrono::duration<double, std::milli>(clock::now() - t).count();
    const u64 p = lwe_phase(big, out);
    // Adding delta/2 before the shift by 59 rounds the phase to the nearest multiple of delta; mod
    // 32 keeps five bits.
    std::printf("f(%2llu) = %llu   (expected %llu, %.1f ms)\n", static_cast<unsigned long long>(v),
                static_cast<unsigned long long>(((p + (delta >> 1)) >> 59) % 32),
                static_cast<unsigned long long>((v * v + 1) % 4), ms);
  }
  return 0;
}
