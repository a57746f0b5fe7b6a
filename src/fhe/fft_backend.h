// Internal: the per-instruction-set implementations of the transform and their tables.
#pragma once
#include <cstddef>

#include "fhe/fft.h"

namespace fhe::fft_detail {

// Twiddle tables shared by all variants (see fft_kernel.h for their layout).
struct Tables {
  FourierBuffer twist, untwist, pass_a, pass_b, pass_c, lane_t2, lane_t1, small_twist, small_roots;
};
const Tables& tables();

// The same tables as plain pointers, for the kernels.
struct TablePointers {
  const double *twist, *untwist, *pass_a, *pass_b, *pass_c, *lane_t2, *lane_t1, *small_twist, *small_roots;
};
inline TablePointers table_pointers() {
  const Tables& t = tables();
  return {t.twist.get(),  t.untwist.get(), t.pass_a.get(),      t.pass_b.get(),     t.pass_c.get(),
          t.lane_t2.get(), t.lane_t1.get(), t.small_twist.get(), t.small_roots.get()};
}

struct Backend {
  FftVariant variant;
  void (*forward_i64)(double* out, const i64* in);
  void (*forward_f64)(double* out, const double* in);
  void (*backward_store)(u64* out, double* in);
  void (*backward_add)(u64* out, double* in);
  void (*mul)(double* acc, const double* a, const double* b);
  void (*mul_add)(double* acc, const double* a, const double* b);
  void (*mul2)(double* acc, const double* a0, const double* b0, const double* a1, const double* b1);
  // Gadget digits of (X^e - 1) * poly with one level of base_log bits, exact ties to even,
  // written as doubles (N of them). 0 <= e < 2N.
  void (*rotated_digits)(double* out, const u64* poly, std::size_t e, unsigned base_log);
  // forward_f64 and backward_add that also bring [prefetch, prefetch + bytes) into the
  // level-2 cache on the way.
  void (*forward_f64_prefetch)(double* out, const double* in, const void* prefetch, std::size_t bytes);
  void (*backward_add_prefetch)(u64* out, double* in, const void* prefetch, std::size_t bytes);
  // The same digits of poly itself.
  void (*level_digits)(double* out, const u64* poly, unsigned base_log);
  // forward_f64_prefetch of the rotated_digits of poly (the same values); scratch (N doubles)
  // may be used on the way.
  void (*forward_rotated_digits)(double* out, const u64* poly, std::size_t e, unsigned base_log,
                                 double* scratch, const void* prefetch, std::size_t bytes);
  // backward_add_prefetch of mul2(a0, b0, a1, b1) (the same values) through scratch (N doubles).
  void (*backward_mul2_add)(u64* out, double* scratch, const double* a0, const double* b0, const double* a1,
                            const double* b1, const void* prefetch, std::size_t bytes);
  // Transforms of polynomials in X^box (see k_small_spectra in fft_kernel.h): eight spectra of
  // size 2h at once, and the sum of the products of the first `rows` of them with as many key
  // rows of `polys` Fourier polynomials each, prefetching [prefetch, prefetch + bytes) into
  // the level-2 cache on the way.
  void (*small_spectra)(double* out, const double* e, std::size_t stride, std::size_t count, std::size_t h);
  void (*small_mul_add)(double* acc, const double* b, std::size_t row_stride, std::size_t rows, std::size_t polys,
                        const double* spectra, std::size_t h, const void* prefetch, std::size_t bytes);
  // level_digits of n words (any n).
  void (*level_digits_n)(double* out, const u64* in, std::size_t n, unsigned base_log);
};

const Backend& scalar_backend();
const Backend* avx2_backend();    // nullptr when not compiled in
const Backend* avx512_backend();  // nullptr when not compiled in
const Backend& active_backend();

}  // namespace fhe::fft_detail
