#include "fhe/box_packing_keyswitch.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/decomposition.h"
#include "fhe/fft_backend.h"
#include "fhe/parallel_tasks.h"

namespace fhe {

namespace {

// Key rows are summed in the Fourier domain in fixed chunks of this many input coefficients
// and each chunk is rounded back to integers before the chunks are added modulo 2^64: the
// floating-point sums, hence the result, do not depend on how chunks are spread over tasks.
constexpr std::size_t kChunkCoefficients = 128;
static_assert(kChunkCoefficients % 8 == 0, "rows are taken eight at a time");
static_assert(kFftPolynomialSize % kChunkCoefficients == 0, "a chunk lies inside one mask polynomial");

// Smallest box whose digit polynomials are transformed at the reduced size: from 8 on the
// values of one transform are the same in all lanes of two neighbouring vectors.
constexpr std::size_t kSmallTransformMinBox = 8;

// w[p] = sum_{i < width} h[p - i], h the negacyclic extension of g (h[q] = -g[q + n] for
// q < 0); 0 < width <= n. Wrapping arithmetic, so exact.
void window_sum(u64* w, const u64* g, std::size_t n, std::size_t width) {
  u64 run = 0;
  for (std::size_t j = 1; j < width; ++j) run -= g[n - j];
  for (std::size_t p = 0; p < n; ++p) {
    run += g[p];
    w[p] = run;
    // Leave h[p - width + 1].
    if (p + 1 >= width)
      run -= g[p + 1 - width];
    else
      run += g[n + p + 1 - width];
  }
}

// out += sign(p + shift) * w[p] at (p + shift) reduced negacyclically; shift < 2n.
void add_shifted(u64* out, const u64* w, std::size_t n, std::size_t shift, bool negate) {
  for (std::size_t p = 0; p < n; ++p) {
    std::size_t q = p + shift;
    bool minus = negate;
    if (q >= 2 * n) q -= 2 * n;
    if (q >= n) {
      q -= n;
      minus = !minus;
    }
    out[q] += minus ? u64{0} - w[p] : w[p];
  }
}

std::size_t mul_mod(std::size_t a, std::size_t b, std::size_t m) {
  return static_cast<std::size_t>((static_cast<u128>(a % m) * (b % m)) % m);
}

// add_box_product with a scratch of n words.
void add_box_product_with(u64* out, const u64* g, std::size_t n, std::size_t box, std::size_t shift, u64* w) {
  if (n == 0) return;
  // X^n = -1, so a whole period of 2n terms of the box polynomial cancels, and
  // 1 + ... + X^(n + r - 1) = (1 + ... + X^(n-1)) - (1 + ... + X^(r-1)).
  const std::size_t b = box % (2 * n);
  const std::size_t s = shift % (2 * n);
  if (b == 0) return;
  if (b <= n) {
    window_sum(w, g, n, b);
    add_shifted(out, w, n, s, false);
    return;
  }
  window_sum(w, g, n, n);
  add_shifted(out, w, n, s, false);
  window_sum(w, g, n, b - n);
  add_shifted(out, w, n, s, true);
}

}  // namespace

void add_box_product(u64* out, const u64* g, std::size_t n, std::size_t box, std::size_t shift) {
  std::vector<u64> w(n);
  add_box_product_with(out, g, n, box, shift, w.data());
}

FourierPackingKeyswitchKey convert_packing_key_to_fourier(const LwePackingKeyswitchKey& key, std::size_t task_count) {
  if (key.output_polynomial_size != kFftPolynomialSize)
    throw std::invalid_argument("convert_packing_key_to_fourier: polynomial size " +
                                std::to_string(key.output_polynomial_size) + ", the transform's is " +
                                std::to_string(kFftPolynomialSize));
  FourierPackingKeyswitchKey f;
  f.input_lwe_dimension = key.input_lwe_dimension();
  f.base_log = key.base_log;
  f.level_count = key.level_count;
  f.glwe_size = key.output_glwe_size;
  f.polynomial_size = key.output_polynomial_size;
  f.modulus = key.modulus;
  const std::size_t polys = f.rows() * f.glwe_size, n = f.polynomial_size;
  f.data = make_fourier_buffer(polys * n);
  const std::size_t tasks = std::max<std::size_t>(1, std::min(task_count, polys));
  parallel_tasks(tasks, [&](std::size_t g) {
    for (std::size_t p = g * polys / tasks; p < (g + 1) * polys / tasks; ++p)
      fft_forward_torus(f.data.get() + p * n, key.data.data() + p * n);
  });
  return f;
}

void box_packing_keyswitch(const LwePackingKeyswitchKey& key, const u64* inputs, std::size_t count,
                           std::size_t box, GlweCiphertext& out, std::size_t task_count) {
  const std::size_t n = key.output_polynomial_size, k1 = key.output_glwe_size;
  const std::size_t size = key.input_lwe_dimension() + 1;
  const std::size_t tasks = std::max<std::size_t>(1, std::min(task_count, count));
  std::vector<GlweCiphertext> sums(tasks, glwe_zero(k1, n));
  auto run = [&](std::size_t g) {
    GlweCiphertext one;
    for (std::size_t t = g * count / tasks; t < (g + 1) * count / tasks; ++t) {
      packing_keyswitch(key, inputs + t * size, one);
      const std::size_t shift = mul_mod(t, box, 2 * n);
      for (std::size_t p = 0; p < k1; ++p) add_box_product(sums[g].poly(p), one.poly(p), n, box, shift);
    }
  };
  parallel_tasks(tasks, run);
  out = glwe_zero(k1, n);
  out.modulus = key.modulus;
  for (const GlweCiphertext& s : sums) glwe_add_assign(out, s);
}

namespace {

// The digits of count words at L levels as doubles: level b of word u at out[b * level_stride
// + u]. The Fourier form's one rounding rule: to the nearest multiple of 2^(64 - base_log*L),
// exact ties to even, at every level count and for both kinds of input (the one-level digits
// come from the transform's vectorised rounding, which rounds so). Its words differ from the
// per-input form's anyway; only their phase is relied on.
void ties_even_digits(const u64* words, std::size_t count, DecompositionParams p, double* out,
                      std::size_t level_stride, const fft_detail::Backend& fft) {
  if (p.level_count == 1) {
    fft.level_digits_n(out, words, count, static_cast<unsigned>(p.base_log));
    return;
  }
  const std::size_t e = p.base_log * p.level_count;
  i64 digits[kMaxLevels];
  for (std::size_t u = 0; u < count; ++u) {
    decompose_rounded(decomposition_round_ties_even(words[u], e), p.base_log, p.level_count, digits);
    for (std::size_t b = 0; b < p.level_count; ++b) out[b * level_stride + u] = static_cast<double>(digits[b]);
  }
}

// One packing of a batch, with what is fixed before the pass over the key.
struct Plan {
  const u64* inputs = nullptr;
  std::size_t count = 0;
  std::size_t box = 0;
  GlweCiphertext* out = nullptr;
  // h > 0: box = N / 2h is a power of two from 8 to N/2, and the digits of one key row form
  // the polynomial B(X) e(X^box), e of 2h coefficients in Y = X^box, whose transform costs a
  // transform of size 2h (k_small_spectra). Input t then sits at Y^pos[t], negated if
  // minus[t]. h = 0: any box; input t starts at X^pos[t] and every row's B(X) E(X) is
  // transformed at full size.
  std::size_t h = 0;
  std::vector<std::size_t> pos;
  std::vector<char> minus;
  bool in_order = false;     // h > 0 and count <= 2h: pos[t] = t, never negated
  bool plain_boxes = false;  // h = 0 and the boxes neither overlap nor pass N
  bool empty = false;        // no input or a box of a multiple of 2N: the output is zero
  // Extracted inputs: source, degrees, negated count, and the digits of the source's mask
  // words laid out so that those of one input's consecutive words are consecutive:
  // wrapped[((sign * L + b) * polys + i) * 2N + u] is the level-b digit of mask polynomial
  // i's coefficient N - 1 - u (u < N) or minus coefficient 2N - 1 - u (u >= N), negated
  // first when sign = 1. Input t's word i*N + j then has its digit at u = j - d_t + N - 1.
  const GlweCiphertext* source = nullptr;
  const std::size_t* degrees = nullptr;
  std::size_t negated_count = 0;
  std::size_t polys = 0;  // mask polynomials of the source
  std::vector<double> wrapped;
};

// One input's mask and body words: from the list, or through an extraction.
u64 input_body(const Plan& p, std::size_t t, std::size_t size) {
  if (!p.source) return p.inputs[t * size + size - 1];
  const u64 b = p.source->body()[p.degrees[t]];
  return t < p.negated_count ? u64{0} - b : b;
}

Plan make_plan(const BoxPacking& job, std::size_t n) {
  Plan p;
  p.inputs = job.inputs;
  p.source = job.extracted_from;
  p.degrees = job.degrees;
  p.negated_count = job.negated_count;
  p.count = job.count;
  p.box = job.box;
  p.out = job.out;
  p.empty = job.count == 0 || job.box % (2 * n) == 0;
  if (p.empty) return p;
  const bool power_of_two = (job.box & (job.box - 1)) == 0;
  if (power_of_two && job.box >= kSmallTransformMinBox && job.box <= n / 2) p.h = n / (2 * job.box);
  p.pos.resize(job.count);
  p.minus.resize(job.count);
  for (std::size_t t = 0; t < job.count; ++t) {
    if (p.h > 0) {
      const std::size_t m = 2 * p.h, q = t % (2 * m);
      p.pos[t] = q < m ? q : q - m;
      p.minus[t] = q >= m;
    } else {
      const std::size_t s = mul_mod(t, job.box, 2 * n);
      p.pos[t] = s < n ? s : s - n;
      p.minus[t] = s >= n;
    }
  }
  p.in_order = p.h > 0 && job.count <= 2 * p.h;
  p.plain_boxes = p.h == 0 && job.box <= n && job.count <= n / job.box;
  return p;
}

// The digit tables of an extracted packing (Plan::wrapped), the digits being those the
// formed words would get.
void make_wrapped_digits(Plan& p, const FourierPackingKeyswitchKey& key, const fft_detail::Backend& fft) {
  const GlweCiphertext& c = *p.source;
  const std::size_t n = c.polynomial_size, polys = c.glwe_size() - 1, L = key.level_count;
  if (n != key.polynomial_size || polys * n != key.input_lwe_dimension)
    throw std::invalid_argument("box_packing_keyswitch_fourier: extractions of " + std::to_string(polys) + " x " +
                                std::to_string(n) + " mask words, the key takes " +
                                std::to_string(key.input_lwe_dimension) + " from polynomials of " +
                                std::to_string(key.polynomial_size));
  for (std::size_t t = 0; t < p.count; ++t)
    if (p.degrees[t] >= n)
      throw std::invalid_argument("box_packing_keyswitch_fourier: degree " + std::to_string(p.degrees[t]) +
                                  " >= " + std::to_string(n));
  p.polys = polys;
  p.wrapped.assign(2 * L * polys * 2 * n, 0.0);
  std::vector<u64> words(2 * n);
  for (std::size_t sign = 0; sign < 2; ++sign)
    for (std::size_t i = 0; i < polys; ++i) {
      const u64* a = c.poly(i);
      const u64 flip = sign ? ~u64{0} : 0;  // (x ^ flip) - flip negates when flip is all ones
      for (std::size_t u = 0; u < n; ++u) {
        words[u] = (a[n - 1 - u] ^ flip) - flip;
        words[n + u] = u64{0} - ((a[n - 1 - u] ^ flip) - flip);
      }
      ties_even_digits(words.data(), 2 * n, {key.base_log, L}, &p.wrapped[(sign * L * polys + i) * 2 * n],
                       polys * 2 * n, fft);
    }
}

// What every step of one pass over the key reads: the key, the transform, the packings and
// which of them need the key (`live`: the others are empty).
struct Pass {
  const FourierPackingKeyswitchKey& key;
  const fft_detail::Backend& fft;
  const std::vector<Plan>& plans;
  std::vector<std::size_t> live;
  std::size_t n, k1, L, n_in, size;  // polynomial size, GLWE size, levels, input dimension, words per input
};

// Work space of one task for one packing.
struct Scratch {
  FourierBuffer acc, spectrum, e, small;  // small: the reduced-size spectra of eight rows
  std::vector<double> digits;  // [level][input][coefficient of the chunk]
  std::vector<u64> sum;        // the task's rounded chunk sums
  std::vector<u64> d, window, e_int;
};

Scratch make_scratch(const Pass& pass, const Plan& p) {
  Scratch w;
  w.acc = make_fourier_buffer(pass.k1 * pass.n);
  w.sum.assign(pass.k1 * pass.n, 0);
  w.digits.assign(pass.L * p.count * kChunkCoefficients, 0.0);
  if (p.h > 0) {
    if (!p.in_order) w.e = make_fourier_buffer(2 * p.h * 8);
    w.small = make_fourier_buffer(p.h * 16);
  } else {
    w.spectrum = make_fourier_buffer(pass.n);
    w.d.resize(pass.n);
    w.window.resize(pass.n);
    w.e_int.resize(pass.n);
  }
  return w;
}

// The digits of the chunk's coefficients j0 .. j0 + width - 1 of every input of p, each
// input's words read once and in order.
void chunk_digits(const Pass& pass, const Plan& p, Scratch& w, std::size_t j0, std::size_t width) {
  const std::size_t L = pass.L, n = pass.n;
  if (p.source) {
    // A chunk lies inside one mask polynomial (N is a multiple of the chunk size).
    const std::size_t i_poly = j0 / n, jj = j0 % n;
    for (std::size_t b = 0; b < L; ++b)
      for (std::size_t t = 0; t < p.count; ++t) {
        const std::size_t sign = t < p.negated_count;
        const double* from = &p.wrapped[((sign * L + b) * p.polys + i_poly) * 2 * n] + jj + n - 1 - p.degrees[t];
        std::copy_n(from, width, &w.digits[(b * p.count + t) * kChunkCoefficients]);
      }
    return;
  }
  for (std::size_t t = 0; t < p.count; ++t)
    ties_even_digits(p.inputs + t * pass.size + j0, width, {pass.key.base_log, L}, &w.digits[t * kChunkCoefficients],
                     p.count * kChunkCoefficients, pass.fft);
}

// The reduced-size spectra of the level-b digit polynomials of the eight rows from chunk
// coefficient j8 on (lanes of them), for a packing with h > 0.
void reduced_spectra(const Pass& pass, const Plan& p, Scratch& w, std::size_t b, std::size_t j8, std::size_t lanes) {
  const double* digits = &w.digits[b * p.count * kChunkCoefficients + j8];
  if (p.in_order) {
    // Input t is coefficient t: the digits are read where they are.
    pass.fft.small_spectra(w.small.get(), digits, kChunkCoefficients, p.count, p.h);
    return;
  }
  double* e = w.e.get();
  std::fill(e, e + 2 * p.h * 8, 0.0);
  for (std::size_t t = 0; t < p.count; ++t) {
    const double* dg = digits + t * kChunkCoefficients;
    double* to = e + p.pos[t] * 8;
    if (p.minus[t])
      for (std::size_t l = 0; l < lanes; ++l) to[l] -= dg[l];
    else
      for (std::size_t l = 0; l < lanes; ++l) to[l] += dg[l];
  }
  pass.fft.small_spectra(w.small.get(), e, 8, 2 * p.h, p.h);
}

// Adds the level-b rows of key coefficients j .. j + lanes - 1 times their reduced spectra
// to every packing with h > 0. The first product brings the next group's rows towards the
// cache; the others find this group's there.
void add_reduced_rows(const Pass& pass, std::vector<Scratch>& mine, std::size_t j, std::size_t b, std::size_t lanes) {
  const double* rows = pass.key.row(j * pass.L + b);
  const std::size_t row_stride = pass.L * pass.k1 * pass.n;
  const std::size_t next_j = j + 8;
  const double* next = pass.L == 1 && next_j < pass.n_in ? pass.key.row(next_j) : nullptr;
  const std::size_t next_bytes =
      next ? std::min<std::size_t>(8, pass.n_in - next_j) * pass.k1 * pass.n * sizeof(double) : 0;
  bool prefetched = false;
  for (std::size_t i = 0; i < pass.live.size(); ++i) {
    const Plan& p = pass.plans[pass.live[i]];
    if (p.h == 0) continue;
    pass.fft.small_mul_add(mine[i].acc.get(), rows, row_stride, lanes, pass.k1, mine[i].small.get(), p.h,
                           prefetched ? nullptr : next, prefetched ? 0 : next_bytes);
    prefetched = true;
  }
}

// Adds one key row (level b of chunk coefficient jc) times the full transform of its digit
// polynomial D = B(X) * sum_t d_t X^(t*box) to a packing with h = 0; rows of zero digits add
// nothing.
void add_full_size_row(const Pass& pass, const Plan& p, Scratch& w, const double* row, std::size_t b, std::size_t jc) {
  const std::size_t n = pass.n;
  const double* dg = &w.digits[b * p.count * kChunkCoefficients + jc];
  bool any = false;
  for (std::size_t t = 0; t < p.count && !any; ++t) any = dg[t * kChunkCoefficients] != 0;
  if (!any) return;
  i64* dd = reinterpret_cast<i64*>(w.d.data());
  if (p.plain_boxes) {
    for (std::size_t t = 0; t < p.count; ++t) std::fill_n(dd + t * p.box, p.box, static_cast<i64>(dg[t * kChunkCoefficients]));
    std::fill(dd + p.count * p.box, dd + n, 0);
  } else {
    std::fill(w.e_int.begin(), w.e_int.end(), 0);
    for (std::size_t t = 0; t < p.count; ++t) {
      const u64 v = static_cast<u64>(static_cast<i64>(dg[t * kChunkCoefficients]));
      w.e_int[p.pos[t]] += p.minus[t] ? u64{0} - v : v;
    }
    std::fill(w.d.begin(), w.d.end(), 0);
    add_box_product_with(w.d.data(), w.e_int.data(), n, p.box, 0, w.window.data());
  }
  // The coefficients are small signed integers (a few inputs' digits at most), exact in
  // two's complement.
  pass.fft.forward_i64(w.spectrum.get(), dd);
  for (std::size_t o = 0; o < pass.k1; ++o) pass.fft.mul_add(w.acc.get() + o * n, w.spectrum.get(), row + o * n);
}

// One chunk of key rows for every live packing: digits, the rows in key order (coefficient
// j, then level b; each row read once for the batch), and the chunk's sum rounded back to
// integers into the task's sums.
void pass_chunk(const Pass& pass, std::vector<Scratch>& mine, std::size_t c) {
  const std::size_t j0 = c * kChunkCoefficients, width = std::min(pass.n_in, j0 + kChunkCoefficients) - j0;
  for (std::size_t i = 0; i < pass.live.size(); ++i) {
    std::fill(mine[i].acc.get(), mine[i].acc.get() + pass.k1 * pass.n, 0.0);
    chunk_digits(pass, pass.plans[pass.live[i]], mine[i], j0, width);
  }
  for (std::size_t j8 = 0; j8 < width; j8 += 8) {
    const std::size_t lanes = std::min<std::size_t>(8, width - j8);
    for (std::size_t b = 0; b < pass.L; ++b) {
      for (std::size_t i = 0; i < pass.live.size(); ++i) {
        const Plan& p = pass.plans[pass.live[i]];
        if (p.h > 0) reduced_spectra(pass, p, mine[i], b, j8, lanes);
      }
      add_reduced_rows(pass, mine, j0 + j8, b, lanes);
      for (std::size_t l = 0; l < lanes; ++l) {
        const double* row = pass.key.row((j0 + j8 + l) * pass.L + b);
        for (std::size_t i = 0; i < pass.live.size(); ++i) {
          const Plan& p = pass.plans[pass.live[i]];
          if (p.h == 0) add_full_size_row(pass, p, mine[i], row, b, j8 + l);
        }
      }
    }
  }
  for (Scratch& w : mine)
    for (std::size_t o = 0; o < pass.k1; ++o) pass.fft.backward_add(w.sum.data() + o * pass.n, w.acc.get() + o * pass.n);
}

// Writes packing `slot` of the live ones (plan p) into its output: the body (sum_t b_t
// X^(t*box)) * (1 + ... + X^(box-1)), minus the tasks' sums over the key rows, times B(X)
// where the rows left it out.
void finish_packing(const Pass& pass, const Plan& p, const std::vector<std::vector<Scratch>>& scratch,
                    std::size_t slot) {
  const std::size_t n = pass.n, k1 = pass.k1;
  GlweCiphertext& out = *p.out;
  out = glwe_zero(k1, n);
  out.modulus = pass.key.modulus;
  if (p.empty) return;
  std::vector<u64> e(n, 0);
  for (std::size_t t = 0; t < p.count; ++t) {
    const u64 b = input_body(p, t, pass.size);
    const std::size_t s = mul_mod(t, p.box, 2 * n);
    e[s < n ? s : s - n] += s >= n ? u64{0} - b : b;
  }
  add_box_product(out.body(), e.data(), n, p.box, 0);
  std::vector<u64> total(k1 * n, 0);
  for (const std::vector<Scratch>& task : scratch)
    for (std::size_t q = 0; q < k1 * n; ++q) total[q] += task[slot].sum[q];
  if (p.h > 0) {
    for (u64& x : total) x = u64{0} - x;
    for (std::size_t o = 0; o < k1; ++o) add_box_product(out.poly(o), total.data() + o * n, n, p.box, 0);
  } else {
    for (std::size_t q = 0; q < k1 * n; ++q) out.data[q] -= total[q];
  }
}

}  // namespace

void box_packing_keyswitch_fourier(const FourierPackingKeyswitchKey& key, const u64* inputs, std::size_t count,
                                   std::size_t box, GlweCiphertext& out, std::size_t task_count) {
  box_packing_keyswitch_fourier_batch(key, {BoxPacking{inputs, count, box, &out}}, task_count);
}

void box_packing_keyswitch_fourier_batch(const FourierPackingKeyswitchKey& key, const std::vector<BoxPacking>& jobs,
                                         std::size_t task_count) {
  const std::size_t n = key.polynomial_size, L = key.level_count;
  if (n != kFftPolynomialSize || L == 0 || L > kMaxLevels)
    throw std::invalid_argument("box_packing_keyswitch_fourier: polynomial size " + std::to_string(n) +
                                ", level count " + std::to_string(L));
  const fft_detail::Backend& fft = fft_detail::active_backend();
  std::vector<Plan> plans;
  plans.reserve(jobs.size());
  for (const BoxPacking& job : jobs) {
    plans.push_back(make_plan(job, n));
    if (plans.back().source && !plans.back().empty) make_wrapped_digits(plans.back(), key, fft);
  }
  Pass pass{key, fft, plans, {}, n, key.glwe_size, L, key.input_lwe_dimension, key.input_lwe_dimension + 1};
  std::vector<std::size_t> slot(plans.size(), 0);  // a live packing's place in `live`
  for (std::size_t i = 0; i < plans.size(); ++i)
    if (!plans[i].empty) {
      slot[i] = pass.live.size();
      pass.live.push_back(i);
    }

  const std::size_t chunks = (pass.n_in + kChunkCoefficients - 1) / kChunkCoefficients;
  const std::size_t tasks = std::max<std::size_t>(1, std::min(task_count, chunks));
  std::vector<std::vector<Scratch>> scratch(tasks);  // [task][live packing]
  parallel_tasks(tasks, [&](std::size_t g) {
    for (std::size_t i : pass.live) scratch[g].push_back(make_scratch(pass, plans[i]));
    for (std::size_t c = g * chunks / tasks; c < (g + 1) * chunks / tasks; ++c) pass_chunk(pass, scratch[g], c);
  });
  for (std::size_t i = 0; i < plans.size(); ++i) finish_packing(pass, plans[i], scratch, slot[i]);
}

}  // namespace fhe
