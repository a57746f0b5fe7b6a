// The negacyclic transform of every instruction-set variant against exact integer arithmetic,
// and the variants against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "engine_fixture.h"
#include "fhe/decomposition.h"
#include "fhe/fft.h"
#include "fhe/fft_backend.h"
#include "fhe/polynomial.h"

using namespace fhe;

namespace {

constexpr std::size_t N = kFftPolynomialSize;

// Exact negacyclic product a * b modulo 2^64.
std::vector<u64> schoolbook(const std::vector<u64>& a, const std::vector<i64>& b) {
  return engine_fixture::negacyclic_product(a.data(), b.data(), N);
}

// log2 of the largest |x - y| (as signed 64-bit differences); -1 when equal.
double worst_error_bits(const std::vector<u64>& x, const std::vector<u64>& y) {
  double worst = 0;
  for (std::size_t i = 0; i < x.size(); ++i)
    worst = std::max(worst, std::fabs(static_cast<double>(static_cast<i64>(x[i] - y[i]))));
  return worst == 0 ? -1 : std::log2(worst);
}

std::vector<u64> fft_product(const std::vector<u64>& a, const std::vector<i64>& b) {
  FourierBuffer fa = make_fourier_buffer(N), fb = make_fourier_buffer(N), prod = make_fourier_buffer(N);
  fft_forward_torus(fa.get(), a.data());
  fft_forward_int(fb.get(), b.data());
  fourier_mul(prod.get(), fa.get(), fb.get());
  std::vector<u64> c(N, 0);
  fft_backward_torus(c.data(), prod.get());
  return c;
}

std::vector<u64> uniform(std::mt19937_64& rng) {
  std::vector<u64> a(N);
  for (auto& x : a) x = rng();
  return a;
}

std::vector<i64> signed_digits(std::mt19937_64& rng, i64 bound) {
  std::uniform_int_distribution<i64> d(-bound, bound);
  std::vector<i64> b(N);
  for (auto& x : b) x = d(rng);
  return b;
}

class FftVariantTest : public ::testing::TestWithParam<FftVariant> {
 protected:
  void SetUp() override {
    previous_ = fft_active_variant();
    if (!fft_select_variant(GetParam())) GTEST_SKIP() << fft_variant_name(GetParam()) << " not supported here";
  }
  void TearDown() override { fft_select_variant(previous_); }
  FftVariant previous_ = FftVariant::Scalar;
};

// A uniform torus polynomial times digits of the external product's size: the error must stay
// far below the blind rotation's output noise (about 2^49).
TEST_P(FftVariantTest, ProductAgainstSchoolbook) {
  std::mt19937_64 rng(1);
  double worst = -1;
  for (int trial = 0; trial < 4; ++trial) {
    const auto a = uniform(rng);
    const auto b = signed_digits(rng, i64{1} << 22);
    worst = std::max(worst, worst_error_bits(fft_product(a, b), schoolbook(a, b)));
  }
  std::printf("[%s] worst error of uniform x 23-bit digit products: 2^%.2f\n", fft_variant_name(GetParam()), worst);
  EXPECT_LT(worst, 42.0);
}

// Small operands give exact products (key generation relies on it with limbs of 22 bits
// times binary keys), and the inverse undoes the forward transform exactly.
TEST_P(FftVariantTest, SmallOperandsAreExact) {
  std::mt19937_64 rng(2);
  std::vector<u64> a(N);
  for (auto& x : a) x = static_cast<u64>(static_cast<i64>(rng() >> 42) - (i64{1} << 21));  // 22 bits signed
  std::vector<i64> s(N);
  for (auto& x : s) x = static_cast<i64>(rng() & 1);
  EXPECT_EQ(fft_product(a, s), schoolbook(a, s));

  FourierBuffer f = make_fourier_buffer(N);
  fft_forward_torus(f.get(), a.data());
  std::vector<u64> back(N, 5);
  fft_backward_add_torus(back.data(), f.get());
  for (std::size_t i = 0; i < N; ++i) ASSERT_EQ(back[i], a[i] + 5) << "coefficient " << i;
}

// A full 64-bit polynomial survives the round trip up to the rounding of its values to 53 bits.
TEST_P(FftVariantTest, RoundTripOfTorusPolynomial) {
  std::mt19937_64 rng(3);
  const auto a = uniform(rng);
  FourierBuffer f = make_fourier_buffer(N);
  fft_forward_torus(f.get(), a.data());
  std::vector<u64> back(N, 0);
  fft_backward_torus(back.data(), f.get());
  const double err = worst_error_bits(back, a);
  std::printf("[%s] round-trip error of a torus polynomial: 2^%.2f\n", fft_variant_name(GetParam()), err);
  EXPECT_LT(err, 14.0);
}

// Products of negacyclic monomials: X^i * X^j = +-X^(i+j mod N), a check of the sign
// convention at every index that random operands can hide behind large errors.
TEST_P(FftVariantTest, MonomialProducts) {
  std::mt19937_64 rng(4);
  for (int trial = 0; trial < 64; ++trial) {
    const std::size_t i = rng() % N, j = rng() % N;
    std::vector<u64> a(N, 0);
    std::vector<i64> b(N, 0);
    a[i] = u64{1} << 40;
    b[j] = 3;
    std::vector<u64> expect(N, 0);
    expect[(i + j) % N] = (i + j < N) ? (u64{3} << 40) : u64{0} - (u64{3} << 40);
    ASSERT_EQ(fft_product(a, b), expect) << "X^" << i << " * X^" << j;
  }
}

// Index of the first entry whose bits differ (so -0.0 and 0.0 differ too); -1 when identical.
long first_bit_difference(const double* x, const double* y, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (std::bit_cast<u64>(x[i]) != std::bit_cast<u64>(y[i])) return static_cast<long>(i);
  return -1;
}

// The fused digit transform gives the same doubles as the digits followed by the transform, for
// rotations on both sides of each group of eight coefficients, of the wrap at N and of 2N.
// Odd coefficients are multiples of half a digit step, so that many rotated differences are
// exact ties of the rounding.
TEST_P(FftVariantTest, ForwardRotatedDigitsIsDigitsThenTransform) {
  using namespace fft_detail;
  const Backend& b = active_backend();
  std::mt19937_64 rng(7);
  std::vector<std::size_t> rotations = {0, 1, 7, 8, 9, 15, 16, 17, N - 1, N, N + 1, N + 8, 2 * N - 1};
  for (int r = 0; r < 4; ++r) rotations.push_back(rng() % (2 * N));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  FourierBuffer fused = make_fourier_buffer(N), plain = make_fourier_buffer(N), scratch = make_fourier_buffer(N);
  std::vector<double> digits(N);
  for (unsigned base_log : {1u, 10u, 23u}) {
    std::vector<u64> poly = uniform(rng);
    for (std::size_t i = 1; i < N; i += 2) poly[i] = poly[i] >> (63 - base_log) << (63 - base_log);
    for (std::size_t e : rotations) {
      std::fill_n(scratch.get(), N, nan);  // the result must not depend on what scratch held
      std::fill_n(fused.get(), N, nan);
      b.forward_rotated_digits(fused.get(), poly.data(), e, base_log, scratch.get(), poly.data(), N * sizeof(u64));
      b.rotated_digits(digits.data(), poly.data(), e, base_log);
      b.forward_f64(plain.get(), digits.data());
      ASSERT_EQ(first_bit_difference(fused.get(), plain.get(), N), -1)
          << "rotation " << e << ", base_log " << base_log;
    }
  }
}

// The product formed inside the backward transform gives the same integers as mul2 followed by
// backward_add, added onto what the output held.
TEST_P(FftVariantTest, BackwardMul2AddIsProductThenBackwardAdd) {
  using namespace fft_detail;
  const Backend& b = active_backend();
  std::mt19937_64 rng(8);
  FourierBuffer f[4] = {make_fourier_buffer(N), make_fourier_buffer(N), make_fourier_buffer(N),
                        make_fourier_buffer(N)};
  FourierBuffer prod = make_fourier_buffer(N), scratch = make_fourier_buffer(N);
  for (int trial = 0; trial < 3; ++trial) {
    // A two-row key column (uniform torus) times two digit polynomials, as in a blind rotation.
    for (int k = 0; k < 4; ++k) {
      if (k % 2 == 0) {
        const auto key = uniform(rng);
        b.forward_i64(f[k].get(), reinterpret_cast<const i64*>(key.data()));
      } else {
        b.forward_i64(f[k].get(), signed_digits(rng, i64{1} << 22).data());
      }
    }
    const auto start = uniform(rng);
    std::vector<u64> fused = start, plain = start;
    std::fill_n(scratch.get(), N, std::numeric_limits<double>::quiet_NaN());
    b.backward_mul2_add(fused.data(), scratch.get(), f[0].get(), f[1].get(), f[2].get(), f[3].get(), f[0].get(),
                        N * sizeof(double));
    b.mul2(prod.get(), f[0].get(), f[1].get(), f[2].get(), f[3].get());
    b.backward_add(plain.data(), prod.get());
    const auto diff = std::mismatch(fused.begin(), fused.end(), plain.begin());
    ASSERT_TRUE(diff.first == fused.end()) << "trial " << trial << ", coefficient " << (diff.first - fused.begin());
  }
}

// A polynomial in X^box, box = N / 2h: its Fourier polynomial made from a transform of size 2h
// and multiplied into an accumulator must give the products of the full transform, for every
// lane of the eight-wide small transform and both polynomials of a key row.
TEST_P(FftVariantTest, SmallSpectraAreTransformsOfPolynomialsInXBox) {
  using namespace fft_detail;
  const Backend& b = active_backend();
  std::mt19937_64 rng(9);
  std::uniform_int_distribution<i64> digit(-(i64{1} << 22), i64{1} << 22);
  FourierBuffer key = make_fourier_buffer(2 * N), full = make_fourier_buffer(N);
  for (int p = 0; p < 2; ++p) b.forward_i64(key.get() + p * N, reinterpret_cast<const i64*>(uniform(rng).data()));
  for (std::size_t h : {1, 2, 8, 32, 64, 128}) {
    const std::size_t m = 2 * h, box = N / m;
    FourierBuffer e = make_fourier_buffer(m * 8), spectra = make_fourier_buffer(h * 16);
    for (std::size_t i = 0; i < m * 8; ++i) e[i] = static_cast<double>(digit(rng));
    b.small_spectra(spectra.get(), e.get(), 8, m, h);
    for (std::size_t lane = 0; lane < 8; ++lane) {
      std::vector<i64> a(N, 0);
      for (std::size_t t = 0; t < m; ++t) a[t * box] = static_cast<i64>(e[t * 8 + lane]);
      b.forward_i64(full.get(), a.data());
      FourierBuffer want = make_fourier_buffer(2 * N), got = make_fourier_buffer(2 * N);
      for (std::size_t i = 0; i < 2 * N; ++i) want[i] = got[i] = static_cast<double>(digit(rng)) * 0x1.0p70;
      for (int p = 0; p < 2; ++p) b.mul_add(want.get() + p * N, full.get(), key.get() + p * N);
      b.small_mul_add(got.get(), key.get(), 0, 1, 2, spectra.get() + lane, h, nullptr, 0);
      // |products| ~ 2^22 sqrt(2h) * 2^63 sqrt(N) <= 2^100.
      double worst = 0;
      for (std::size_t i = 0; i < 2 * N; ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
      ASSERT_LT(worst, 0x1.0p56) << "h " << h << ", lane " << lane;
    }
  }
  // Several rows at once: the same sums as row after row, bit for bit.
  {
    const std::size_t h = 32, rows = 5, stride = 2 * N;
    FourierBuffer e = make_fourier_buffer(2 * h * 8), spectra = make_fourier_buffer(h * 16);
    FourierBuffer keys = make_fourier_buffer(rows * stride);
    for (std::size_t i = 0; i < 2 * h * 8; ++i) e[i] = static_cast<double>(digit(rng));
    for (std::size_t i = 0; i < rows * stride; ++i) keys[i] = static_cast<double>(static_cast<i64>(rng())) * 0x1.0p6;
    b.small_spectra(spectra.get(), e.get(), 8, 2 * h, h);
    // Coefficients past `count` are zeros, and rows may lie `stride` doubles apart.
    {
      const std::size_t count = 5, stride = 24;
      FourierBuffer spaced = make_fourier_buffer(count * stride), zeroed = make_fourier_buffer(2 * h * 8);
      FourierBuffer got = make_fourier_buffer(h * 16), want = make_fourier_buffer(h * 16);
      for (std::size_t t = 0; t < count; ++t)
        for (std::size_t l = 0; l < 8; ++l) spaced[t * stride + l] = zeroed[t * 8 + l] = e[t * 8 + l];
      b.small_spectra(got.get(), spaced.get(), stride, count, h);
      b.small_spectra(want.get(), zeroed.get(), 8, 2 * h, h);
      EXPECT_EQ(first_bit_difference(got.get(), want.get(), h * 16), -1);
    }
    FourierBuffer one = make_fourier_buffer(2 * N), all = make_fourier_buffer(2 * N);
    for (std::size_t r = 0; r < rows; ++r) b.small_mul_add(one.get(), keys.get() + r * stride, 0, 1, 2, spectra.get() + r, h, nullptr, 0);
    b.small_mul_add(all.get(), keys.get(), stride, rows, 2, spectra.get(), h, keys.get(), rows * stride * sizeof(double));
    EXPECT_EQ(first_bit_difference(one.get(), all.get(), 2 * N), -1);
    // One polynomial at a time (any GLWE dimension): the same again.
    FourierBuffer apart = make_fourier_buffer(2 * N);
    for (std::size_t p = 0; p < 2; ++p)
      b.small_mul_add(apart.get() + p * N, keys.get() + p * N, stride, rows, 1, spectra.get(), h, nullptr, 0);
    EXPECT_EQ(first_bit_difference(apart.get(), all.get(), 2 * N), -1);
  }
  // The digits of any number of words are those of level_digits.
  const auto poly = uniform(rng);
  std::vector<double> all(N), some(N, -1.0);
  b.level_digits(all.data(), poly.data(), 23);
  b.level_digits_n(some.data(), poly.data(), 13, 23);
  EXPECT_TRUE(std::equal(some.begin(), some.begin() + 13, all.begin()));
  EXPECT_EQ(some[13], -1.0);
}

INSTANTIATE_TEST_SUITE_P(Variants, FftVariantTest,
                         ::testing::Values(FftVariant::Scalar, FftVariant::Avx2, FftVariant::Avx512),
                         [](const auto& info) { return std::string(fft_variant_name(info.param)); });

// Each vector variant against the scalar one: same layout, same values up to rounding, for the
// transforms, the pointwise products and the blind rotation's digits. A variant not compiled in
// or not runnable on this processor is skipped, never passed.
class VectorVariantTest : public ::testing::TestWithParam<FftVariant> {};

TEST_P(VectorVariantTest, AgreesWithScalar) {
  using namespace fft_detail;
  const FftVariant v = GetParam();
  if (!fft_variant_supported(v)) GTEST_SKIP() << fft_variant_name(v) << " not supported here";
  const Backend& b = v == FftVariant::Avx2 ? *avx2_backend() : *avx512_backend();
  const Backend& ref = scalar_backend();
  std::mt19937_64 rng(5);
  const auto a = uniform(rng);
  const auto d = signed_digits(rng, i64{1} << 22);
  FourierBuffer ra = make_fourier_buffer(N), rd = make_fourier_buffer(N), rp = make_fourier_buffer(N);
  ref.forward_i64(ra.get(), reinterpret_cast<const i64*>(a.data()));
  ref.forward_i64(rd.get(), d.data());
  ref.mul2(rp.get(), ra.get(), rd.get(), rd.get(), ra.get());
  std::vector<u64> rout(N, 0);
  ref.backward_store(rout.data(), rp.get());

  FourierBuffer fa = make_fourier_buffer(N), fd = make_fourier_buffer(N), fp = make_fourier_buffer(N);
  b.forward_i64(fa.get(), reinterpret_cast<const i64*>(a.data()));
  b.forward_i64(fd.get(), d.data());
  double worst_rel = 0;
  for (std::size_t i = 0; i < N; ++i) {
    worst_rel = std::max(worst_rel, std::fabs(fa[i] - ra[i]) / 0x1.0p69);  // |values| ~ 2^63 sqrt(N)
    worst_rel = std::max(worst_rel, std::fabs(fd[i] - rd[i]) / 0x1.0p28);
  }
  EXPECT_LT(worst_rel, 1e-13) << "forward transform";
  b.mul2(fp.get(), fa.get(), fd.get(), fd.get(), fa.get());
  std::vector<u64> out(N, 0);
  b.backward_store(out.data(), fp.get());
  EXPECT_LT(worst_error_bits(out, rout), 44.0) << "product";

  // The digits are integers: they must agree exactly, over every rotation class.
  std::vector<double> rdig(N), dig(N);
  for (std::size_t e : {std::size_t{1}, std::size_t{700}, N - 1, N, N + 3, 2 * N - 1}) {
    ref.rotated_digits(rdig.data(), a.data(), e, 23);
    b.rotated_digits(dig.data(), a.data(), e, 23);
    ASSERT_EQ(dig, rdig) << "digits, rotation " << e;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, VectorVariantTest, ::testing::Values(FftVariant::Avx2, FftVariant::Avx512),
                         [](const auto& info) { return std::string(fft_variant_name(info.param)); });

// The blind rotation's fused digits against the reference decomposition of (X^e - 1) * poly,
// including the values whose rounding is an exact tie.
TEST(FftVariants, RotatedDigitsMatchDecomposition) {
  using namespace fft_detail;
  std::mt19937_64 rng(6);
  std::vector<u64> poly(N);
  for (std::size_t i = 0; i < N; ++i) {
    switch (i % 4) {
      case 0: poly[i] = rng(); break;
      case 1: poly[i] = (rng() >> 41 << 41) | (u64{1} << 40); break;   // exact ties after rotation often
      case 2: poly[i] = rng() >> 41 << 41; break;
      default: poly[i] = ~u64{0} - (rng() & 0xffff); break;            // near the wrap
    }
  }
  std::vector<double> got(N);
  std::vector<u64> rot(N);
  for (std::size_t e : {std::size_t{1}, std::size_t{2}, std::size_t{1023}, N, N + 1, 2 * N - 2}) {
    active_backend().rotated_digits(got.data(), poly.data(), e, 23);
    poly_mul_monomial_minus_one(rot.data(), poly.data(), N, static_cast<i64>(e));
    for (std::size_t i = 0; i < N; ++i) {
      i64 d;
      decompose_rounded(decomposition_round_ties_even(rot[i], 23), 23, 1, &d);
      ASSERT_EQ(got[i], static_cast<double>(d)) << "rotation " << e << " coefficient " << i;
    }
  }
}

}  // namespace
