// Correctness of the FHE engine: encryption, gadget decomposition, monomial products, the
// negacyclic FFT, the keyswitches, blind rotation and sample extraction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine_fixture.h"
#include "fhe/decomposition.h"
#include "fhe/fft.h"
#include "fhe/polynomial.h"
#include "fhe/serialization.h"

using namespace fhe;
using namespace engine_fixture;

namespace {

// a - b as a signed distance on the torus.
i64 dist(u64 a, u64 b) { return static_cast<i64>(a - b); }
u64 absdist(u64 a, u64 b) {
  const i64 d = dist(a, b);
  return d < 0 ? u64{0} - static_cast<u64>(d) : static_cast<u64>(d);
}
constexpr u64 pow2(unsigned k) { return u64{1} << k; }

std::vector<u64> random_words(std::size_t n) {
  std::vector<u64> v(n);
  fill_uniform(keys().eg, v.data(), n);
  return v;
}

// Naive X^e * in: coefficient i goes to i + e, with a sign flip per wrap past n.
std::vector<u64> monomial_reference(const std::vector<u64>& in, i64 e) {
  const std::size_t n = in.size();
  const i64 two_n = static_cast<i64>(2 * n);
  const i64 r = ((e % two_n) + two_n) % two_n;
  std::vector<u64> out(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t t = i + static_cast<std::size_t>(r);
    bool neg = false;
    while (t >= n) {
      t -= n;
      neg = !neg;
    }
    out[t] = neg ? u64{0} - in[i] : in[i];
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Randomness

TEST(Random, KeystreamIsSeededAndContiguous) {
  const u128 seed = system_seed();
  EXPECT_NE(system_seed(), seed);
  // The same seed gives the same stream however it is cut into requests, including requests
  // larger than the internal buffer, which bypass it.
  std::vector<unsigned char> whole(70001), parts(70001);
  CsPrng a(seed), b(seed);
  a.fill(whole.data(), whole.size());
  std::size_t pos = 0;
  for (std::size_t len : {std::size_t{7}, std::size_t{16384}, std::size_t{3}, std::size_t{40000},
                          std::size_t{1}}) {
    b.fill(parts.data() + pos, len);
    pos += len;
  }
  b.fill(parts.data() + pos, parts.size() - pos);
  EXPECT_EQ(whole, parts);
  CsPrng c(seed + 1);
  std::vector<unsigned char> other(64);
  c.fill(other.data(), other.size());
  EXPECT_FALSE(std::equal(other.begin(), other.end(), whole.begin()));
}

TEST(Random, NoiseDistributions) {
  EncryptionRandomGenerator g(system_seed(), system_seed());
  const double sd = params::kLweNoiseStdDev;
  const double sigma = sd * 0x1.0p64;
  std::vector<u64> v(40000);
  for (double mean : {0.0, 0.25}) {
    fill_noise(g, NoiseDistribution{NoiseDistribution::Kind::Gaussian, sd, mean, 0}, v.data(),
               v.size());
    const u64 centre = static_cast<u64>(mean * 0x1.0p64);
    double sum = 0, sum2 = 0;
    std::size_t within1 = 0, within2 = 0;
    for (u64 w : v) {
      const double e = static_cast<double>(dist(w, centre));
      sum += e;
      sum2 += e * e;
      within1 += std::fabs(e) < sigma;
      within2 += std::fabs(e) < 2 * sigma;
    }
    const double n = static_cast<double>(v.size());
    EXPECT_NEAR(std::sqrt(sum2 / n) / sigma, 1.0, 0.03) << "mean " << mean;
    EXPECT_LT(std::fabs(sum / n), 5 * sigma / std::sqrt(n)) << "mean " << mean;
    // The shape, not only the variance, is Gaussian.
    EXPECT_NEAR(static_cast<double>(within1) / n, 0.6827, 0.015);
    EXPECT_NEAR(static_cast<double>(within2) / n, 0.9545, 0.008);
  }
  // Bounded uniform noise on [-2^3, 2^3]: every value, nothing beyond.
  fill_noise(g, NoiseDistribution{NoiseDistribution::Kind::TUniform, 0, 0, 3}, v.data(), 2000);
  std::vector<int> counts(17, 0);
  for (std::size_t i = 0; i < 2000; ++i) {
    const i64 e = static_cast<i64>(v[i]);
    ASSERT_GE(e, -8);
    ASSERT_LE(e, 8);
    ++counts[static_cast<std::size_t>(e + 8)];
  }
  for (int c : counts) EXPECT_GT(c, 50);
}

// ---------------------------------------------------------------------------------------------
// Encryption

TEST(Lwe, RoundTripAndArithmetic) {
  EngineKeys& k = keys();
  for (const LweSecretKey* key : {&k.small, &k.big}) {
    u64 worst = 0;
    for (u64 m = 0; m < 16; ++m) {
      const u64 pt = m * kDelta;
      auto c = lwe_encrypt(*key, pt, kLweNoise, k.eg);
      ASSERT_EQ(c.lwe_size(), key->dimension() + 1);
      const u64 err = absdist(lwe_phase(*key, c), pt);
      worst = std::max(worst, err);
      EXPECT_LT(err, pow2(51)) << "m=" << m;  // sigma is 2^45.2
      EXPECT_EQ((lwe_phase(*key, c) + kDelta / 2) >> 59, m);
    }
    // Noise is really added (16 draws of sigma 2^45.2 all below 2^38 has probability ~0).
    EXPECT_GT(worst, pow2(38));
  }

  const u64 pa = 5 * kDelta, pb = 3 * kDelta;
  auto a = lwe_encrypt(k.big, pa, kLweNoise, k.eg);
  auto b = lwe_encrypt(k.big, pb, kLweNoise, k.eg);
  auto a2 = lwe_encrypt(k.big, pa, kLweNoise, k.eg);
  EXPECT_NE(a.data, a2.data) << "two encryptions share their mask";
  const u64 bound = pow2(53);
  EXPECT_LT(absdist(lwe_phase(k.big, lwe_add(a, b)), pa + pb), bound);
  EXPECT_LT(absdist(lwe_phase(k.big, lwe_sub(a, b)), pa - pb), bound);
  EXPECT_LT(absdist(lwe_phase(k.big, lwe_sub(b, a)), pb - pa), bound);
  EXPECT_LT(absdist(lwe_phase(k.big, lwe_neg(a)), u64{0} - pa), bound);
  EXPECT_LT(absdist(lwe_phase(k.big, lwe_scalar_mul(a, 3)), 3 * pa), bound);
  EXPECT_LT(absdist(lwe_phase(k.big, lwe_scalar_mul(a, ~u64{0})), u64{0} - pa), bound);
  auto c = a;
  lwe_add_assign(c, b);
  lwe_sub_assign(c, a);
  EXPECT_EQ(lwe_phase(k.big, c), lwe_phase(k.big, b));  // exact: a + b - a

  // Trivial ciphertexts decrypt exactly under any key.
  auto t = lwe_trivial(k.big.dimension(), 0x0123456789abcdefULL);
  EXPECT_EQ(lwe_phase(k.big, t), 0x0123456789abcdefULL);

  auto small_ct = lwe_encrypt(k.small, 0, kLweNoise, k.eg);
  EXPECT_THROW(lwe_add(a, small_ct), std::invalid_argument);
  EXPECT_THROW(lwe_sub_assign(a, small_ct), std::invalid_argument);
  EXPECT_THROW(lwe_phase(k.big, small_ct), std::invalid_argument);
}

TEST(Keys, BinaryAndBalanced) {
  EngineKeys& k = keys();
  for (const auto* key : {&k.small.data, &k.glwe.data}) {
    std::size_t ones = 0;
    for (u64 w : *key) {
      ASSERT_LE(w, 1u);
      ones += w;
    }
    // About half ones (a binomial count; 8 standard deviations of slack).
    const double n = static_cast<double>(key->size());
    EXPECT_NEAR(static_cast<double>(ones), n / 2, 8 * std::sqrt(n / 4));
  }
  EXPECT_EQ(k.big.data, k.glwe.data);
  EXPECT_NE(generate_lwe_secret_key(k.sg, 863).data, k.small.data);
}

// The GLWE shapes exercised: the engine's (k = 1, N = 2048) and a small one with two mask
// polynomials, which catches mixed-up polynomial indices.
struct GlweShape {
  std::size_t k, n;
};

class GlweShapes : public ::testing::TestWithParam<GlweShape> {};

TEST_P(GlweShapes, ListEncryptionRoundTrip) {
  const auto [kd, n] = GetParam();
  EngineKeys& ks = keys();
  const GlweSecretKey key = generate_glwe_secret_key(ks.sg, kd, n);
  ASSERT_EQ(key.glwe_dimension(), kd);
  constexpr std::size_t count = 3;
  const std::vector<u64> plain = random_words(count * n);
  std::vector<u64> cts(count * (kd + 1) * n, 0);
  glwe_encrypt_list(key, plain.data(), count, kGlweNoise, ks.eg, cts.data());
  u64 worst = 0;
  for (std::size_t c = 0; c < count; ++c) {
    GlweCiphertext ct;
    ct.polynomial_size = n;
    ct.data.assign(cts.begin() + c * (kd + 1) * n, cts.begin() + (c + 1) * (kd + 1) * n);
    const auto phase = glwe_phase(key, ct);
    for (std::size_t j = 0; j < n; ++j) worst = std::max(worst, absdist(phase[j], plain[c * n + j]));
  }
  EXPECT_LT(worst, pow2(22));  // sigma is 2^15.7
  EXPECT_GT(worst, pow2(10));  // and the noise is there
  // Each ciphertext draws its own mask.
  EXPECT_FALSE(std::equal(cts.begin(), cts.begin() + n, cts.begin() + (kd + 1) * n));

  const auto triv = glwe_trivial(kd + 1, plain.data(), n);
  EXPECT_EQ(glwe_phase(key, triv), std::vector<u64>(plain.begin(), plain.begin() + n));
  EXPECT_THROW(glwe_phase(key, glwe_zero(kd + 2, n)), std::invalid_argument);
}

// Extracting coefficient d gives an LWE ciphertext whose phase under the GLWE key's
// coefficients is exactly coefficient d of the GLWE phase.
TEST_P(GlweShapes, SampleExtractMatchesPhase) {
  const auto [kd, n] = GetParam();
  EngineKeys& ks = keys();
  const GlweSecretKey key = generate_glwe_secret_key(ks.sg, kd, n);
  const LweSecretKey lwe_key = glwe_key_as_lwe_key(key);
  const std::vector<u64> plain = random_words(n);
  GlweCiphertext ct = glwe_zero(kd + 1, n);
  glwe_encrypt_into(key, plain.data(), kGlweNoise, ks.eg, ct.data.data());
  const auto phase = glwe_phase(key, ct);
  std::vector<std::size_t> ds = {0, 1, 64, n - 1};
  if (n <= 64)
    for (std::size_t d = 0; d < n; ++d) ds.push_back(d);
  for (std::size_t d : ds) {
    if (d >= n) continue;
    const auto lwe = sample_extract(ct, d);
    ASSERT_EQ(lwe.lwe_size(), kd * n + 1);
    EXPECT_EQ(lwe_phase(lwe_key, lwe), phase[d]) << "d=" << d;
  }
  EXPECT_THROW(sample_extract(ct, n), std::out_of_range);
}

INSTANTIATE_TEST_SUITE_P(Engine, GlweShapes,
                         ::testing::Values(GlweShape{1, kN}, GlweShape{2, 64}),
                         [](const auto& info) {
                           return "k" + std::to_string(info.param.k) + "_N" +
                                  std::to_string(info.param.n);
                         });

// ---------------------------------------------------------------------------------------------
// Gadget decomposition

namespace {
// x rounded half up to a multiple of 2^(64-e), modulo 2^64 (128-bit reference).
u64 rounded_reference(u64 x, std::size_t e) {
  const unsigned drop = 64 - static_cast<unsigned>(e);
  const u128 v = (static_cast<u128>(x) + (u128{1} << (drop - 1))) >> drop;
  return static_cast<u64>(v << drop);
}

u64 recompose(const i64* digits, DecompositionParams p) {
  u64 sum = 0;
  for (std::size_t b = 0; b < p.level_count; ++b)  // digits[b] belongs to level L - b
    sum += static_cast<u64>(digits[b]) * gadget_scale(p.base_log, p.level_count - b);
  return sum;
}
}  // namespace

class Decomposition : public ::testing::TestWithParam<DecompositionParams> {};

TEST_P(Decomposition, RecomposesTheRoundedValue) {
  const DecompositionParams p = GetParam();
  const std::size_t e = p.base_log * p.level_count;
  const i64 half_base = i64{1} << (p.base_log - 1);
  std::vector<u64> xs = random_words(20000);
  // Values around the edges of the torus and of the rounding.
  const u64 unit = pow2(64 - static_cast<unsigned>(e));
  for (u64 base : {u64{0}, pow2(63), unit, u64{0} - unit, pow2(63) - unit, pow2(63) + unit})
    for (u64 off : {u64{0}, unit / 2, unit / 2 - 1, unit / 2 + 1, u64{0} - unit / 2,
                    u64{0} - unit / 2 - 1, ~u64{0}})
      xs.push_back(base + off);
  // Values whose rounded form is made of digits at the carry threshold 2^(b-1).
  u64 all_half = 0;
  for (std::size_t l = 1; l <= p.level_count; ++l)
    all_half += static_cast<u64>(half_base) * gadget_scale(p.base_log, l);
  xs.push_back(all_half);
  xs.push_back(u64{0} - all_half);
  xs.push_back(all_half + unit);

  i64 d[64];
  for (u64 x : xs) {
    decompose(x, p, d);
    for (std::size_t b = 0; b < p.level_count; ++b) {
      ASSERT_GE(d[b], -half_base) << "x=" << x << " level " << p.level_count - b;
      ASSERT_LE(d[b], half_base) << "x=" << x << " level " << p.level_count - b;
    }
    ASSERT_EQ(recompose(d, p), rounded_reference(x, e)) << "x=" << x;
    ASSERT_LE(absdist(recompose(d, p), x), unit / 2) << "x=" << x;
  }
}

// Exact ties round to the even neighbour; everything else to the nearest.
TEST_P(Decomposition, TiesToEvenRounding) {
  const DecompositionParams p = GetParam();
  const std::size_t e = p.base_log * p.level_count;
  const unsigned drop = 64 - static_cast<unsigned>(e);
  const u64 unit = pow2(drop);
  const auto centred = [&](u64 q) {  // q mod 2^e in (-2^(e-1), 2^(e-1)], two's complement
    q &= pow2(static_cast<unsigned>(e)) - 1;
    return q > pow2(static_cast<unsigned>(e - 1)) ? q - pow2(static_cast<unsigned>(e)) : q;
  };
  for (u64 x : random_words(2000)) {
    const u64 q = x >> drop;
    const u64 tie = (q << drop) + unit / 2;
    EXPECT_EQ(decomposition_round_ties_even(tie, e), centred(q + (q & 1))) << "tie above " << q;
    EXPECT_EQ(decomposition_round_ties_even(tie + 1, e), centred(q + 1));
    EXPECT_EQ(decomposition_round_ties_even(tie - 1, e), centred(q));
    if ((x & (unit - 1)) != unit / 2) {
      EXPECT_EQ(decomposition_round_ties_even(x, e), decomposition_round(x, e)) << "x=" << x;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, Decomposition,
                         ::testing::Values(DecompositionParams{3, 5}, DecompositionParams{23, 1},
                                           DecompositionParams{1, 8}, DecompositionParams{4, 4},
                                           DecompositionParams{10, 2}, DecompositionParams{7, 8}),
                         [](const auto& info) {
                           return "b" + std::to_string(info.param.base_log) + "_l" +
                                  std::to_string(info.param.level_count);
                         });

// The digit order and the carry rule on values worked out by hand. A remainder of exactly
// 2^(b-1) carries only when the rest of the value has bit b-1 set, so the next digit
// cannot overflow; the carry out of level 1 is dropped.
TEST(DecompositionDigits, HandPickedCarries) {
  struct Case {
    DecompositionParams p;
    u64 rounded;  // the value in units of 2^(64 - b*L), taken modulo 2^(b*L)
    std::vector<i64> digits;  // level L first
  };
  const std::vector<Case> cases = {
      {{3, 5}, 0, {0, 0, 0, 0, 0}},
      {{3, 5}, 3, {3, 0, 0, 0, 0}},
      {{3, 5}, 4, {4, 0, 0, 0, 0}},      // tie, nothing above: no carry
      {{3, 5}, 5, {-3, 1, 0, 0, 0}},
      {{3, 5}, 12, {4, 1, 0, 0, 0}},     // tie, the rest (1) has bit 2 clear: no carry
      {{3, 5}, 36, {-4, -3, 1, 0, 0}},   // tie with 4 above: carries, then 5 carries
      {{3, 5}, 0x4924, {-4, -3, -3, -3, -3}},  // 44444 octal: every remainder carries
      {{3, 5}, 16384, {0, 0, 0, 0, 4}},  // 2^(e-1) stays positive
      {{3, 5}, 16385, {1, 0, 0, 0, -4}}, // above 2^(e-1): taken as 16385 - 2^15
      {{3, 5}, 32767, {-1, 0, 0, 0, 0}},
      {{23, 1}, 1, {1}},
      {{23, 1}, pow2(22), {pow2(22)}},
      {{23, 1}, pow2(22) + 1, {-static_cast<i64>(pow2(22)) + 1}},
      {{23, 1}, pow2(23) - 1, {-1}},
      {{2, 3}, 0b101010, {-2, -1, -1}},  // 2,2,2 in base 4 = 42 - 64 = -22
      {{2, 3}, 0b001010, {-2, -1, 1}},   // 10: remainder 2 carries since 2 is above
  };
  for (const auto& c : cases) {
    const std::size_t e = c.p.base_log * c.p.level_count;
    const u64 x = c.rounded << (64 - e);
    i64 d[64];
    decompose(x, c.p, d);
    EXPECT_EQ(std::vector<i64>(d, d + c.p.level_count), c.digits)
        << "b=" << c.p.base_log << " L=" << c.p.level_count << " value " << c.rounded;
    // The same value just below the half-way point above rounds to the same digits, and
    // just at it rounds up to the next value.
    decompose(x + pow2(63 - static_cast<unsigned>(e)) - 1, c.p, d);
    EXPECT_EQ(std::vector<i64>(d, d + c.p.level_count), c.digits);
    decompose(x + pow2(63 - static_cast<unsigned>(e)), c.p, d);
    EXPECT_EQ(recompose(d, c.p), x + pow2(64 - static_cast<unsigned>(e)));
  }
}

// ---------------------------------------------------------------------------------------------
// Polynomials

TEST(Polynomial, MonomialProductAnyExponent) {
  for (std::size_t n : {std::size_t{8}, kN}) {
    const std::vector<u64> in = random_words(n);
    const i64 N = static_cast<i64>(n);
    const std::vector<i64> exps = {0,          1,        -1,           N - 1,    N,
                                   N + 1,      2 * N - 1, 2 * N,       2 * N + 1, -N + 1,
                                   -N,         -N - 1,   -2 * N,       -2 * N - 1, 5 * N + 3,
                                   -7 * N - 5, 1000003,  -1000003,
                                   std::numeric_limits<i64>::max(),
                                   std::numeric_limits<i64>::min(),
                                   std::numeric_limits<i64>::min() + 1};
    std::vector<u64> out(n);
    for (i64 e : exps) {
      const auto ref = monomial_reference(in, e);
      poly_mul_monomial(out.data(), in.data(), n, e);
      EXPECT_EQ(out, ref) << "n=" << n << " e=" << e;
      poly_mul_monomial_minus_one(out.data(), in.data(), n, e);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], ref[i] - in[i]) << "n=" << n << " e=" << e;
      GlweCiphertext g = glwe_zero(2, n);
      std::copy(in.begin(), in.end(), g.poly(0));
      std::reverse_copy(in.begin(), in.end(), g.poly(1));
      glwe_mul_monomial(g, e);
      std::vector<u64> rev(in.rbegin(), in.rend());
      EXPECT_EQ(std::vector<u64>(g.poly(0), g.poly(0) + n), ref) << "e=" << e;
      EXPECT_EQ(std::vector<u64>(g.poly(1), g.poly(1) + n), monomial_reference(rev, e)) << "e=" << e;
    }
  }
}

TEST(Polynomial, BinaryProductMatchesSchoolbook) {
  for (std::size_t n : {std::size_t{16}, kN}) {
    const auto a = random_words(n);
    auto s = random_words(n);
    for (auto& w : s) w &= 1;
    const auto acc0 = random_words(n);
    const auto prod = negacyclic_product(a.data(), s.data(), n);
    auto acc = acc0;
    poly_add_mul_binary(acc.data(), a.data(), s.data(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(acc[i], acc0[i] + prod[i]) << "n=" << n;
    acc = acc0;
    poly_sub_mul_binary(acc.data(), a.data(), s.data(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(acc[i], acc0[i] - prod[i]) << "n=" << n;
  }
}

// A torus polynomial times a digit polynomial (|digit| <= 2^22, the bootstrapping key's
// decomposition), summed over two rows as in an external product, against the exact
// product modulo 2^64. Small exact products must come out exact.
TEST(Fft, ProductsAgainstSchoolbook) {
  auto fa0 = make_fourier_buffer(kN), fa1 = make_fourier_buffer(kN);
  auto fd0 = make_fourier_buffer(kN), fd1 = make_fourier_buffer(kN);
  auto prod = make_fourier_buffer(kN);
  double worst_bits = 0;
  for (int trial = 0; trial < 4; ++trial) {
    const auto a0 = random_words(kN), a1 = random_words(kN);
    std::vector<i64> d0(kN), d1(kN);
    const auto r = random_words(2 * kN);
    for (std::size_t j = 0; j < kN; ++j) {
      // Uniform in [-2^22, 2^22]; the first trial uses the extremes only.
      d0[j] = trial == 0 ? ((r[j] & 1) ? i64{1} << 22 : -(i64{1} << 22))
                         : static_cast<i64>(r[j] % (pow2(23) + 1)) - (i64{1} << 22);
      d1[j] = static_cast<i64>(r[kN + j] % (pow2(23) + 1)) - (i64{1} << 22);
    }
    auto exact = negacyclic_product(a0.data(), d0.data(), kN);
    const auto e1 = negacyclic_product(a1.data(), d1.data(), kN);
    for (std::size_t j = 0; j < kN; ++j) exact[j] += e1[j];

    fft_forward_torus(fa0.get(), a0.data());
    fft_forward_torus(fa1.get(), a1.data());
    fft_forward_int(fd0.get(), d0.data());
    fft_forward_int(fd1.get(), d1.data());
    fourier_mul(prod.get(), fd0.get(), fa0.get());
    fourier_mul_add(prod.get(), fd1.get(), fa1.get());
    std::vector<u64> out = random_words(kN);
    const std::vector<u64> before = out;
    fft_backward_add_torus(out.data(), prod.get());
    u64 worst = 0;
    for (std::size_t j = 0; j < kN; ++j) worst = std::max(worst, absdist(out[j] - before[j], exact[j]));
    worst_bits = std::max(worst_bits, std::log2(static_cast<double>(worst) + 1));
  }
  std::printf("worst FFT product error (2 rows, digits up to 2^22): 2^%.1f\n", worst_bits);
  // The product reaches ~2^90 while doubles keep 53 bits; the error must stay far below the
  // noise that each external product adds (sigma ~2^44; the reference transform on FFTW
  // measures about 2^40.7 here).
  EXPECT_LT(worst_bits, 42.0);

  // Small integer products are exact: 16-bit values times a binary polynomial.
  const auto r = random_words(2 * kN);
  std::vector<i64> small(kN), bin(kN);
  std::vector<u64> small_u(kN);
  for (std::size_t j = 0; j < kN; ++j) {
    small[j] = static_cast<i64>(r[j] & 0xffff) - 0x8000;
    bin[j] = static_cast<i64>(r[kN + j] & 1);
    small_u[j] = static_cast<u64>(small[j]);
  }
  fft_forward_int(fd0.get(), small.data());
  fft_forward_int(fd1.get(), bin.data());
  fourier_mul(prod.get(), fd0.get(), fd1.get());
  std::vector<u64> out(kN);
  fft_backward_torus(out.data(), prod.get());
  EXPECT_EQ(out, negacyclic_product(small_u.data(), bin.data(), kN));
}

// ---------------------------------------------------------------------------------------------
// Keyswitch (big key -> small key)

TEST(Keyswitch, DecryptsUnderTheSmallKey) {
  EngineKeys& k = keys();
  const LweKeyswitchKey& ksk = k.keyswitch_key();
  const CompactKeyswitchKey& cksk = k.compact_keyswitch_key();
  ASSERT_EQ(ksk.input_lwe_dimension(), params::kBigLweDimension);
  ASSERT_EQ(ksk.output_lwe_size, params::kLweDimension + 1);
  const std::size_t m = params::kLweDimension + 1;
  u64 worst_exact = 0, worst_compact_vs_exact = 0;
  for (u64 v = 0; v < 16; ++v) {
    const auto c = lwe_encrypt(k.big, v * kDelta, kLweNoise, k.eg);
    std::vector<u64> exact(m), compact1(m), compact2(m), compact3(m);
    keyswitch(ksk, c.data.data(), exact.data());
    keyswitch(cksk, c.data.data(), compact1.data(), 1);
    keyswitch(cksk, c.data.data(), compact2.data(), 2);
    keyswitch(cksk, c.data.data(), compact3.data(), 3);
    EXPECT_EQ(compact1, compact2) << "v=" << v;
    EXPECT_EQ(compact1, compact3) << "v=" << v;
    const u64 pe = lwe_phase(k.small, exact.data());
    const u64 pc = lwe_phase(k.small, compact1.data());
    worst_exact = std::max(worst_exact, absdist(pe, v * kDelta));
    worst_compact_vs_exact = std::max(worst_compact_vs_exact, absdist(pc, pe));
    // The phase, switched to Z_4096 as the blind rotation sees it, sits at v * 128.
    std::size_t phi = modulus_switch(compact1[m - 1], params::kLogTwoN);
    for (std::size_t i = 0; i + 1 < m; ++i)
      phi -= modulus_switch(compact1[i], params::kLogTwoN) * k.small.data[i];
    const i64 units = static_cast<i64>(((phi - v * 128) + 2048) % 4096) - 2048;
    EXPECT_LT(std::abs(units), 48) << "v=" << v;  // sigma ~6.5 units
  }
  std::printf("keyswitch: worst error 2^%.1f; compact key vs exact key 2^%.1f\n",
              std::log2(static_cast<double>(worst_exact)),
              std::log2(static_cast<double>(worst_compact_vs_exact) + 1));
  EXPECT_LT(worst_exact, pow2(57));              // sigma ~2^53.4
  EXPECT_LT(worst_compact_vs_exact, pow2(47));   // sigma ~2^42

  // A trivial input (zero mask) passes through exactly.
  const auto t = lwe_trivial(params::kBigLweDimension, 0xfedcba9876543210ULL);
  std::vector<u64> out(m, 1);
  keyswitch(ksk, t.data.data(), out.data());
  EXPECT_EQ(lwe_phase(k.small, out.data()), 0xfedcba9876543210ULL);
  keyswitch(cksk, t.data.data(), out.data(), 2);
  EXPECT_EQ(lwe_phase(k.small, out.data()), 0xfedcba9876543210ULL);
}

// ---------------------------------------------------------------------------------------------
// Blind rotation

TEST(ModulusSwitch, RoundsHalfUpToZ2N) {
  // round(x * 4096 / 2^64) mod 4096, via 128-bit arithmetic.
  const auto ref = [](u64 x) {
    return static_cast<std::size_t>(((static_cast<u128>(x) + pow2(51)) >> 52) & 4095);
  };
  std::vector<u64> xs = random_words(1000);
  for (u64 base : {u64{0}, pow2(52), pow2(63), u64{0} - pow2(52)})
    for (u64 off : {u64{0}, pow2(51) - 1, pow2(51), pow2(51) + 1, u64{0} - pow2(51),
                    u64{0} - pow2(51) - 1})
      xs.push_back(base + off);
  for (u64 x : xs) EXPECT_EQ(modulus_switch(x, params::kLogTwoN), ref(x)) << "x=" << x;
}

namespace {
// A small-key LWE ciphertext whose phase, switched to Z_4096, is phi: a uniform mask, or one
// with `nonzero` uniform coefficients at random places.
std::vector<u64> ciphertext_with_switched_phase(std::size_t phi, std::size_t nonzero) {
  EngineKeys& k = keys();
  const std::size_t n = params::kLweDimension;
  std::vector<u64> c = random_words(n + 1);
  if (nonzero < n) {
    std::vector<u64> keep(n + 1, 0);
    keep[n] = c[n];
    for (u64 r : random_words(nonzero)) keep[r % n] = r;
    c = keep;
  }
  std::size_t s = 0;
  for (std::size_t i = 0; i < n; ++i) s += modulus_switch(c[i], params::kLogTwoN) * k.small.data[i];
  // Any body within half a unit of (phi + s) / 4096 switches to phi + s.
  c[n] = (static_cast<u64>((phi + s) % 4096) << 52) + (c[n] >> 13) - pow2(50);
  return c;
}

// Accumulator body P[j] = j * 2^53: every rotation of it, with the signs of the negacyclic
// wrap, is a different polynomial, and the coefficients lie 2^53 apart, 16 standard
// deviations of the blind-rotation noise.
std::vector<u64> ramp() {
  std::vector<u64> p(kN);
  for (std::size_t j = 0; j < kN; ++j) p[j] = static_cast<u64>(j) << 53;
  return p;
}
}  // namespace

TEST(BlindRotation, RotatesByTheSwitchedPhase) {
  EngineKeys& k = keys();
  const auto& bsk = k.bootstrap_key();
  const auto p = ramp();
  std::vector<std::size_t> phis = {0, 1, 2, 63, 64, 2047, 2048, 2049, 4094, 4095};
  for (int i = 0; i < 14; ++i) phis.push_back(static_cast<std::size_t>(random_words(1)[0] % 4096));
  const auto check = [&](const GlweCiphertext& acc, std::size_t phi) {
    const auto phase = glwe_phase(k.glwe, acc);
    const auto expected = monomial_reference(p, -static_cast<i64>(phi));
    u64 worst = 0;
    for (std::size_t j = 0; j < kN; ++j) worst = std::max(worst, absdist(phase[j], expected[j]));
    EXPECT_LT(worst, pow2(52)) << "phi=" << phi << ": worst coefficient off by 2^"
                               << std::log2(static_cast<double>(worst));
    // The constant coefficient is P[phi], negated past N.
    const u64 c0 = phi < kN ? p[phi] : u64{0} - p[phi - kN];
    EXPECT_LT(absdist(phase[0], c0), pow2(52)) << "phi=" << phi;
  };
  for (std::size_t t = 0; t < phis.size(); ++t) {
    const std::size_t phi = phis[t];
    const auto c = ciphertext_with_switched_phase(phi, params::kLweDimension);
    auto acc1 = glwe_trivial(2, p.data(), kN);
    blind_rotate_assign(acc1, c.data(), bsk, 1);
    check(acc1, phi);
    if (t % 4 != 0) continue;
    // Deterministic, and independent of the thread count.
    auto again = glwe_trivial(2, p.data(), kN);
    blind_rotate_assign(again, c.data(), bsk, 1);
    EXPECT_EQ(again.data, acc1.data) << "phi=" << phi;
    auto acc2 = glwe_trivial(2, p.data(), kN);
    blind_rotate_assign(acc2, c.data(), bsk, 2);
    EXPECT_EQ(acc2.data, acc1.data) << "phi=" << phi;
  }
}

// The key without the GGSWs of 1 - s_i gives the very same rotations, in half the memory, and
// refuses to be encoded (the file layout needs the dropped half).
TEST(BlindRotation, KeyWithoutComplementsRotatesBitForBit) {
  const auto& full = keys().bootstrap_key();
  FourierMultiBitBootstrapKey half = allocate_fourier_multi_bit_bootstrap_key(
      full.input_lwe_dimension, full.glwe_size, full.polynomial_size, full.base_log, full.level_count);
  std::copy_n(full.data.get(), full.fourier_polynomial_count() * full.polynomial_size, half.data.get());
  drop_complement_ggsws(half);
  EXPECT_FALSE(half.holds_complements);
  EXPECT_EQ(half.fourier_polynomial_count() * 2, full.fourier_polynomial_count());
  EXPECT_THROW(encode_bytes(half), SerializationError);

  const auto p = ramp();
  for (std::size_t phi : {0u, 1u, 777u, 2048u, 4095u}) {
    const auto c = ciphertext_with_switched_phase(phi, params::kLweDimension);
    auto with_full = glwe_trivial(2, p.data(), kN);
    blind_rotate_assign(with_full, c.data(), full, 1);
    auto with_half = glwe_trivial(2, p.data(), kN);
    blind_rotate_assign(with_half, c.data(), half, 2);
    EXPECT_EQ(with_half.data, with_full.data) << "phi=" << phi;
  }
}

// Every switched phase, with masks of a few random coefficients so that each rotation is cheap.
TEST(BlindRotation, EveryPhaseSparseMask) {
  EngineKeys& k = keys();
  const auto& bsk = k.bootstrap_key();
  const auto p = ramp();
  std::size_t wrong = 0;
  for (std::size_t phi = 0; phi < 4096; ++phi) {
    const auto c = ciphertext_with_switched_phase(phi, 1 + phi % 3);
    auto acc = glwe_trivial(2, p.data(), kN);
    blind_rotate_assign(acc, c.data(), bsk, 1);
    const u64 c0 = phi < kN ? p[phi] : u64{0} - p[phi - kN];
    const std::size_t j = (phi * 7) % kN;  // one more coefficient, spread over the polynomial
    const u64 cj = monomial_reference(p, -static_cast<i64>(phi))[j];
    if (absdist(lwe_phase(k.big, sample_extract(acc, 0)), c0) >= pow2(52) ||
        absdist(lwe_phase(k.big, sample_extract(acc, j)), cj) >= pow2(52)) {
      ++wrong;
      ADD_FAILURE() << "phi=" << phi;
      if (wrong > 5) break;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// The steps in a row, as a bootstrapped lookup does them: a fresh big-key encryption of every
// value 0 .. 15, keyswitched on two threads, blind-rotated over a table of boxes and extracted,
// decodes to the table entry.
TEST(BootstrappedLookup, EveryInputReadsItsTableEntry) {
  EngineKeys& k = keys();
  u64 table[16];
  for (u64 v = 0; v < 16; ++v) table[v] = (3 * v + 1) % 4;
  const auto acc = table_accumulator(table);
  for (u64 v = 0; v < 16; ++v) {
    const auto in = lwe_encrypt(k.big, v * kDelta, kLweNoise, k.eg);
    EXPECT_EQ(decode(lwe_phase(k.big, bootstrapped_lookup(in, acc, 2))), table[v]) << "v=" << v;
  }
}

// ---------------------------------------------------------------------------------------------
// Packing keyswitch (big LWE key -> GLWE key)

TEST(PackingKeyswitch, PhaseInTheConstantCoefficient) {
  EngineKeys& k = keys();
  const auto& pksk = k.packing_key();
  ASSERT_EQ(pksk.input_lwe_dimension(), params::kBigLweDimension);
  u64 worst = 0;
  for (u64 v : {u64{0}, u64{1}, u64{7}, u64{15}}) {
    const auto c = lwe_encrypt(k.big, v * kDelta, kLweNoise, k.eg);
    GlweCiphertext out;
    packing_keyswitch(pksk, c.data.data(), out);
    ASSERT_EQ(out.glwe_size(), 2u);
    ASSERT_EQ(out.polynomial_size, kN);
    const auto phase = glwe_phase(k.glwe, out);
    const u64 in_phase = lwe_phase(k.big, c);
    worst = std::max(worst, absdist(phase[0], in_phase));
    for (std::size_t j = 1; j < kN; ++j) worst = std::max(worst, absdist(phase[j], 0));
    EXPECT_EQ((phase[0] + kDelta / 2) >> 59, v);
  }
  std::printf("packing keyswitch: worst coefficient error 2^%.1f\n",
              std::log2(static_cast<double>(worst)));
  // sigma ~2^44.4 at the constant coefficient (the input mask rounded to 23 bits, through the
  // key), ~2^42.4 elsewhere.
  EXPECT_LT(worst, pow2(48));
}

// Inputs that share the key's pass (a pair, then one left over) get the words one at a time
// would give.
TEST(PackingKeyswitch, SeveralAtOnceEqualOneAtATime) {
  EngineKeys& k = keys();
  const auto& pksk = k.packing_key();
  std::vector<LweCiphertext> in;
  for (u64 v : {u64{3}, u64{9}, u64{14}}) in.push_back(lwe_encrypt(k.big, v * kDelta, kLweNoise, k.eg));
  const u64* words[] = {in[0].data.data(), in[1].data.data(), in[2].data.data()};
  GlweCiphertext together[3];
  packing_keyswitch_each(pksk, words, 3, together);
  for (std::size_t i = 0; i < 3; ++i) {
    GlweCiphertext alone;
    packing_keyswitch(pksk, words[i], alone);
    EXPECT_EQ(together[i].data, alone.data) << "input " << i;
    EXPECT_EQ(together[i].polynomial_size, alone.polynomial_size);
  }
}
