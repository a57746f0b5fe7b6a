// Negacyclic FFT for polynomials of Z[X]/(X^N + 1), N = 2048, in double precision.
//
// A real polynomial of N coefficients becomes N/2 complex values (its evaluations at half
// of the primitive 2N-th roots of unity, the other half being their conjugates), stored as
// N doubles in the engine's own order. Products of polynomials are pointwise products of
// these values. Every function is safe to call from many threads at once.
//
// The order (fixed, the same for every instruction-set variant, so that Fourier-domain keys
// written on one machine load on any other): 128 blocks of 16 doubles, each the real parts of
// 8 complex values followed by their imaginary parts; the values are the evaluations
// a(w^(4k+1)), w = exp(i pi / N), in the digit-reversed order of the engine's transform.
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

// Instruction-set variants of the transform. The best one the processor supports is chosen at
// start-up (the environment variable MOLVAR_FFT=scalar|avx2|avx512 can ask for a lower one).
enum class FftVariant { Scalar, Avx2, Avx512 };
const char* fft_variant_name(FftVariant v);
bool fft_variant_supported(FftVariant v);
FftVariant fft_active_variant();
// Switches every transform to variant v (for tests and benchmarks; not to be called while
// transforms run on other threads). Returns false, changing nothing, if v is not supported.
bool fft_select_variant(FftVariant v);

}  // namespace fhe
