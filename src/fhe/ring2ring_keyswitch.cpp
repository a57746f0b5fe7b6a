#include "fhe/ring2ring_keyswitch.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "fhe/decomposition.h"
#include "fhe/gadget_key.h"
#include "fhe/parallel_tasks.h"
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
  Ring2RingKey key;
  key.base_log = base_log;
  key.level_count = level_count;
  key.output_glwe_size = glwe_key.glwe_dimension() + 1;
  key.output_polynomial_size = n_g;
  key.modulus = modulus;
  const std::size_t words = key.ciphertext_words(), k = key.output_glwe_size - 1;
  const std::size_t n = sk.dimension();

  // The key's plaintexts index sk by GLWE coefficient positions.
  if (n != n_g * k)
    throw std::invalid_argument("generate_ring2ring_key: an input key of " + sz(n) + " coefficients for a GLWE key of " +
                                sz(k) + " polynomials of " + sz(n_g));
  const unsigned q_bits = modulus_bits(modulus);
  const std::vector<std::int64_t> src = box_resize_sources(resize, n_g);

  // The rows come from the shared gadget-key generator: row (j, level) encrypts the
  // polynomial whose coefficient p is g(source(p) + j) times the level's scale, a polynomial
  // rather than a constant, which the row callback builds from j. The callback draws each
  // row's mask and noise in the generator's order (that of one encryption after another)
  // and adds the plaintext; the products of the masks with the key, which dominate the cost
  // and draw nothing, are added afterwards on task_count tasks. Each row is an encryption
  // once both steps are done, bit for bit the one glwe_encrypt_into would have made.
  std::vector<u64> plain(n_g);
  generate_gadget_key(
      "generate_ring2ring_key", n, {base_log, level_count}, words, GadgetKeyPages::Huge,
      [&](std::size_t j, u64 scale, u64* row) {
        if (q_bits < 64) scale >>= (64 - q_bits);
        for (std::size_t p = 0; p < n_g; ++p)
          plain[p] = src[p] == kNoSource
                         ? 0
                         : static_cast<u64>(signed_key(sk, src[p] + static_cast<std::int64_t>(j))) * scale;
        u64* body = row + k * n_g;
        fill_uniform(g, row, k * n_g);
        fill_noise(g, noise, body, n_g);
        for (std::size_t p = 0; p < n_g; ++p) body[p] += plain[p];
      },
      key.data);
  const std::size_t rows = n * level_count;
  const std::size_t tasks = std::max<std::size_t>(1, std::min(task_count, rows));
  parallel_tasks(tasks, [&](std::size_t t) {
    for (std::size_t r = t * rows / tasks; r < (t + 1) * rows / tasks; ++r) {
      u64* row = key.data.data() + r * words;
      for (std::size_t i = 0; i < k; ++i)
        poly_add_mul_binary(row + k * n_g, row + i * n_g, glwe_key.data.data() + i * n_g, n_g);
    }
  });
  return key;
}

namespace {

// Throws unless `in` and a key of the given shape fit together; then the output with the
// body rearranged in the clear and a zero mask, to which the mask part is added.
GlweCiphertext rearranged_body(const BoxResize& resize, const GlweCiphertext& in, std::size_t input_dimension,
                               std::size_t glwe_size, std::size_t polynomial_size,
                               DecompositionParams decomposition) {
  const std::size_t n = in.polynomial_size;
  if (n == 0 || in.glwe_size() != 2 || glwe_size != 2 || polynomial_size != n || input_dimension != n ||
      in.data.size() != 2 * n)
    throw std::invalid_argument("ring2ring_keyswitch: a GLWE ciphertext of size " + sz(in.glwe_size()) +
                                " and polynomial size " + sz(n) + " does not fit a key of input dimension " +
                                sz(input_dimension) + ", output GLWE size " + sz(glwe_size) +
                                " and polynomial size " + sz(polynomial_size));
  check_key_decomposition("ring2ring_keyswitch", decomposition);
  const std::vector<std::int64_t> src = box_resize_sources(resize, n);
  GlweCiphertext out = glwe_zero(2, n);
  out.modulus = in.modulus;
  for (std::size_t p = 0; p < n; ++p)
    if (src[p] != kNoSource) out.body()[p] = in.body()[src[p]];
  return out;
}

// The reflected mask coefficients a'_j = A(X^-1)_j, j0 <= j < j1, into reflected.
void reflect(const u64* a, std::size_t n, std::size_t j0, std::size_t j1, u64* reflected) {
  for (std::size_t j = j0; j < j1; ++j) reflected[j - j0] = j == 0 ? a[0] : u64{0} - a[n - j];
}

}  // namespace

CompactRing2RingKey make_compact_ring2ring_key(const Ring2RingKey& key, std::size_t task_count) {
  CompactRing2RingKey c;
  c.base_log = key.base_log;
  c.level_count = key.level_count;
  c.input_lwe_dimension = key.input_lwe_dimension();
  c.output_glwe_size = key.output_glwe_size;
  c.output_polynomial_size = key.output_polynomial_size;
  c.modulus = key.modulus;
  c.words = make_compact_key(key.data.data(), c.rows(), c.ciphertext_words(), kCompactRing2RingLayout, task_count);
  return c;
}

GlweCiphertext ring2ring_keyswitch(const Ring2RingKey& key, const BoxResize& resize, const GlweCiphertext& in,
                                   std::size_t task_count) {
  const std::size_t L = key.level_count;
  GlweCiphertext out = rearranged_body(resize, in, key.input_lwe_dimension(), key.output_glwe_size,
                                       key.output_polynomial_size, {key.base_log, L});
  const std::size_t n = in.polynomial_size, words = key.ciphertext_words();
  const std::size_t tasks = std::max<std::size_t>(1, std::min(task_count, n));
  const std::size_t chunk = (n + tasks - 1) / tasks;
  std::vector<std::vector<u64>> sums(tasks);
  parallel_tasks(tasks, [&](std::size_t g) {
    const std::size_t j0 = std::min(n, g * chunk), j1 = std::min(n, j0 + chunk);
    sums[g].assign(words, 0);
    std::vector<u64> reflected(j1 - j0), digits((j1 - j0) * L);
    reflect(in.poly(0), n, j0, j1, reflected.data());
    decompose_all(reflected.data(), j1 - j0, {key.base_log, L}, digits.data());
    subtract_key_rows(key, digits.data(), j0 * L, (j1 - j0) * L, sums[g].data());
  });
  for (const std::vector<u64>& s : sums)
    for (std::size_t i = 0; i < words; ++i) out.data[i] += s[i];
  return out;
}

GlweCiphertext ring2ring_keyswitch(const CompactRing2RingKey& key, const BoxResize& resize,
                                   const GlweCiphertext& in, std::size_t task_count) {
  const std::size_t L = key.level_count;
  GlweCiphertext out = rearranged_body(resize, in, key.input_lwe_dimension, key.output_glwe_size,
                                       key.output_polynomial_size, {key.base_log, L});
  const std::size_t words = key.ciphertext_words(), rows = key.rows();
  check_compact_key("ring2ring_keyswitch", key.words, rows, words);
  if (!key.modulus.is_native())
    throw std::invalid_argument("ring2ring_keyswitch: a compact key needs the native ciphertext modulus");
  const std::size_t n = in.polynomial_size;
  std::vector<u64> reflected(n);
  reflect(in.poly(0), n, 0, n, reflected.data());
  // Only the digits' low 32 bits matter: the products are taken modulo 2^32.
  std::vector<std::uint32_t> digits(rows);
  decompose_all(reflected.data(), n, {key.base_log, L}, digits.data());
  std::vector<std::uint32_t> acc(words);
  compact_key_sums(key.words, digits.data(), acc.data(), task_count);
  for (std::size_t i = 0; i < words; ++i) out.data[i] -= static_cast<u64>(acc[i]) << 32;
  return out;
}

}  // namespace fhe
