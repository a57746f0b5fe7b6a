// Noise of the engine's operations measured over thousands of samples and compared with
// the variance each one should have for this parameter set; then thousands of bootstrapped
// lookups, on fresh inputs and on inputs 4a + b made of lookup outputs, without one wrong
// decryption.
//
// Figures are log2 of the standard deviation in units of 2^-64 (a standard deviation s as a
// fraction of the torus reads log2(s * 2^64)).
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine_fixture.h"
#include "fhe/fft.h"

using namespace fhe;
using namespace engine_fixture;

namespace {

constexpr double kTolBits = 0.5;

double sq(double x) { return x * x; }
double bits_of_variance(double var) { return 0.5 * std::log2(var); }
double torus_var(double std_dev_fraction) { return sq(std_dev_fraction * 0x1.0p64); }

// Mean and standard deviation of signed errors.
struct Stats {
  double sum = 0, sum2 = 0;
  std::size_t n = 0;
  void add(double e) {
    sum += e;
    sum2 += e * e;
    ++n;
  }
  double mean() const { return sum / static_cast<double>(n); }
  double sigma() const { return std::sqrt(sum2 / static_cast<double>(n) - sq(mean())); }
  double bits() const { return std::log2(sigma()); }
};

double signed_err(u64 got, u64 want) { return static_cast<double>(static_cast<i64>(got - want)); }

// Number of key bits set.
double hamming_weight(const LweSecretKey& key) {
  double h = 0;
  for (u64 s : key.data) h += static_cast<double>(s);
  return h;
}

// Phase of a small-key ciphertext as the blind rotation sees it: every word switched to
// Z_4096 first.
std::size_t switched_phase(const LweSecretKey& key, const u64* c) {
  const std::size_t n = key.dimension();
  std::size_t phi = modulus_switch(c[n], params::kLogTwoN);
  for (std::size_t i = 0; i < n; ++i) phi -= modulus_switch(c[i], params::kLogTwoN) * key.data[i];
  return phi % 4096;
}

// Root mean square error of the f64 path of one external product row pair: two uniform
// torus polynomials (GGSW rows) times two digit polynomials (|d| <= 2^22), against the exact
// negacyclic product modulo 2^64.
double fft_product_rms_error(EncryptionRandomGenerator& g) {
  auto fa = make_fourier_buffer(kN), fd = make_fourier_buffer(kN), prod = make_fourier_buffer(kN);
  Stats st;
  for (int trial = 0; trial < 4; ++trial) {
    std::vector<u64> exact(kN, 0);
    for (int row = 0; row < 2; ++row) {
      std::vector<u64> a(kN), r(kN);
      std::vector<i64> d(kN);
      fill_uniform(g, a.data(), kN);
      fill_uniform(g, r.data(), kN);
      for (std::size_t j = 0; j < kN; ++j)
        d[j] = static_cast<i64>(r[j] % ((u64{1} << 23) + 1)) - (i64{1} << 22);
      const auto row_product = negacyclic_product(a.data(), d.data(), kN);
      for (std::size_t j = 0; j < kN; ++j) exact[j] += row_product[j];
      fft_forward_torus(fa.get(), a.data());
      fft_forward_int(fd.get(), d.data());
      if (row == 0)
        fourier_mul(prod.get(), fd.get(), fa.get());
      else
        fourier_mul_add(prod.get(), fd.get(), fa.get());
    }
    std::vector<u64> out(kN);
    fft_backward_torus(out.data(), prod.get());
    for (std::size_t j = 0; j < kN; ++j) st.add(signed_err(out[j], exact[j]));
  }
  return std::sqrt(st.sum2 / static_cast<double>(st.n));
}

void report(const char* what, double measured_bits, double estimate_bits) {
  std::printf("%-46s measured 2^%.2f, estimate 2^%.2f (%+.2f bit)\n", what, measured_bits,
              estimate_bits, measured_bits - estimate_bits);
}

}  // namespace

// (a) A fresh encryption under the big key carries exactly the Gaussian noise drawn for it:
// sigma = sigma_lwe = 2.1548e-6 * 2^64 = 2^45.18.
TEST(Noise, FreshEncryption) {
  EngineKeys& k = keys();
  Stats st;
  for (int i = 0; i < 20000; ++i) {
    const u64 m = static_cast<u64>(i % 16) * kDelta;
    st.add(signed_err(lwe_phase(k.big, lwe_encrypt(k.big, m, kLweNoise, k.eg)), m));
  }
  const double estimate = bits_of_variance(torus_var(params::kLweNoiseStdDev));
  report("fresh encryption (big key, LWE noise)", st.bits(), estimate);
  EXPECT_NEAR(st.bits(), estimate, 0.1);  // 20000 samples pin sigma to about 1%
  EXPECT_LT(std::fabs(st.mean()), 4 * st.sigma() / std::sqrt(static_cast<double>(st.n)));
}

// (b) Keyswitch to the small key, then the modulus switch to Z_4096.
//
// Keyswitch (big key, dimension n_big = 2048, weight h_big; L = 5 levels of base 2^3):
//   every input mask word is rounded to its top 15 bits, an error uniform over 2^49, whose
//   variance 2^98/12 counts once per key bit set; every one of the n_big * L digits (E[d^2]
//   = 5.5 for balanced base-8 digits of uniform values: (0+1+4+9+16+9+4+1)/8) multiplies a key
//   row of noise sigma_lwe:
//     var_ks = sigma_lwe^2 + n_big * L * 5.5 * sigma_lwe^2 + h_big * 2^98 / 12   (~2^53.3)
//   The compact key's 32-bit rounding adds about 2^42.5, negligible.
// Modulus switch: each of the 864 output words is rounded to a multiple of 2^52, an error of
//   variance 2^104/12, counted for the body and for each of the h_small key bits set:
//     var_ms = (1 + h_small) * 2^104 / 12                                         (~2^54.6)
//   total sqrt(var_ks + var_ms) ~ 2^54.7, i.e. ~6.5 units of Z_4096.
TEST(Noise, KeyswitchAndModulusSwitch) {
  EngineKeys& k = keys();
  const double n_big = static_cast<double>(params::kBigLweDimension);
  const double levels = static_cast<double>(params::kKsLevel);
  const double var_lwe = torus_var(params::kLweNoiseStdDev);
  const double h_big = hamming_weight(k.big), h_small = hamming_weight(k.small);
  const double var_ks = var_lwe + n_big * levels * 5.5 * var_lwe + h_big * 0x1.0p98 / 12;
  const double var_ms = (1 + h_small) * 0x1.0p104 / 12;

  const std::size_t m = params::kLweDimension + 1;
  Stats ks_compact, ks_exact, switched_compact, switched_exact;
  std::vector<u64> out(m);
  for (int i = 0; i < 3000; ++i) {
    const u64 v = static_cast<u64>(i % 16);
    const auto c = lwe_encrypt(k.big, v * kDelta, kLweNoise, k.eg);
    keyswitch(k.compact_keyswitch_key(), c.data.data(), out.data(), 2);
    ks_compact.add(signed_err(lwe_phase(k.small, out.data()), v * kDelta));
    // Error in units of Z_4096, centred.
    const auto units = [&] {
      return static_cast<double>(((switched_phase(k.small, out.data()) - v * 128 + 2048) % 4096)) - 2048;
    };
    switched_compact.add(units());
    if (i % 3 == 0) {
      keyswitch(k.keyswitch_key(), c.data.data(), out.data());
      ks_exact.add(signed_err(lwe_phase(k.small, out.data()), v * kDelta));
      switched_exact.add(units());
    }
  }
  const double est_ks = bits_of_variance(var_ks);
  const double est_total = bits_of_variance(var_ks + var_ms);
  report("keyswitch, compact key", ks_compact.bits(), est_ks);
  report("keyswitch, exact key", ks_exact.bits(), est_ks);
  report("keyswitch + modulus switch, compact key", switched_compact.bits() + 52, est_total);
  report("keyswitch + modulus switch, exact key", switched_exact.bits() + 52, est_total);
  std::printf("  in units of Z_4096: compact %.2f, exact %.2f, estimate %.2f\n",
              switched_compact.sigma(), switched_exact.sigma(), std::exp2(est_total - 52));
  EXPECT_NEAR(ks_compact.bits(), est_ks, kTolBits);
  EXPECT_NEAR(ks_exact.bits(), est_ks, kTolBits);
  EXPECT_NEAR(switched_compact.bits() + 52, est_total, kTolBits);
  EXPECT_NEAR(switched_exact.bits() + 52, est_total, kTolBits);
}

// (c) Bootstrapped lookups. Noise of the output (CMux form: each of the n = 863 steps adds
// GGSW(s_i) (x) ((X^a_i - 1) * ACC) to the accumulator, one level of base 2^23):
//   key noise: the 2 polynomials of N digits, E[d^2] = 2^46/12, times GGSW noise sigma_glwe:
//     K = 2 * N * 2^46/12 * sigma_glwe^2                        (~2^85.8, every step)
//   rounding: each coefficient of both polynomials is rounded to its top 23 bits, an error of
//     variance 2^82/12 that passes into the phase through the body and the h_glwe key bits
//     set, and only when s_i = 1:
//     R = (1 + h_glwe) * 2^82/12                                 (~2^88.4, h_small steps)
//   f64 error: the rms error f of the transform's product, measured below, on the body and
//     through the key on the mask:
//     F = (1 + h_glwe) * f^2                                     (every step)
//   var = n * (K + F) + h_small * R  ->  about 2^49.0 with f ~ 2^38.2.
// Exact ties in the decomposition are rounded to even; rounding them upward would bias each
// step and show as about 2^51.4.
TEST(Noise, BootstrappedLookups) {
  EngineKeys& k = keys();
  const double n = static_cast<double>(params::kLweDimension);
  const double f = fft_product_rms_error(k.eg);
  const double K = 2 * static_cast<double>(kN) * 0x1.0p46 / 12 * torus_var(params::kGlweNoiseStdDev);
  const double h_big = hamming_weight(k.big), h_small = hamming_weight(k.small);
  const double R = (1 + h_big) * 0x1.0p82 / 12;
  const double F = (1 + h_big) * f * f;
  const double estimate = bits_of_variance(n * (K + F) + h_small * R);
  std::printf("transform product rms error 2^%.2f\n", std::log2(f));

  // Round 1: fresh inputs 0..15 through table f1.
  const u64 f1[16] = {1, 0, 3, 2, 2, 1, 0, 3, 3, 2, 1, 0, 0, 3, 2, 1};
  // Round 2: inputs 4a + b made of round-1 outputs, through a table that tells all 16 apart
  // as far as 2 bits allow.
  const u64 f2[16] = {0, 1, 2, 3, 1, 2, 3, 0, 3, 3, 0, 0, 2, 1, 1, 2};
  const auto acc1 = table_accumulator(f1), acc2 = table_accumulator(f2);
  constexpr std::size_t kCount = 1600;

  std::vector<LweCiphertext> in1(kCount), out1(kCount), in2(kCount), out2(kCount);
  std::vector<u64> want2(kCount);
  for (std::size_t i = 0; i < kCount; ++i)
    in1[i] = lwe_encrypt(k.big, (i % 16) * kDelta, kLweNoise, k.eg);
  tbb::parallel_for(std::size_t{0}, kCount, [&](std::size_t i) { out1[i] = bootstrapped_lookup(in1[i], acc1); });

  Stats st;
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    const u64 want = f1[i % 16] % 4;
    const u64 p = lwe_phase(k.big, out1[i]);
    st.add(signed_err(p, want * kDelta));
    if (decode(p) != want) ++wrong;
  }
  // Pair every output with another one so that all 16 combinations occur: the partner's
  // input index moves against i's by one more step every 16 inputs.
  bool seen[16] = {};
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::size_t j = (i + 1 + i / 16) % kCount;
    const u64 a = f1[i % 16] % 4, b = f1[j % 16] % 4;
    in2[i] = lwe_add(lwe_scalar_mul(out1[i], 4), out1[j]);
    want2[i] = f2[4 * a + b] % 4;
    seen[4 * a + b] = true;
  }
  for (bool s : seen) ASSERT_TRUE(s);
  tbb::parallel_for(std::size_t{0}, kCount, [&](std::size_t i) { out2[i] = bootstrapped_lookup(in2[i], acc2); });
  for (std::size_t i = 0; i < kCount; ++i) {
    const u64 p = lwe_phase(k.big, out2[i]);
    st.add(signed_err(p, want2[i] * kDelta));
    if (decode(p) != want2[i]) ++wrong;
  }

  report("bootstrapped lookup output", st.bits(), estimate);
  std::printf("  (independent estimates: 49.0 CMux form, 49.6 two-GGSW form; mean %.3g)\n",
              st.mean());
  std::printf("  %zu lookups, %zu wrong\n", 2 * kCount, wrong);
  EXPECT_EQ(wrong, 0u);
  EXPECT_NEAR(st.bits(), estimate, kTolBits);
  // A drift of the mean would betray a biased rounding.
  EXPECT_LT(std::fabs(st.mean()), 5 * st.sigma() / std::sqrt(static_cast<double>(st.n)));
}
