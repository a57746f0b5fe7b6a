// Negacyclic FFT for polynomials of Z[X]/(X^N + 1), N = 2048, in double precision.
//
// A real polynomial of N coefficients becomes N/2 complex values (its evaluations at half
// of the primitive 2N-th roots of unity, the other half being their conjugates), stored as
// N doubles in the engine's own order. Products of polynomials are pointwise products of
// these values. Every function is safe to call from many threads at once.
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "fhe/params.h"

namespace fhe {

inline constexpr std::size_t kFftPolynomialSize = params::kPolynomialSize;
inline constexpr std::size_t kFourierDoubles = kFftPolynomialSize;  // N/2 complex values

// 64-byte aligned storage for Fourier polynomials.
struct AlignedFree {
  void operator()(double* p) const;
};
using FourierBuffer = std::unique_ptr<double[], AlignedFree>;
FourierBuffer make_fourier_buffer(std::size_t doubles);

// out (N doubles) = transform of in, the words read as signed 64-bit integers.
void fft_forward_torus(double* out, const u64* in);
// The same for small signed integers (decomposition digits).
void fft_forward_int(double* out, const i64* in);
// out += inverse transform of in, rounded to integers modulo 2^64; in is clobbered.
// The values may reach about 2^100 in magnitude; the reduction is exact.
void fft_backward_add_torus(u64* out, double* in);
// out = inverse transform, rounded modulo 2^64 (for tests); in is clobbered.
void fft_backward_torus(u64* out, double* in);

// acc += a * b, pointwise, over one Fourier polynomial.
void fourier_mul_add(double* acc, const double* a, const double* b);
// acc = a * b.
void fourier_mul(double* acc, const double* a, const double* b);

// Name of the transform in use (for benchmarks and reports).
const char* fft_implementation_name();

}  // namespace fhe
