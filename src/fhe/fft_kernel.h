// The negacyclic transform, written once over an 8-lane vector of doubles.
//
// Each instruction-set file (fft_scalar.cpp, fft_avx2.cpp, fft_avx512.cpp) defines the type V
// and its operations, then includes this file inside its own namespace, so that the three
// compiled variants perform the same arithmetic in the same order and produce the same
// Fourier layout; they differ only in the rounding of fused multiply-adds.
//
// Operations a backend provides (P, Q, A, B, C, D: vectors of 8 doubles, lanes 0..7, chunk =
// two adjacent lanes):
//   vload, vstore (64-byte aligned), vset1, vadd, vsub, vmul,
//   vfmadd(a,b,c) = a*b+c, vfmsub(a,b,c) = a*b-c, vfnmadd(a,b,c) = c-a*b,
//   lo4(P,Q) = [P0..P3 Q0..Q3], hi4(P,Q) = [P4..P7 Q4..Q7],
//   even_chunks(A,B) = [A0 A1 A4 A5 B0 B1 B4 B5], odd_chunks(A,B) = [A2 A3 A6 A7 B2 B3 B6 B7],
//   unpack_lo(C,D) = [C0 D0 C2 D2 C4 D4 C6 D6], unpack_hi(C,D) = [C1 D1 C3 D3 C5 D5 C7 D7],
//   chunk_interleave_lo(C,D) = [C0 C1 D0 D1 C2 C3 D2 D3], chunk_interleave_hi(C,D) = [C4 C5 D4 D5 C6 C7 D6 D7],
//   load_i64(const i64*) (exact for |x| < 2^53, rounded otherwise),
//   store_wrap(u64*, V) / add_wrap(u64*, V): x (any magnitude below 2^115) rounded to an
//   integer and reduced modulo 2^64, stored or added.
//
// Layout of a Fourier polynomial: 128 blocks of 16 doubles, block b = 8 real parts then the 8
// imaginary parts of complex values 8b..8b+7 of the working order below.
//
// Transform: with z_j = (a_j + i a_{j+H}) w^j, w = exp(i pi / N), H = N/2 = 1024, the values
// Z_k = sum_j z_j exp(2 pi i jk / H) = a(w^(4k+1)) are computed by three passes of a
// decimation-in-frequency FFT (radix 8 on 128-value spans, radix 8 on 16-value spans, radix 2
// on 8-value spans followed by a radix 8 inside each vector) and left in the digit-reversed
// order those passes produce. The backward transform runs the exact inverse passes with
// conjugate twiddles and divides by H with the untwist.

struct Cx {
  V re, im;
};

inline Cx cload(const double* p) { return {vload(p), vload(p + 8)}; }
inline void cstore(double* p, Cx c) {
  vstore(p, c.re);
  vstore(p + 8, c.im);
}
inline Cx cadd(Cx a, Cx b) { return {vadd(a.re, b.re), vadd(a.im, b.im)}; }
inline Cx csub(Cx a, Cx b) { return {vsub(a.re, b.re), vsub(a.im, b.im)}; }
inline Cx cmul(Cx a, Cx w) {
  return {vfmsub(a.re, w.re, vmul(a.im, w.im)), vfmadd(a.re, w.im, vmul(a.im, w.re))};
}
// a * conj(w)
inline Cx cmulc(Cx a, Cx w) {
  return {vfmadd(a.re, w.re, vmul(a.im, w.im)), vfmsub(a.im, w.re, vmul(a.re, w.im))};
}

// y_k = sum_m x_m exp(2 pi i mk / 8), in place, natural order.
inline void dft8(Cx* x) {
  const V r = vset1(0.70710678118654752440);
  const V nr = vset1(-0.70710678118654752440);
  const Cx a0 = cadd(x[0], x[4]), a1 = cadd(x[1], x[5]), a2 = cadd(x[2], x[6]), a3 = cadd(x[3], x[7]);
  const Cx b0 = csub(x[0], x[4]);
  const Cx t1 = csub(x[1], x[5]);
  const Cx b1 = {vmul(vsub(t1.re, t1.im), r), vmul(vadd(t1.re, t1.im), r)};  // * (1+i)/sqrt2
  const Cx b2 = {vsub(x[6].im, x[2].im), vsub(x[2].re, x[6].re)};           // (x2-x6) * i
  const Cx t3 = csub(x[3], x[7]);
  const Cx b3 = {vmul(vadd(t3.re, t3.im), nr), vmul(vsub(t3.re, t3.im), r)};  // * (-1+i)/sqrt2
  const Cx c0 = cadd(a0, a2), c1 = cadd(a1, a3), d0 = csub(a0, a2);
  const Cx d1 = {vsub(a3.im, a1.im), vsub(a1.re, a3.re)};  // (a1-a3) * i
  const Cx e0 = cadd(b0, b2), e1 = cadd(b1, b3), f0 = csub(b0, b2);
  const Cx f1 = {vsub(b3.im, b1.im), vsub(b1.re, b3.re)};  // (b1-b3) * i
  x[0] = cadd(c0, c1);
  x[4] = csub(c0, c1);
  x[2] = cadd(d0, d1);
  x[6] = csub(d0, d1);
  x[1] = cadd(e0, e1);
  x[5] = csub(e0, e1);
  x[3] = cadd(f0, f1);
  x[7] = csub(f0, f1);
}

// Inverse of dft8 times 8: x_m = sum_k y_k exp(-2 pi i mk / 8).
inline void idft8(Cx* y) {
  const V r = vset1(0.70710678118654752440);
  const V nr = vset1(-0.70710678118654752440);
  const Cx c0 = cadd(y[0], y[4]), c1 = csub(y[0], y[4]);
  const Cx d0 = cadd(y[2], y[6]);
  const Cx d1 = {vsub(y[2].im, y[6].im), vsub(y[6].re, y[2].re)};  // (y2-y6) * -i
  const Cx e0 = cadd(y[1], y[5]), e1 = csub(y[1], y[5]);
  const Cx f0 = cadd(y[3], y[7]);
  const Cx f1 = {vsub(y[3].im, y[7].im), vsub(y[7].re, y[3].re)};  // (y3-y7) * -i
  const Cx a0 = cadd(c0, d0), a2 = csub(c0, d0), a1 = cadd(c1, d1), a3 = csub(c1, d1);
  const Cx b0 = cadd(e0, f0), b2 = csub(e0, f0);
  const Cx s1 = cadd(e1, f1), s3 = csub(e1, f1);
  const Cx b1 = {vmul(vadd(s1.re, s1.im), r), vmul(vsub(s1.im, s1.re), r)};   // * (1-i)/sqrt2
  const Cx b3 = {vmul(vsub(s3.im, s3.re), r), vmul(vadd(s3.re, s3.im), nr)};  // * (-1-i)/sqrt2
  y[0] = cadd(a0, b0);
  y[4] = csub(a0, b0);
  y[1] = cadd(a1, b1);
  y[5] = csub(a1, b1);
  y[2] = {vadd(a2.re, b2.im), vsub(a2.im, b2.re)};  // a2 + b2 * -i
  y[6] = {vsub(a2.re, b2.im), vadd(a2.im, b2.re)};  // a2 - b2 * -i
  y[3] = cadd(a3, b3);
  y[7] = csub(a3, b3);
}

// Twiddle tables (TablePointers), each complex vector stored as 8 real parts then 8
// imaginary parts:
//   twist    128 vectors: w^j, j = 8p + lane
//   untwist  128 vectors: w^-j / H
//   pass_a   [16][7] vectors: exp(2 pi i jk / 1024), j = 8v + lane, k = 1..7
//   pass_b   [2][7] vectors: exp(2 pi i jk / 128), j = 8v + lane
//   pass_c   1 vector: exp(2 pi i lane / 16)
//   lane_t2  1 vector: exp(2 pi i (lane mod 4) / 8)
//   lane_t1  1 vector: exp(2 pi i (lane mod 2) / 4)
//   small_twist  128 (re, im) pairs: exp(i pi q / 256)
//   small_roots   64 (re, im) pairs: exp(2 pi i r / 128)
using KernelTables = TablePointers;
inline KernelTables kernel_tables() { return table_pointers(); }

constexpr std::size_t kVec = 16;  // doubles per complex vector

inline void prefetch_l2(const void* p) { __builtin_prefetch(p, 0, 2); }

// Optional prefetch into the level-2 cache of a memory range (the key of the next step of a
// blind rotation), spread over the loop iterations of a transform so that the requests never
// pile up in front of the transform's own loads.
struct Prefetch {
  const char* p = nullptr;
  const char* end = nullptr;
  std::size_t lines_per_tick = 0;
  Prefetch() = default;
  Prefetch(const void* begin, std::size_t bytes, std::size_t ticks)
      : p(static_cast<const char*>(begin)),
        end(static_cast<const char*>(begin) + bytes),
        lines_per_tick((bytes / 64 + ticks - 1) / ticks) {}
  void tick() {
    for (std::size_t i = 0; i < lines_per_tick && p < end; ++i, p += 64) prefetch_l2(p);
  }
};
constexpr std::size_t kTicksPerTransform = 16 + 16 + 64;

// Radix-8 pass over 8 * span vectors starting at base, with twiddles tw[v][k-1].
inline void pass8_forward(double* base, std::size_t span, const double* tw, Prefetch& pf) {
  for (std::size_t v = 0; v < span; ++v) {
    pf.tick();
    Cx x[8];
    for (int m = 0; m < 8; ++m) x[m] = cload(base + (v + span * m) * kVec);
    dft8(x);
    cstore(base + v * kVec, x[0]);
    const double* t = tw + v * 7 * kVec;
    for (int k = 1; k < 8; ++k) cstore(base + (v + span * k) * kVec, cmul(x[k], cload(t + (k - 1) * kVec)));
  }
}

inline void pass8_backward(double* base, std::size_t span, const double* tw, Prefetch& pf) {
  for (std::size_t v = 0; v < span; ++v) {
    pf.tick();
    Cx y[8];
    y[0] = cload(base + v * kVec);
    const double* t = tw + v * 7 * kVec;
    for (int k = 1; k < 8; ++k) y[k] = cmulc(cload(base + (v + span * k) * kVec), cload(t + (k - 1) * kVec));
    idft8(y);
    for (int m = 0; m < 8; ++m) cstore(base + (v + span * m) * kVec, y[m]);
  }
}

// Last pass: radix 2 between the two vectors of each 16-value block, then a radix-8 DFT
// across the lanes of each vector.
inline void pass_c_forward(double* data, const KernelTables& t, Prefetch& pf) {
  const Cx wc = cload(t.pass_c), t2 = cload(t.lane_t2), t1 = cload(t.lane_t1);
  for (std::size_t b = 0; b < 64; ++b) {
    pf.tick();
    double* p = data + 2 * b * kVec;
    const Cx x0 = cload(p), x1 = cload(p + kVec);
    const Cx P = cadd(x0, x1);
    const Cx Q = cmul(csub(x0, x1), wc);
    const Cx A = {lo4(P.re, Q.re), lo4(P.im, Q.im)};
    const Cx B = {hi4(P.re, Q.re), hi4(P.im, Q.im)};
    const Cx A1 = cadd(A, B), B1 = cmul(csub(A, B), t2);
    const Cx C = {even_chunks(A1.re, B1.re), even_chunks(A1.im, B1.im)};
    const Cx D = {odd_chunks(A1.re, B1.re), odd_chunks(A1.im, B1.im)};
    const Cx C1 = cadd(C, D), D1 = cmul(csub(C, D), t1);
    const Cx E = {unpack_lo(C1.re, D1.re), unpack_lo(C1.im, D1.im)};
    const Cx F = {unpack_hi(C1.re, D1.re), unpack_hi(C1.im, D1.im)};
    cstore(p, cadd(E, F));
    cstore(p + kVec, csub(E, F));
  }
}

// load(v) returns complex vector v of the input; the result goes to data (which may be the
// input itself).
template <typename Load>
inline void pass_c_backward(double* data, const KernelTables& t, Load load, Prefetch& pf) {
  const Cx wc = cload(t.pass_c), t2 = cload(t.lane_t2), t1 = cload(t.lane_t1);
  for (std::size_t b = 0; b < 64; ++b) {
    pf.tick();
    double* p = data + 2 * b * kVec;
    const Cx E1 = load(2 * b), F1 = load(2 * b + 1);
    const Cx E = cadd(E1, F1), F = csub(E1, F1);
    const Cx C1 = {unpack_lo(E.re, F.re), unpack_lo(E.im, F.im)};
    const Cx D1 = cmulc(Cx{unpack_hi(E.re, F.re), unpack_hi(E.im, F.im)}, t1);
    const Cx C = cadd(C1, D1), D = csub(C1, D1);
    const Cx A1 = {chunk_interleave_lo(C.re, D.re), chunk_interleave_lo(C.im, D.im)};
    const Cx B1 = cmulc(Cx{chunk_interleave_hi(C.re, D.re), chunk_interleave_hi(C.im, D.im)}, t2);
    const Cx A = cadd(A1, B1), B = csub(A1, B1);
    const Cx P = {lo4(A.re, B.re), lo4(A.im, B.im)};
    const Cx Q = cmulc(Cx{hi4(A.re, B.re), hi4(A.im, B.im)}, wc);
    cstore(p, cadd(P, Q));
    cstore(p + kVec, csub(P, Q));
  }
}

// First forward pass, reading the N real coefficients through load(p, half) which returns the
// 8 coefficients starting at 8p + half*H as doubles.
template <typename Load>
inline void pass_a_forward(double* out, const KernelTables& t, Load load, Prefetch& pf) {
  constexpr std::size_t span = 16;
  for (std::size_t v = 0; v < span; ++v) {
    pf.tick();
    Cx x[8];
    for (int m = 0; m < 8; ++m) {
      const std::size_t p = v + span * m;
      x[m] = cmul(Cx{load(p, 0), load(p, 1)}, cload(t.twist + p * kVec));
    }
    dft8(x);
    cstore(out + v * kVec, x[0]);
    const double* tw = t.pass_a + v * 7 * kVec;
    for (int k = 1; k < 8; ++k) cstore(out + (v + span * k) * kVec, cmul(x[k], cload(tw + (k - 1) * kVec)));
  }
}

// Last backward pass; store(p, half, V) receives the 8 real coefficients starting at
// 8p + half*H (already divided by H).
template <typename Store>
inline void pass_a_backward(double* in, const KernelTables& t, Store store, Prefetch& pf) {
  constexpr std::size_t span = 16;
  for (std::size_t v = 0; v < span; ++v) {
    pf.tick();
    Cx y[8];
    y[0] = cload(in + v * kVec);
    const double* tw = t.pass_a + v * 7 * kVec;
    for (int k = 1; k < 8; ++k) y[k] = cmulc(cload(in + (v + span * k) * kVec), cload(tw + (k - 1) * kVec));
    idft8(y);
    for (int m = 0; m < 8; ++m) {
      const std::size_t p = v + span * m;
      const Cx z = cmul(y[m], cload(t.untwist + p * kVec));
      store(p, 0, z.re);
      store(p, 1, z.im);
    }
  }
}

template <typename Load>
inline void forward_with(double* out, const KernelTables& t, Load load, Prefetch pf = {}) {
  pass_a_forward(out, t, load, pf);
  for (std::size_t blk = 0; blk < 8; ++blk) pass8_forward(out + blk * 16 * kVec, 2, t.pass_b, pf);
  pass_c_forward(out, t, pf);
}

template <typename Store>
inline void backward_with(double* in, const KernelTables& t, Store store, Prefetch pf = {}) {
  pass_c_backward(in, t, [in](std::size_t v) { return cload(in + v * kVec); }, pf);
  for (std::size_t blk = 0; blk < 8; ++blk) pass8_backward(in + blk * 16 * kVec, 2, t.pass_b, pf);
  pass_a_backward(in, t, store, pf);
}

constexpr std::size_t kHalf = 1024;

inline void k_forward_f64(double* out, const double* in, const KernelTables& t, Prefetch pf = {}) {
  forward_with(out, t, [in](std::size_t p, int half) { return vload(in + 8 * p + half * kHalf); }, pf);
}

inline void k_forward_i64(double* out, const i64* in, const KernelTables& t) {
  forward_with(out, t, [in](std::size_t p, int half) { return load_i64(in + 8 * p + half * kHalf); });
}

inline void k_backward_store(u64* out, double* in, const KernelTables& t) {
  backward_with(in, t, [out](std::size_t p, int half, V x) { store_wrap(out + 8 * p + half * kHalf, x); });
}

inline void k_backward_add(u64* out, double* in, const KernelTables& t, Prefetch pf = {}) {
  backward_with(in, t, [out](std::size_t p, int half, V x) { add_wrap(out + 8 * p + half * kHalf, x); }, pf);
}

// acc (+)= a * b over one Fourier polynomial.
inline void k_mul(double* acc, const double* a, const double* b) {
  for (std::size_t v = 0; v < 128; ++v) cstore(acc + v * kVec, cmul(cload(a + v * kVec), cload(b + v * kVec)));
}

inline void k_mul_add(double* acc, const double* a, const double* b) {
  for (std::size_t v = 0; v < 128; ++v) {
    const Cx x = cload(a + v * kVec), y = cload(b + v * kVec);
    Cx s = cload(acc + v * kVec);
    s.re = vfmadd(x.re, y.re, s.re);
    s.re = vfnmadd(x.im, y.im, s.re);
    s.im = vfmadd(x.re, y.im, s.im);
    s.im = vfmadd(x.im, y.re, s.im);
    cstore(acc + v * kVec, s);
  }
}

// Complex vector v of a0 * b0 + a1 * b1 (the product of a two-row GGSW column by two digit
// polynomials).
inline Cx mul2_vector(const double* a0, const double* b0, const double* a1, const double* b1, std::size_t v) {
  const Cx x = cload(a0 + v * kVec), y = cload(b0 + v * kVec);
  const Cx u = cload(a1 + v * kVec), w = cload(b1 + v * kVec);
  Cx s;
  s.re = vfmsub(x.re, y.re, vmul(x.im, y.im));
  s.im = vfmadd(x.re, y.im, vmul(x.im, y.re));
  s.re = vfmadd(u.re, w.re, s.re);
  s.re = vfnmadd(u.im, w.im, s.re);
  s.im = vfmadd(u.re, w.im, s.im);
  s.im = vfmadd(u.im, w.re, s.im);
  return s;
}

// acc = a0 * b0 + a1 * b1.
inline void k_mul2(double* acc, const double* a0, const double* b0, const double* a1, const double* b1) {
  for (std::size_t v = 0; v < 128; ++v) cstore(acc + v * kVec, mul2_vector(a0, b0, a1, b1, v));
}

// out += inverse transform of a0 * b0 + a1 * b1, the product formed inside the transform's
// first pass (the same values as k_mul2 followed by k_backward_add, without writing the
// product out and reading it back); scratch (N doubles) is clobbered.
inline void k_backward_mul2_add(u64* out, double* scratch, const double* a0, const double* b0,
                                const double* a1, const double* b1, const KernelTables& t, Prefetch pf = {}) {
  pass_c_backward(scratch, t, [=](std::size_t v) { return mul2_vector(a0, b0, a1, b1, v); }, pf);
  for (std::size_t blk = 0; blk < 8; ++blk) pass8_backward(scratch + blk * 16 * kVec, 2, t.pass_b, pf);
  pass_a_backward(scratch, t, [out](std::size_t p, int half, V x) { add_wrap(out + 8 * p + half * kHalf, x); }, pf);
}

// Gadget digit of one level of base_log bits, exact ties rounded to even: x rounded to its top
// base_log bits, as a signed digit in (-2^(base_log-1), 2^(base_log-1)].
struct LevelDigit {
  unsigned shift;
  u64 half_minus_one;
  explicit LevelDigit(unsigned base_log) : shift(64 - base_log), half_minus_one((u64{1} << (shift - 1)) - 1) {}
  double operator()(u64 x) const {
    const u64 q = (x + half_minus_one + ((x >> shift) & 1)) >> shift;
    return static_cast<double>((static_cast<i64>((q - 1) << shift) >> shift) + 1);
  }
};

// Digits of (X^e - 1) * poly, 0 <= e < 2N.
inline void k_rotated_digits(double* out, const u64* poly, std::size_t e, unsigned base_log) {
  constexpr std::size_t n = 2 * kHalf;
  const LevelDigit digit(base_log);
  const bool negate = e >= n;
  const std::size_t s = negate ? e - n : e;
  const u64 flip = negate ? ~u64{0} : 0;  // (x ^ flip) - flip negates when flip is all ones
  // Coefficient i of X^s * poly is poly[i - s] for i >= s and -poly[i - s + n] below.
  for (std::size_t i = 0; i < s; ++i) out[i] = digit((u64{0} - ((poly[i + n - s] ^ flip) - flip)) - poly[i]);
  for (std::size_t i = s; i < n; ++i) out[i] = digit(((poly[i - s] ^ flip) - flip) - poly[i]);
}

// Digits of poly itself.
inline void k_level_digits(double* out, const u64* poly, unsigned base_log) {
  const LevelDigit digit(base_log);
  for (std::size_t i = 0; i < 2 * kHalf; ++i) out[i] = digit(poly[i]);
}

// Digits of (X^e - 1) * poly, transformed: the plain composition, for the variants without a
// fused one.
inline void k_forward_rotated_digits(double* out, const u64* poly, std::size_t e, unsigned base_log,
                                     double* scratch, const KernelTables& t, Prefetch pf = {}) {
  k_rotated_digits(scratch, poly, e, base_log);
  k_forward_f64(out, scratch, t, pf);
}

// ---------------------------------------------------------------------------------------
// Polynomials in X^box. For a(X) = e(X^box), box = N / M a power of two, e of M coefficients
// taken modulo Y^M + 1 (so X^N = Y^M = -1 is respected), the transform value a(w^(4k+1)) is
// e(z^(4k+1)), z = exp(i pi / M), and so depends only on k mod M/2: the whole Fourier
// polynomial is fixed by the M/2 values of a transform of size M. Where they sit: in the
// layout above complex value l of vector v holds k = k1 + 8 k2 + 64 k3 + 128 k4 with
// v = 16 k1 + 2 k2 + (k3 mixed with the lanes), and k mod 128 = k1 + 8 k2 + 64 ((l >> 1) & 1);
// below 128, k mod M/2 = (k1 + 8 k2) mod M/2 is the same in all lanes of vectors 2w, 2w + 1.

// Spectra of eight polynomials of Z[Y]/(Y^M + 1), M = 2h (h a power of two, 1 <= h <= 128),
// one per lane: the 8 doubles at e + t * stride hold coefficient t of each for t < count
// (count <= M), and the coefficients from count on are 0. Writes, for m < h in natural
// order, out[16 m ...] = the real parts of e(z^(4m+1)), then their imaginary parts. With
// z_j = (e_j + i e_{j+h}) z^j this is sum_j z_j exp(2 pi i jm / h), a radix-2 decimation in
// time over bit-reversed inputs.
inline void k_small_spectra(double* out, const double* e, std::size_t stride, std::size_t count, std::size_t h,
                            const KernelTables& t) {
  auto coefficient = [&](std::size_t j) { return j < count ? vload(e + j * stride) : vset1(0.0); };
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < h) ++bits;
  const std::size_t twist_step = 128 / h;
  for (std::size_t j = 0; j < h; ++j) {
    std::size_t r = 0;
    for (unsigned b = 0; b < bits; ++b) r |= ((j >> b) & 1) << (bits - 1 - b);
    const double* tw = t.small_twist + 2 * j * twist_step;
    const Cx z = cmul(Cx{coefficient(j), coefficient(j + h)}, Cx{vset1(tw[0]), vset1(tw[1])});
    cstore(out + r * kVec, z);
  }
  for (std::size_t len = 2; len <= h; len *= 2) {
    const std::size_t half = len / 2, root_step = 128 / len;
    for (std::size_t base = 0; base < h; base += len)
      for (std::size_t k = 0; k < half; ++k) {
        const double* w = t.small_roots + 2 * k * root_step;
        double* p = out + (base + k) * kVec;
        double* q = out + (base + k + half) * kVec;
        const Cx u = cload(p), x = cmul(cload(q), Cx{vset1(w[0]), vset1(w[1])});
        cstore(p, cadd(u, x));
        cstore(q, csub(u, x));
      }
  }
}

// Vectors 2w and 2w + 1 of the Fourier polynomial whose small spectrum is at sp (one lane of a
// k_small_spectra output), m = (w / 8 + 8 (w % 8)) mod h.
template <bool Full>
inline Cx small_spread(const double* sp, std::size_t m) {
  if constexpr (Full) {
    // h = 128: lanes 2, 3, 6, 7 hold value m + 64.
    return {chunk_interleave_lo(vset1(sp[16 * m]), vset1(sp[16 * (m + 64)])),
            chunk_interleave_lo(vset1(sp[16 * m + 8]), vset1(sp[16 * (m + 64) + 8]))};
  } else {
    return {vset1(sp[16 * m]), vset1(sp[16 * m + 8])};
  }
}

inline void small_fma(Cx& s, const Cx& x, const double* y_at) {
  const Cx y = cload(y_at);
  s.re = vfmadd(x.re, y.re, s.re);
  s.re = vfnmadd(x.im, y.im, s.re);
  s.im = vfmadd(x.re, y.im, s.im);
  s.im = vfmadd(x.im, y.re, s.im);
}

// acc += sum over r < rows of A_r * b_r, over `polys` Fourier polynomials (acc and every b_r
// hold them one after another, b_r = b + r * row_stride), A_r being the Fourier polynomial of
// e(X^(N/2h)) for lane r of a k_small_spectra output `spectra`. Term by term the same products,
// added in the order r = 0, 1, ..., as k_mul_add with A_r written out, row after row; acc is
// read and written once for all rows. Two polynomials per row (a GLWE dimension of 1) keep
// their four sums in registers over the rows; any other count is taken one at a time.
template <bool Full>
inline void small_mul_add_with(double* acc, const double* b, std::size_t row_stride, std::size_t rows,
                               std::size_t polys, const double* spectra, std::size_t h, Prefetch pf) {
  constexpr std::size_t n = 2 * kHalf;
  if (polys == 2) {
    for (std::size_t w = 0; w < 64; ++w) {
      pf.tick();
      pf.tick();
      const std::size_t m = (w / 8 + 8 * (w % 8)) & (h - 1);
      double* a = acc + 2 * w * kVec;
      Cx s0 = cload(a), s1 = cload(a + kVec), s2 = cload(a + n), s3 = cload(a + n + kVec);
      for (std::size_t r = 0; r < rows; ++r) {
        const Cx x = small_spread<Full>(spectra + r, m);
        const double* y = b + r * row_stride + 2 * w * kVec;
        small_fma(s0, x, y);
        small_fma(s1, x, y + kVec);
        small_fma(s2, x, y + n);
        small_fma(s3, x, y + n + kVec);
      }
      cstore(a, s0);
      cstore(a + kVec, s1);
      cstore(a + n, s2);
      cstore(a + n + kVec, s3);
    }
    return;
  }
  for (std::size_t p = 0; p < polys; ++p)
    for (std::size_t w = 0; w < 64; ++w) {
      pf.tick();
      const std::size_t m = (w / 8 + 8 * (w % 8)) & (h - 1);
      double* a = acc + p * n + 2 * w * kVec;
      Cx s0 = cload(a), s1 = cload(a + kVec);
      for (std::size_t r = 0; r < rows; ++r) {
        const Cx x = small_spread<Full>(spectra + r, m);
        const double* y = b + r * row_stride + p * n + 2 * w * kVec;
        small_fma(s0, x, y);
        small_fma(s1, x, y + kVec);
      }
      cstore(a, s0);
      cstore(a + kVec, s1);
    }
}

// Also brings [prefetch, prefetch + bytes) into the level-2 cache on the way.
inline void k_small_mul_add(double* acc, const double* b, std::size_t row_stride, std::size_t rows,
                            std::size_t polys, const double* spectra, std::size_t h, const void* prefetch,
                            std::size_t bytes) {
  const Prefetch pf(prefetch, bytes, 64 * (polys ? polys : 1));
  if (h == 128)
    small_mul_add_with<true>(acc, b, row_stride, rows, polys, spectra, h, pf);
  else
    small_mul_add_with<false>(acc, b, row_stride, rows, polys, spectra, h, pf);
}

// out[i] = the one-level digit of in[i] (LevelDigit), i < n.
inline void k_level_digits_n(double* out, const u64* in, std::size_t n, unsigned base_log) {
  const LevelDigit digit(base_log);
  for (std::size_t i = 0; i < n; ++i) out[i] = digit(in[i]);
}
