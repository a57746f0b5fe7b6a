// End-to-end: keys, keyswitch, blind rotation, extraction.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "fhe/blind_rotate.h"
#include "fhe/bootstrap_key.h"
#include "fhe/keyswitch.h"
#include "fhe/sample_extract.h"

using namespace fhe;

TEST(Pipeline, LookupTable) {
  SecretRandomGenerator sg(system_seed());
  EncryptionRandomGenerator eg(system_seed(), system_seed());
  auto small = generate_lwe_secret_key(sg, params::kLweDimension);
  auto glwe = generate_glwe_secret_key(sg, 1, params::kPolynomialSize);
  auto big = glwe_key_as_lwe_key(glwe);
  auto t0 = std::chrono::steady_clock::now();
  auto bsk = allocate_multi_bit_bootstrap_key(params::kLweDimension, 2, 2048, 23, 1);
  generate_multi_bit_bootstrap_key(bsk, small, glwe, NoiseDistribution::gaussian(params::kGlweNoiseStdDev), eg);
  auto fbsk = allocate_fourier_multi_bit_bootstrap_key(params::kLweDimension, 2, 2048, 23, 1);
  convert_to_fourier(bsk, fbsk);
  auto ksk = generate_lwe_keyswitch_key(big, small, 3, 5, NoiseDistribution::gaussian(params::kLweNoiseStdDev), eg);
  auto cksk = make_compact_keyswitch_key(ksk);
  auto t1 = std::chrono::steady_clock::now();
  std::printf("keygen %.2f s\n", std::chrono::duration<double>(t1 - t0).count());
  // Scaling by 2^59 puts the message in the top five bits, so every input 0..15 times delta fits
  // in a 64-bit word.
  const u64 delta = u64{1} << 59;
  std::vector<u64> lut(2048);
  // Sixteen inputs times 128 coefficients fill the 2048-entry table, and block v holds (3v+1) mod
  // 4 times delta; for example, v=2 stores 7 mod 4 = 3 times delta.
  for (std::size_t v = 0; v < 16; ++v)
    for (std::size_t j = 0; j < 128; ++j) lut[v * 128 + j] = ((v * 3 + 1) % 4) * delta;
  for (u64 v = 0; v < 16; ++v) {
    auto c = lwe_encrypt(big, v * delta, NoiseDistribution::gaussian(params::kLweNoiseStdDev), eg);
    std::vector<u64> small_ct(864);
    // The timed span covers keyswitch, blind rotation and extraction, but not encryption or
    // decryption.
    auto a = std::chrono::steady_clock::now();
    keyswitch(cksk, c.data.data(), small_ct.data(), 2);
    auto acc = glwe_trivial(2, lut.data(), 2048);
    blind_rotate_assign(acc, small_ct.data(), fbsk, 1);
    auto out = sample_extract(acc, 64);
    auto b = std::chrono::steady_clock::now();
    u64 p = lwe_phase(big, out);
    // Casting the difference to signed makes a phase just below the expected value give a small
    // negative error instead of a huge unsigned one.
    double err = static_cast<double>(static_cast<i64>(p - ((v * 3 + 1) % 4) * delta));
    std::printf("v=%llu out=%llu err=2^%.1f time %.2f ms\n", (unsigned long long)v,
                (unsigned long long)((p + (delta >> 1)) >> 59), std::log2(std::fabs(err) + 1),
                std::chrono::duration<double, std::milli>(b - a).count());
    // Adding half of delta before the shift rounds to the nearest multiple, so 3·2^59 − 1000
    // decodes to 3.
    EXPECT_EQ((p + (delta >> 1)) >> 59, (v * 3 + 1) % 4);
  }
}
