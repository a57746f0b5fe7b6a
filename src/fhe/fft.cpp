// Dispatch between the instruction-set variants of the transform, and their shared tables.
#include "fhe/fft.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "fhe/cpu_features.h"
#include "fhe/fft_backend.h"

namespace fhe {

// Releases buffers from make_fourier_buffer, which obtains memory with std::aligned_alloc on both
// its paths, so std::free is the matching release.
void AlignedFree::operator()(double* p) const { std::free(p); }

FourierBuffer make_fourier_buffer(std::size_t doubles) {
  // Rounds the byte count up to a multiple of 64, because aligned_alloc needs the size to be a
  // multiple of the alignment: 2048 doubles stay at 16384 bytes, while 3 doubles (24 bytes) become
  // 64.
  const std::size_t bytes = ((doubles * sizeof(double) + 63) / 64) * 64;
  void* p = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Keys of many megabytes are streamed once per blind rotation: on 4 KB pages every 64 KB
  // step of a rotation would also walk the page tables for 16 pages. Huge pages are asked
  // for before the memory is first touched (the memset below); the request is only a hint.
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  // Only buffers of at least two huge pages (4 MiB) take this path; smaller ones go straight to
  // the 64-byte allocation below.
  if (bytes >= 2 * kHuge) {
    // Rounds up to a whole number of 2 MiB pages, as the 2 MiB alignment requires; 5 MiB becomes 6
    // MiB, and only the first `bytes` of it are zeroed.
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    p = std::aligned_alloc(kHuge, rounded);
    if (p) madvise(p, rounded, MADV_HUGEPAGE);
  }
#endif
  // Used when the huge-page path was skipped or its allocation failed. A request for zero doubles
  // still allocates and zeroes one 64-byte line, so the result is never null.
  if (!p) p = std::aligned_alloc(64, bytes ? bytes : 64);
  if (!p) throw std::bad_alloc();
  // Every buffer starts as all zeros, that is, the zero polynomial in the Fourier layout.
  std::memset(p, 0, bytes ? bytes : 64);
  return FourierBuffer(static_cast<double*>(p));
}

namespace fft_detail {
namespace {

constexpr std::size_t N = kFftPolynomialSize;
// H complex values fill 128 vectors of 8 lanes, which is why the twist tables have 128 entries.
constexpr std::size_t H = N / 2;
static_assert(N == 2048, "the transform's passes are laid out for N = 2048");

// exp(2 pi i num / den) rounded to double; exact zeros and ones where the value has them.
void unit_root(long long num, long long den, double& re, double& im) {
  // C++ `%` keeps the sign of the dividend, so a negative num is brought into [0, den): with den =
  // 4096, num = -3 becomes -3 and then 4093.
  num %= den;
  if (num < 0) num += den;
  // The angle is a whole quarter turn, so the exact value is used instead of cosl/sinl. For
  // example, num = 1024, den = 4096 gives index 1, the pair (0, 1), and not a tiny nonzero cosine.
  if (4 * num % den == 0) {
    static constexpr double c[4] = {1, 0, -1, 0}, s[4] = {0, 1, 0, -1};
    re = c[4 * num / den];
    im = s[4 * num / den];
    return;
  }
  // The angle and its sine and cosine are computed in long double and rounded to double only once
  // at the end.
  const long double a = 2.0L * 3.14159265358979323846264338327950288L * static_cast<long double>(num) /
                        static_cast<long double>(den);
  re = static_cast<double>(cosl(a));
  im = static_cast<double>(sinl(a));
}

// Fills complex vector v of buf (8 real parts, then 8 imaginary parts) with
// scale * exp(2 pi i num(lane) / den).
template <typename Num>
void fill_vector(double* buf, std::size_t v, long long den, double scale, Num num) {
  // Lane l of complex vector v goes to buf[v*16 + l] (real part) and buf[v*16 + 8 + l] (imaginary
  // part), the block layout the kernels load with cload.
  for (int l = 0; l < 8; ++l) {
    double re, im;
    unit_root(num(l), den, re, im);
    buf[v * 16 + l] = re * scale;
    buf[v * 16 + 8 + l] = im * scale;
  }
}

Tables make_tables() {
  Tables t;
  t.twist = make_fourier_buffer(128 * 16);
  t.untwist = make_fourier_buffer(128 * 16);
  for (std::size_t p = 0; p < 128; ++p) {
    // w^j = exp(i pi j / N) = exp(2 pi i j / 2N)
    fill_vector(t.twist.get(), p, 2 * N, 1.0, [&](int l) { return static_cast<long long>(8 * p + l); });
    // The scale 1/H folds the backward transform's division by H into the untwist, so no separate
    // normalisation pass is needed.
    fill_vector(t.untwist.get(), p, 2 * N, 1.0 / H, [&](int l) { return -static_cast<long long>(8 * p + l); });
  }
  // Laid out as [v][k-1], 7 vectors per v. For v = 1, k = 2, lane 3, the entry is vector 8, lane
  // 3, holding exp(2 pi i 22 / 1024).
  t.pass_a = make_fourier_buffer(16 * 7 * 16);
  for (std::size_t v = 0; v < 16; ++v)
    for (long long k = 1; k < 8; ++k)
      fill_vector(t.pass_a.get(), v * 7 + (k - 1), 1024, 1.0,
                  [&](int l) { return static_cast<long long>(8 * v + l) * k; });
  t.pass_b = make_fourier_buffer(2 * 7 * 16);
  for (std::size_t v = 0; v < 2; ++v)
    for (long long k = 1; k < 8; ++k)
      fill_vector(t.pass_b.get(), v * 7 + (k - 1), 128, 1.0,
                  [&](int l) { return static_cast<long long>(8 * v + l) * k; });
  t.pass_c = make_fourier_buffer(16);
  fill_vector(t.pass_c.get(), 0, 16, 1.0, [](int l) { return static_cast<long long>(l); });
  t.lane_t2 = make_fourier_buffer(16);
  // Lanes repeat with period 4, so each half of the vector gets the same radix-2 twiddles for the
  // step inside the vector.
  fill_vector(t.lane_t2.get(), 0, 8, 1.0, [](int l) { return static_cast<long long>(l % 4); });
  t.lane_t1 = make_fourier_buffer(16);
  fill_vector(t.lane_t1.get(), 0, 4, 1.0, [](int l) { return static_cast<long long>(l % 2); });
  // The twiddles of the small transforms (scalars, broadcast to all lanes).
  t.small_twist = make_fourier_buffer(2 * 128);
  // Entry q is exp(i pi q / 256). k_small_spectra reads it with step 128/h, so every h up to 128
  // finds its twist here.
  for (long long q = 0; q < 128; ++q) unit_root(q, 512, t.small_twist[2 * q], t.small_twist[2 * q + 1]);
  t.small_roots = make_fourier_buffer(2 * 64);
  for (long long r = 0; r < 64; ++r) unit_root(r, 128, t.small_roots[2 * r], t.small_roots[2 * r + 1]);
  return t;
}

// Gives nullptr for a variant that was not compiled in, since the AVX2 and AVX-512 getters return
// null then. The nullptr after the switch is reached only for a value outside the enum.
const Backend* backend_for(FftVariant v) {
  switch (v) {
    case FftVariant::Scalar:
      return &scalar_backend();
    case FftVariant::Avx2:
      return avx2_backend();
    case FftVariant::Avx512:
      return avx512_backend();
  }
  return nullptr;
}

bool cpu_supports(FftVariant v) {
  const CpuFeatures& cpu = cpu_features();
  switch (v) {
    case FftVariant::Scalar:
      return true;
    case FftVariant::Avx2:
      return cpu.avx2_fma;
    case FftVariant::Avx512:
      // AVX-512 is offered only when all three of F, DQ and VL are reported.
      return cpu.avx512f && cpu.avx512dq && cpu.avx512vl;
  }
  return false;
}

// Without the variable, the result is the last supported entry of {Avx2, Avx512}. MOLVAR_FFT can
// only lower it: a name is taken only if it is supported and comes earlier in the enum. On an
// AVX2-only machine, "avx512" keeps avx2 and "scalar" gives scalar; an unknown name is ignored.
const Backend* initial_backend() {
  FftVariant best = FftVariant::Scalar;
  for (FftVariant v : {FftVariant::Avx2, FftVariant::Avx512})
    if (fft_variant_supported(v)) best = v;
  if (const char* want = std::getenv("MOLVAR_FFT")) {
    for (FftVariant v : {FftVariant::Scalar, FftVariant::Avx2, FftVariant::Avx512})
      if (std::string(want) == fft_variant_name(v) && fft_variant_supported(v) &&
          static_cast<int>(v) < static_cast<int>(best))
        best = v;
  }
  return backend_for(best);
}

std::atomic<const Backend*>& active_slot() {
  // A function-local static, built on the first transform call, so MOLVAR_FFT is read then and not
  // again.
  static std::atomic<const Backend*> slot{initial_backend()};
  return slot;
}

}  // namespace

const Tables& tables() {
  // Built once on first use and only read afterwards; every variant's kernels point into these
  // same buffers.
  static const Tables t = make_tables();
  return t;
}

const Backend& active_backend() { return *active_slot().load(std::memory_order_relaxed); }

}  // namespace fft_detail

using fft_detail::active_backend;

void fft_forward_torus(double* out, const u64* in) {
  // Torus words are reinterpreted as signed, so a word of 2^63 or more enters the transform as a
  // negative value.
  active_backend().forward_i64(out, reinterpret_cast<const i64*>(in));
}
void fft_forward_int(double* out, const i64* in) { active_backend().forward_i64(out, in); }
void fft_backward_add_torus(u64* out, double* in) { active_backend().backward_add(out, in); }
void fft_backward_torus(u64* out, double* in) { active_backend().backward_store(out, in); }
void fourier_mul_add(double* acc, const double* a, const double* b) { active_backend().mul_add(acc, a, b); }
void fourier_mul(double* acc, const double* a, const double* b) { active_backend().mul(acc, a, b); }

// These strings are also the values MOLVAR_FFT is compared with in initial_backend.
const char* fft_variant_name(FftVariant v) {
  switch (v) {
    case FftVariant::Scalar:
      return "scalar";
    case FftVariant::Avx2:
      return "avx2";
    case FftVariant::Avx512:
      return "avx512";
  }
  return "?";
}

bool fft_variant_supported(FftVariant v) {
  // A variant counts as supported only if it is compiled in and the processor reports the features
  // it needs.
  return fft_detail::backend_for(v) != nullptr && fft_detail::cpu_supports(v);
}

FftVariant fft_active_variant() { return active_backend().variant; }

// Unlike the start-up choice, this may select any supported variant, including one above the
// initial pick.
bool fft_select_variant(FftVariant v) {
  if (!fft_variant_supported(v)) return false;
  fft_detail::active_slot().store(fft_detail::backend_for(v), std::memory_order_relaxed);
  return true;
}

const char* fft_implementation_name() { return fft_variant_name(fft_active_variant()); }

}  // namespace fhe
