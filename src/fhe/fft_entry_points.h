// The backend entry points of one transform variant, included once per variant after
// fft_kernel.h, inside the variant's own namespace and compiled for its instruction set.
// A variant with its own fused forward_rotated_digits defines FHE_OWN_FORWARD_ROTATED_DIGITS
// and provides it after this header. Deliberately no include guard.

const KernelTables& kt() {
  // Each variant keeps its own copy of the pointers. They point into the shared tables(), and the
  // first call here triggers building them.
  static const KernelTables k = kernel_tables();
  return k;
}

// No Prefetch is passed, so the default one with zero lines per tick is used and its ticks do
// nothing.
void forward_i64(double* out, const i64* in) { k_forward_i64(out, in, kt()); }
void forward_f64(double* out, const double* in) { k_forward_f64(out, in, kt()); }
void backward_store(u64* out, double* in) { k_backward_store(out, in, kt()); }
void backward_add(u64* out, double* in) { k_backward_add(out, in, kt()); }
void mul(double* acc, const double* a, const double* b) { k_mul(acc, a, b); }
void mul_add(double* acc, const double* a, const double* b) { k_mul_add(acc, a, b); }
void mul2(double* acc, const double* a0, const double* b0, const double* a1, const double* b1) {
  k_mul2(acc, a0, b0, a1, b1);
}
void rotated_digits(double* out, const u64* poly, std::size_t e, unsigned base_log) {
  k_rotated_digits(out, poly, e, base_log);
}
void level_digits(double* out, const u64* poly, unsigned base_log) { k_level_digits(out, poly, base_log); }
// The range is spread over kTicksPerTransform = 96 ticks (16 + 16 + 64 loop iterations of the
// three passes). For 64 KB, that is 1024 lines, so 11 lines per tick.
void forward_f64_prefetch(double* out, const double* in, const void* pf, std::size_t bytes) {
  k_forward_f64(out, in, kt(), Prefetch(pf, bytes, kTicksPerTransform));
}
void backward_add_prefetch(u64* out, double* in, const void* pf, std::size_t bytes) {
  k_backward_add(out, in, kt(), Prefetch(pf, bytes, kTicksPerTransform));
}
void backward_mul2_add(u64* out, double* scratch, const double* a0, const double* b0, const double* a1,
                       const double* b1, const void* pf, std::size_t bytes) {
  // The three passes share this one Prefetch, so the range is spread across the whole inverse
  // transform.
  k_backward_mul2_add(out, scratch, a0, b0, a1, b1, kt(), Prefetch(pf, bytes, kTicksPerTransform));
}
void small_spectra(double* out, const double* e, std::size_t stride, std::size_t count, std::size_t h) {
  k_small_spectra(out, e, stride, count, h, kt());
}
void small_mul_add(double* acc, const double* b, std::size_t row_stride, std::size_t rows, std::size_t polys,
                   const double* spectra, std::size_t h, const void* pf, std::size_t bytes) {
  // Passes the raw range on; k_small_mul_add sizes its own Prefetch to 64 ticks per polynomial.
  k_small_mul_add(acc, b, row_stride, rows, polys, spectra, h, pf, bytes);
}
void level_digits_n(double* out, const u64* in, std::size_t n, unsigned base_log) {
  k_level_digits_n(out, in, n, base_log);
}
#ifdef FHE_OWN_FORWARD_ROTATED_DIGITS
// Only declared here; the variant that defines FHE_OWN_FORWARD_ROTATED_DIGITS supplies the body
// after including this header.
void forward_rotated_digits(double* out, const u64* poly, std::size_t e, unsigned base_log, double* scratch,
                            const void* pf, std::size_t bytes);
#else
void forward_rotated_digits(double* out, const u64* poly, std::size_t e, unsigned base_log, double* scratch,
                            const void* pf, std::size_t bytes) {
  // Writes the digits into scratch (N doubles), then transforms scratch into out with the
  // prefetch.
  k_forward_rotated_digits(out, poly, e, base_log, scratch, kt(), Prefetch(pf, bytes, kTicksPerTransform));
}
#endif

// The backend table of this variant.
Backend make_backend(FftVariant variant) {
  // Designated initialisers name every field of Backend, and each one points at this variant's own
  // function of the same name.
  return Backend{.variant = variant,
                 .forward_i64 = forward_i64,
                 .forward_f64 = forward_f64,
                 .backward_store = backward_store,
                 .backward_add = backward_add,
                 .mul = mul,
                 .mul_add = mul_add,
                 .mul2 = mul2,
                 .rotated_digits = rotated_digits,
                 .forward_f64_prefetch = forward_f64_prefetch,
                 .backward_add_prefetch = backward_add_prefetch,
                 .level_digits = level_digits,
                 .forward_rotated_digits = forward_rotated_digits,
                 .backward_mul2_add = backward_mul2_add,
                 .small_spectra = small_spectra,
                 .small_mul_add = small_mul_add,
                 .level_digits_n = level_digits_n};
}
