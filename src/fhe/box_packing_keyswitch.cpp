#include "fhe/box_packing_keyswitch.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/decomposition.h"
#include "fhe/parallel_tasks.h"

namespace fhe {

namespace {

// Key rows are summed in the Fourier domain in fixed chunks of this many input coefficients
// and each chunk is rounded back to integers before the chunks are added modulo 2^64: the
// floating-point sums, hence the result, do not depend on how chunks are spread over tasks.
constexpr std::size_t kChunkCoefficients = 128;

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

void box_packing_keyswitch_fourier(const FourierPackingKeyswitchKey& key, const u64* inputs, std::size_t count,
                                   std::size_t box, GlweCiphertext& out, std::size_t task_count) {
  const std::size_t n = key.polynomial_size, k1 = key.glwe_size, L = key.level_count;
  const std::size_t n_in = key.input_lwe_dimension, size = n_in + 1;
  if (n != kFftPolynomialSize || L == 0 || L > 16)
    throw std::invalid_argument("box_packing_keyswitch_fourier: polynomial size " + std::to_string(n) +
                                ", level count " + std::to_string(L));
  out = glwe_zero(k1, n);
  out.modulus = key.modulus;
  if (count == 0 || box % (2 * n) == 0) return;

  // Input t starts at X^(t*box): position and sign of that monomial.
  std::vector<std::size_t> start(count);
  std::vector<char> minus(count);
  for (std::size_t t = 0; t < count; ++t) {
    const std::size_t s = mul_mod(t, box, 2 * n);
    start[t] = s < n ? s : s - n;
    minus[t] = s >= n;
  }
  // Body: (sum_t b_t X^(t*box)) * (1 + ... + X^(box-1)).
  {
    std::vector<u64> e(n, 0);
    for (std::size_t t = 0; t < count; ++t) {
      const u64 b = inputs[t * size + n_in];
      e[start[t]] += minus[t] ? u64{0} - b : b;
    }
    add_box_product(out.body(), e.data(), n, box, 0);
  }

  // Mask part: -sum_r D_r * K_r, D_r = (sum_t d_{t,r} X^(t*box)) * (1 + ... + X^(box-1)).
  // When the boxes neither overlap nor pass N, D_r is just the digits repeated box times.
  const bool plain_boxes = box <= n && count <= n / box;
  const std::size_t chunks = (n_in + kChunkCoefficients - 1) / kChunkCoefficients;
  const std::size_t tasks = std::max<std::size_t>(1, std::min(task_count, chunks));
  std::vector<std::vector<u64>> sums(tasks);
  auto run = [&](std::size_t g) {
    std::vector<u64>& sum = sums[g];
    sum.assign(k1 * n, 0);
    FourierBuffer acc = make_fourier_buffer(k1 * n), spectrum = make_fourier_buffer(n);
    std::vector<u64> e(n), d(n), window(n);
    // The digits of the chunk's coefficients, by coefficient, then input, then level: each
    // input's words are read once, in order.
    std::vector<i64> chunk_digits(kChunkCoefficients * count * L);
    for (std::size_t c = g * chunks / tasks; c < (g + 1) * chunks / tasks; ++c) {
      std::fill(acc.get(), acc.get() + k1 * n, 0.0);
      const std::size_t j0 = c * kChunkCoefficients, j_end = std::min(n_in, j0 + kChunkCoefficients);
      for (std::size_t t = 0; t < count; ++t)
        for (std::size_t j = j0; j < j_end; ++j)
          decompose(inputs[t * size + j], {key.base_log, L}, &chunk_digits[((j - j0) * count + t) * L]);
      for (std::size_t j = j0; j < j_end; ++j) {
        const i64* digits = &chunk_digits[(j - j0) * count * L];
        for (std::size_t b = 0; b < L; ++b) {
          bool any = false;
          for (std::size_t t = 0; t < count && !any; ++t) any = digits[t * L + b] != 0;
          if (!any) continue;
          if (plain_boxes) {
            i64* dd = reinterpret_cast<i64*>(d.data());
            for (std::size_t t = 0; t < count; ++t) std::fill_n(dd + t * box, box, digits[t * L + b]);
            std::fill(dd + count * box, dd + n, 0);
          } else {
            std::fill(e.begin(), e.end(), 0);
            for (std::size_t t = 0; t < count; ++t) {
              const u64 v = static_cast<u64>(digits[t * L + b]);
              e[start[t]] += minus[t] ? u64{0} - v : v;
            }
            std::fill(d.begin(), d.end(), 0);
            add_box_product_with(d.data(), e.data(), n, box, 0, window.data());
          }
          // The coefficients are small signed integers (a few inputs' digits at most), exact
          // in two's complement.
          fft_forward_int(spectrum.get(), reinterpret_cast<const i64*>(d.data()));
          const double* row = key.row(j * L + b);
          for (std::size_t o = 0; o < k1; ++o) fourier_mul_add(acc.get() + o * n, spectrum.get(), row + o * n);
        }
      }
      for (std::size_t o = 0; o < k1; ++o) fft_backward_add_torus(sum.data() + o * n, acc.get() + o * n);
    }
  };
  parallel_tasks(tasks, run);
  for (const std::vector<u64>& s : sums)
    for (std::size_t i = 0; i < k1 * n; ++i) out.data[i] -= s[i];
}

}  // namespace fhe
