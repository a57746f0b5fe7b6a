#include "fhe/ring2ring_keyswitch.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "fhe/decomposition.h"
#include "fhe/huge_pages.h"
#include "fhe/polynomial.h"

namespace fhe {

namespace {

std::string sz(std::size_t v) { return std::to_string(v); }

// Offset of a box's centre: ceil(b / 2) - 1, the halving done in double precision.
std::int64_t centre(std::size_t box) { return static_cast<std::int64_t>(std::ceil(static_cast<double>(box) * 0.5)) - 1; }

// (-1)^floor(pos / n) * sk[pos mod n], floor and mod in the mathematical sense.
i64 signed_key(const LweSecretKey& sk, std::int64_t pos) {
  const auto n = static_cast<std::int64_t>(sk.dimension());
  std::int64_t q = pos / n, r = pos % n;
  if (r < 0) {
    r += n;
    --q;
  }
  const i64 s = static_cast<i64>(sk.data[static_cast<std::size_t>(r)]);
  return (q % 2 == 0) ? s : -s;
}

// log2 of a power-of-two modulus (64 for the native one); throws for any other modulus.
unsigned modulus_bits(const CiphertextModulus& m) {
  if (m.is_native()) return 64;
  if ((m.value & (m.value - 1)) != 0 || m.value > (static_cast<u128>(1) << 64))
    throw std::invalid_argument("generate_ring2ring_key: the ciphertext modulus is neither native nor a power of two");
  unsigned bits = 0;
  while ((static_cast<u128>(1) << bits) < m.value) ++bits;
  return bits;
}

}  // namespace

std::vector<std::int64_t> box_resize_sources(const BoxResize& m, std::size_t n) {
  std::vector<std::int64_t> src(n, kNoSource);
  const auto N = static_cast<std::int64_t>(n);
  const std::int64_t c = centre(m.in_box);
  const auto in_box = static_cast<std::int64_t>(m.in_box), out_box = static_cast<std::int64_t>(m.out_box);
  auto place = [&](std::int64_t first_out, std::int64_t source) {
    if (m.out_box == 0) return;
    if (first_out < 0 || first_out + out_box > N)
      throw std::invalid_argument("ring2ring: output box at " + std::to_string(first_out) + " leaves the " + sz(n) +
                                  " coefficients");
    if (source < 0 || source >= N)
      throw std::invalid_argument("ring2ring: input coefficient " + std::to_string(source) + " outside 0.." +
                                  std::to_string(N - 1));
    std::fill_n(src.begin() + first_out, m.out_box, source);
  };
  for (std::size_t t = 0; t < m.positive; ++t) {
    const auto ti = static_cast<std::int64_t>(t);
    place(ti * out_box, ti * in_box + c);
  }
  const auto neg = static_cast<std::int64_t>(m.negative);
  for (std::int64_t v = 0; v < neg; ++v) place(N + (v - neg) * out_box, N + (v - neg) * in_box + c);
  return src;
}

Ring2RingKey generate_ring2ring_key(const LweSecretKey& sk, const GlweSecretKey& glwe_key, std::size_t base_log,
                                    std::size_t level_count, const NoiseDistribution& noise,
                                    CiphertextModulus modulus, EncryptionRandomGenerator& g,
                                    const BoxResize& resize, std::size_t task_count) {
  const std::size_t n_g = glwe_key.polynomial_size;
  if (n_g == 0 || glwe_key.data.size() % n_g != 0)
    throw std::invalid_argument("generate_ring2ring_key: GLWE secret key of " + sz(glwe_key.data.size()) +
                                " coefficients and polynomial size " + sz(n_g));
  if (level_count == 0 || base_log == 0 || base_log * level_count > 63)
    throw std::invalid_argument("generate_ring2ring_key: decomposition base log " + sz(base_log) + ", level count " +
                                sz(level_count));
  Ring2RingKey key;
  key.base_log = base_log;
  key.level_count = level_count;
  key.output_glwe_size = glwe_key.glwe_dimension() + 1;
  key.output_polynomial_size = n_g;
  key.modulus = modulus;
  const std::size_t words = key.ciphertext_words(), k = key.output_glwe_size - 1;
  const std::size_t total = sk.dimension() * level_count * words;
  reserve_huge_pages(key.data, total);
  key.data.resize(total);

  if (key.input_lwe_dimension() != sk.dimension())
    throw std::invalid_argument(
        "The destination LwePackingKeyswitchKey input LweDimension is not equal to the input LweSecretKey "
        "LweDimension. Destination: " + sz(key.input_lwe_dimension()) + ", input: " + sz(sk.dimension()));
  if (key.output_glwe_size - 1 != glwe_key.glwe_dimension())
    throw std::invalid_argument(
        "The destination LwePackingKeyswitchKey output LweDimension is not equal to the output GlweSecretKey "
        "GlweDimension. Destination: " + sz(key.output_glwe_size - 1) + ", output: " + sz(glwe_key.glwe_dimension()));
  if (key.output_polynomial_size != n_g)
    throw std::invalid_argument(
        "The destination LwePackingKeyswitchKey output PolynomialSize is not equal to the output GlweSecretKey "
        "PolynomialSize. Destination: " + sz(key.output_polynomial_size) + ", output: " + sz(n_g));
  const unsigned q_bits = modulus_bits(modulus);

  const std::vector<std::int64_t> src = box_resize_sources(resize, n_g);
  // Blocks are encrypted in chunks: the chunk's masks and noise are drawn in the order of
  // one encryption after another, then the products with the key run in parallel.
  constexpr std::size_t kChunkBlocks = 32;
  const std::size_t n = sk.dimension();
  const std::size_t tasks = std::max<std::size_t>(1, task_count);
  for (std::size_t j0 = 0; j0 < n; j0 += kChunkBlocks) {
    const std::size_t j1 = std::min(n, j0 + kChunkBlocks);
    for (std::size_t c = j0 * level_count; c < j1 * level_count; ++c) {
      u64* ct = key.data.data() + c * words;
      fill_uniform(g, ct, k * n_g);
      fill_noise(g, noise, ct + k * n_g, n_g);
    }
    const std::size_t count = (j1 - j0) * level_count;
    auto encrypt = [&](std::size_t first, std::size_t last) {
      std::vector<u64> plain(n_g);
      for (std::size_t c = first; c < last; ++c) {
        const std::size_t j = j0 + c / level_count, b = c % level_count;
        // Storage block b holds level L - b.
        const unsigned shift = static_cast<unsigned>((64 - (base_log * (level_count - b)) % 64) % 64);
        u64 scale = u64{1} << shift;
        if (q_bits < 64) scale >>= (64 - q_bits);
        for (std::size_t p = 0; p < n_g; ++p)
          plain[p] = src[p] == kNoSource
                         ? 0
                         : static_cast<u64>(signed_key(sk, src[p] + static_cast<std::int64_t>(j))) * scale;
        u64* ct = key.data.data() + (j0 * level_count + c) * words;
        u64* body = ct + k * n_g;
        for (std::size_t p = 0; p < n_g; ++p) body[p] += plain[p];
        for (std::size_t i = 0; i < k; ++i) poly_add_mul_binary(body, ct + i * n_g, glwe_key.data.data() + i * n_g, n_g);
      }
    };
    const std::size_t t = std::min(tasks, count);
    tbb::parallel_for(std::size_t{0}, t, [&](std::size_t g_) { encrypt(g_ * count / t, (g_ + 1) * count / t); });
  }
  return key;
}

GlweCiphertext ring2ring_keyswitch(const Ring2RingKey& key, const BoxResize& resize, const GlweCiphertext& in,
                                   std::size_t task_count) {
  const std::size_t n = in.polynomial_size, L = key.level_count;
  if (n == 0 || in.glwe_size() != 2 || key.output_glwe_size != 2 || key.output_polynomial_size != n ||
      key.input_lwe_dimension() != n || in.data.size() != 2 * n)
    throw std::invalid_argument("ring2ring_keyswitch: a GLWE ciphertext of size " + sz(in.glwe_size()) +
                                " and polynomial size " + sz(n) + " does not fit a key of input dimension " +
                                sz(key.input_lwe_dimension()) + ", output GLWE size " + sz(key.output_glwe_size) +
                                " and polynomial size " + sz(key.output_polynomial_size));
  if (L == 0 || L > 16 || key.base_log == 0 || key.base_log * L > 63)
    throw std::invalid_argument("ring2ring_keyswitch: decomposition base log " + sz(key.base_log) +
                                ", level count " + sz(L));
  const std::vector<std::int64_t> src = box_resize_sources(resize, n);
  GlweCiphertext out = glwe_zero(2, n);
  out.modulus = in.modulus;
  for (std::size_t p = 0; p < n; ++p)
    if (src[p] != kNoSource) out.body()[p] = in.body()[src[p]];

  const u64* a = in.poly(0);
  const std::size_t words = key.ciphertext_words();
  const std::size_t tasks = std::max<std::size_t>(1, std::min(task_count, n));
  const std::size_t chunk = (n + tasks - 1) / tasks;
  std::vector<std::vector<u64>> sums(tasks);
  auto run = [&](std::size_t g) {
    const std::size_t j0 = std::min(n, g * chunk), j1 = std::min(n, j0 + chunk);
    sums[g].assign(words, 0);
    std::vector<u64> digits((j1 - j0) * L);
    i64 d[16];
    for (std::size_t j = j0; j < j1; ++j) {
      const u64 reflected = j == 0 ? a[0] : u64{0} - a[n - j];
      decompose(reflected, {key.base_log, L}, d);
      for (std::size_t b = 0; b < L; ++b) digits[(j - j0) * L + b] = static_cast<u64>(d[b]);
    }
    subtract_key_rows(key, digits.data(), j0 * L, (j1 - j0) * L, sums[g].data());
  };
  if (tasks == 1)
    run(0);
  else
    tbb::parallel_for(std::size_t{0}, tasks, run);
  for (const std::vector<u64>& s : sums)
    for (std::size_t i = 0; i < words; ++i) out.data[i] += s[i];
  return out;
}

}  // namespace fhe
