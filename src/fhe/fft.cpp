// Reference transform on FFTW (interleaved complex values in natural order).
#include "fhe/fft.h"

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace fhe {

void AlignedFree::operator()(double* p) const { std::free(p); }

FourierBuffer make_fourier_buffer(std::size_t doubles) {
  const std::size_t bytes = ((doubles * sizeof(double) + 63) / 64) * 64;
  void* p = std::aligned_alloc(64, bytes ? bytes : 64);
  if (!p) throw std::bad_alloc();
  std::memset(p, 0, bytes ? bytes : 64);
  return FourierBuffer(static_cast<double*>(p));
}

namespace {
constexpr std::size_t N = kFftPolynomialSize;
constexpr std::size_t H = N / 2;

struct Plans {
  fftw_plan fwd;
  fftw_plan bwd;
  std::vector<std::complex<double>> twist;      // exp(i*pi*j/N)
  std::vector<std::complex<double>> untwist;    // exp(-i*pi*j/N) / H
};

const Plans& plans() {
  static Plans* p = [] {
    auto* pl = new Plans;
    auto* a = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * H));
    auto* b = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * H));
    pl->fwd = fftw_plan_dft_1d(static_cast<int>(H), a, b, FFTW_BACKWARD, FFTW_MEASURE);
    pl->bwd = fftw_plan_dft_1d(static_cast<int>(H), a, b, FFTW_FORWARD, FFTW_MEASURE);
    fftw_free(a);
    fftw_free(b);
    pl->twist.resize(H);
    pl->untwist.resize(H);
    for (std::size_t j = 0; j < H; ++j) {
      const double t = M_PI * static_cast<double>(j) / static_cast<double>(N);
      pl->twist[j] = {std::cos(t), std::sin(t)};
      pl->untwist[j] = std::complex<double>{std::cos(t), -std::sin(t)} / static_cast<double>(H);
    }
    return pl;
  }();
  return *p;
}

// Exact reduction of a rounded double modulo 2^64.
inline u64 wrap_to_torus(double x) {
  const double hi = std::nearbyint(x * 0x1.0p-64);
  double r = std::nearbyint(x - hi * 0x1.0p64);  // exact: both terms are multiples of ulp(x)
  if (r >= 0x1.0p63) r -= 0x1.0p64;
  if (r < -0x1.0p63) r += 0x1.0p64;
  return static_cast<u64>(static_cast<i64>(r));
}

template <typename T>
void forward(double* out, const T* in) {
  const Plans& p = plans();
  alignas(64) std::complex<double> z[H];
  for (std::size_t j = 0; j < H; ++j) {
    const std::complex<double> v{static_cast<double>(static_cast<i64>(in[j])),
                                 static_cast<double>(static_cast<i64>(in[j + H]))};
    z[j] = v * p.twist[j];
  }
  fftw_execute_dft(p.fwd, reinterpret_cast<fftw_complex*>(z), reinterpret_cast<fftw_complex*>(out));
}

template <bool Add>
void backward(u64* out, double* in) {
  const Plans& p = plans();
  alignas(64) std::complex<double> z[H];
  fftw_execute_dft(p.bwd, reinterpret_cast<fftw_complex*>(in), reinterpret_cast<fftw_complex*>(z));
  for (std::size_t j = 0; j < H; ++j) {
    const std::complex<double> v = z[j] * p.untwist[j];
    const u64 lo = wrap_to_torus(v.real());
    const u64 hi = wrap_to_torus(v.imag());
    if constexpr (Add) {
      out[j] += lo;
      out[j + H] += hi;
    } else {
      out[j] = lo;
      out[j + H] = hi;
    }
  }
}
}  // namespace

void fft_forward_torus(double* out, const u64* in) { forward(out, in); }
void fft_forward_int(double* out, const i64* in) { forward(out, in); }
void fft_backward_add_torus(u64* out, double* in) { backward<true>(out, in); }
void fft_backward_torus(u64* out, double* in) { backward<false>(out, in); }

void fourier_mul_add(double* acc, const double* a, const double* b) {
  for (std::size_t k = 0; k < N; k += 2) {
    const double ar = a[k], ai = a[k + 1], br = b[k], bi = b[k + 1];
    acc[k] += ar * br - ai * bi;
    acc[k + 1] += ar * bi + ai * br;
  }
}

void fourier_mul(double* acc, const double* a, const double* b) {
  for (std::size_t k = 0; k < N; k += 2) {
    const double ar = a[k], ai = a[k + 1], br = b[k], bi = b[k + 1];
    acc[k] = ar * br - ai * bi;
    acc[k + 1] = ar * bi + ai * br;
  }
}

const char* fft_implementation_name() { return "fftw"; }

}  // namespace fhe
