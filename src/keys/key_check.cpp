#include "keys/key_check.h"

#include "fhe/blind_rotate.h"
#include "fhe/polynomial.h"
#include "fhe/sample_extract.h"
#include "runtime/fatal_error.h"

namespace molvar {

namespace {

const char* const kRemedy =
    "; remove the key directory ./keys (all its files) so that a new key set is generated";

[[noreturn]] void mismatch(const std::string& problem) {
  fatal("key_context: the keys in ./keys do not belong together: " + problem + kRemedy);
}

[[noreturn]] void wrong_shape(const std::string& key, const std::string& problem) {
  fatal("key_context: the " + key + " in ./keys does not fit the parameter set: " + problem +
        kRemedy);
}

std::string sz(std::size_t v) { return std::to_string(v); }

void expect_shape(const std::string& key, const char* field, std::size_t found, std::size_t expected) {
  if (found != expected)
    wrong_shape(key, std::string(field) + " " + sz(found) + ", expected " + sz(expected));
}

void expect_binary(const std::string& key, const std::vector<u64>& coefficients) {
  for (u64 c : coefficients)
    if (c > 1) wrong_shape(key, "a coefficient is neither 0 nor 1");
}

// Outputs of correct keys sit within a few standard deviations (at most about 2^54) of the
// expected value; wrong keys give values spread over the whole torus, which land within
// this margin with probability 2^-6 per value.
constexpr u64 kMargin = u64{1} << 57;

bool near(u64 value, u64 expected) {
  const u64 d = value - expected;
  return d < kMargin || d > u64{0} - kMargin;
}

void check_secret_key_shapes(const KeyContext& c, const ParameterSet& p) {
  const std::size_t n = p.lwe_dimension, k = p.glwe_dimension, N = p.polynomial_size;
  expect_shape("small LWE secret key", "dimension", c.small_lwe_secret_key.dimension(), n);
  expect_binary("small LWE secret key", c.small_lwe_secret_key.data);
  expect_shape("GLWE secret key", "polynomial size", c.glwe_secret_key.polynomial_size, N);
  expect_shape("GLWE secret key", "coefficient count", c.glwe_secret_key.data.size(), k * N);
  expect_binary("GLWE secret key", c.glwe_secret_key.data);
  expect_shape("big LWE secret key", "dimension", c.big_lwe_secret_key.dimension(), k * N);
  expect_binary("big LWE secret key", c.big_lwe_secret_key.data);
}

void check_evaluation_key_shapes(const KeyContext& c, const ParameterSet& p) {
  const std::size_t n = p.lwe_dimension, k = p.glwe_dimension, N = p.polynomial_size;
  const auto& bsk = c.fourier_bootstrap_key;
  const std::string b = "bootstrapping key";
  expect_shape(b, "input LWE dimension", bsk.input_lwe_dimension, n);
  expect_shape(b, "GLWE size", bsk.glwe_size, k + 1);
  expect_shape(b, "polynomial size", bsk.polynomial_size, N);
  expect_shape(b, "base log", bsk.base_log, p.pbs_base_log);
  expect_shape(b, "level count", bsk.level_count, p.pbs_level);
  expect_shape(b, "grouping factor", bsk.grouping_factor, 1);
  if (!bsk.data) wrong_shape(b, "no data");

  const auto& ksk = c.keyswitch_key;
  const std::string s = "keyswitching key";
  expect_shape(s, "base log", ksk.base_log, p.ks_base_log);
  expect_shape(s, "level count", ksk.level_count, p.ks_level);
  expect_shape(s, "output LWE size", ksk.output_lwe_size, n + 1);
  expect_shape(s, "word count", ksk.data.size(), k * N * p.ks_level * (n + 1));
  if (!(ksk.modulus == p.ciphertext_modulus)) wrong_shape(s, "ciphertext modulus is not native");
  const auto& cksk = c.compact_keyswitch_key;
  if (cksk.words.data.size() != ksk.data.size() || cksk.input_lwe_dimension != k * N ||
      cksk.output_lwe_size != n + 1 || cksk.level_count != p.ks_level ||
      cksk.base_log != p.ks_base_log)
    wrong_shape(s, "its compact copy does not match it");

  const auto& pksk = c.packing_keyswitch_key;
  const std::string q = "packing keyswitching key";
  expect_shape(q, "base log", pksk.base_log, p.pbs_base_log);
  expect_shape(q, "level count", pksk.level_count, p.pbs_level);
  expect_shape(q, "output GLWE size", pksk.output_glwe_size, k + 1);
  expect_shape(q, "output polynomial size", pksk.output_polynomial_size, N);
  expect_shape(q, "word count", pksk.data.size(), k * N * p.pbs_level * (k + 1) * N);
  if (!(pksk.modulus == p.ciphertext_modulus)) wrong_shape(q, "ciphertext modulus is not native");
}

// The test encryptions of the check come from a generator with a fixed seed: a given key
// directory then either always passes or always fails, and the thread's encryption
// generator is made (with its message) only when an encryption needs it.
constexpr fhe::u128 seed_of(u64 high, u64 low) { return (fhe::u128{high} << 64) | low; }
constexpr fhe::u128 kCheckMaskSeed = seed_of(0x6b65792d63686563, 0x6b2d6d61736b2d31);   // "key-check-mask-1"
constexpr fhe::u128 kCheckNoiseSeed = seed_of(0x6b65792d63686563, 0x6b2d6e6f6973652d);  // "key-check-noise-"

const u64 kCheckValues[] = {3, 6, 9, 14};

// The inputs, each keyswitched to the small key, which must decrypt to the same value.
std::vector<std::vector<u64>> check_keyswitch(const KeyContext& c, const ParameterSet& p,
                                              const std::vector<fhe::LweCiphertext>& inputs) {
  std::vector<std::vector<u64>> switched;
  for (std::size_t t = 0; t < inputs.size(); ++t) {
    std::vector<u64> out(p.lwe_dimension + 1);
    fhe::keyswitch(c.compact_keyswitch_key, inputs[t].data.data(), out.data(), 1);
    if (!near(fhe::lwe_phase(c.small_lwe_secret_key, out.data()), kCheckValues[t] * c.delta))
      mismatch("the keyswitching key does not switch from the big LWE secret key to the small "
               "LWE secret key");
    switched.push_back(std::move(out));
  }
  return switched;
}

// A bootstrapped lookup of a small-key ciphertext of `value`, with a table whose neighbouring
// boxes differ. The rotation that the bootstrapping key applies is fixed by the small key:
// X^-phi with phi the modulus-switched phase. The whole rotated accumulator must be the table
// polynomial rotated by phi (a slack of two steps leaves room for the rounding of the
// switch); a key made for another small key rotates by an unrelated amount, one made for
// another GLWE key gives noise.
void check_rotation(const KeyContext& c, const ParameterSet& p, const std::vector<u64>& small, u64 value) {
  const std::size_t n = p.lwe_dimension, N = p.polynomial_size, box = c.box_size;
  auto entry = [](u64 v) { return (3 * v + 1) % 4; };
  std::vector<u64> table_poly(N, 3 * c.delta);
  for (std::size_t v = 0; v < 16 && v * box < N; ++v)
    for (std::size_t j = 0; j < box; ++j) table_poly[v * box + j] = c.delta * entry(v);
  // check_evaluation_key_shapes has held N to the parameter set's polynomial size.
  constexpr std::size_t log_two_n = fhe::params::kLogTwoN;
  const std::size_t two_n = 2 * N;
  std::size_t phi = fhe::modulus_switch(small[n], log_two_n);
  for (std::size_t i = 0; i < n; ++i)
    if (c.small_lwe_secret_key.data[i]) phi = (phi + two_n - fhe::modulus_switch(small[i], log_two_n)) % two_n;

  fhe::GlweCiphertext acc = fhe::glwe_trivial(p.glwe_dimension + 1, table_poly.data(), N);
  acc.modulus = c.ciphertext_modulus;
  fhe::blind_rotate_assign(acc, small.data(), c.fourier_bootstrap_key, 1);
  const std::vector<u64> phase = fhe::glwe_phase(c.glwe_secret_key, acc);
  std::vector<u64> expected(N);
  bool rotated_table = false;
  for (long slack = -2; slack <= 2 && !rotated_table; ++slack) {
    fhe::poly_mul_monomial(expected.data(), table_poly.data(), N, -(static_cast<long>(phi) + slack));
    rotated_table = true;
    for (std::size_t j = 0; j < N && rotated_table; ++j) rotated_table = near(phase[j], expected[j]);
  }
  if (!rotated_table)
    mismatch("the bootstrapping key does not belong to the small LWE secret key and the GLWE secret key");
  const fhe::LweCiphertext out = fhe::sample_extract(acc, box / 2);
  if (!near(fhe::lwe_phase(c.big_lwe_secret_key, out), c.delta * entry(value)))
    mismatch("a bootstrapped lookup does not decrypt to its table entry under the big LWE secret key");
}

void check_packing(const KeyContext& c, const ParameterSet& p, const fhe::LweCiphertext& input, u64 value) {
  fhe::GlweCiphertext packed;
  fhe::packing_keyswitch(c.packing_keyswitch_key, input.data.data(), packed);
  const std::vector<u64> phase = fhe::glwe_phase(c.glwe_secret_key, packed);
  for (std::size_t j = 0; j < p.polynomial_size; ++j)
    if (!near(phase[j], j == 0 ? value * c.delta : 0))
      mismatch("the packing keyswitching key does not switch from the big LWE secret key to the GLWE secret key");
}

}  // namespace

void check_key_set(const KeyContext& c, const ParameterSet& p) {
  check_secret_key_shapes(c, p);
  check_evaluation_key_shapes(c, p);
  if (c.big_lwe_secret_key.data != c.glwe_secret_key.data)
    mismatch("the big LWE secret key is not the GLWE secret key's coefficients");
  fhe::EncryptionRandomGenerator g(kCheckMaskSeed, kCheckNoiseSeed);
  std::vector<fhe::LweCiphertext> inputs;
  for (u64 v : kCheckValues) inputs.push_back(fhe::lwe_encrypt(c.big_lwe_secret_key, v * c.delta, p.lwe_noise, g));
  const std::vector<std::vector<u64>> switched = check_keyswitch(c, p, inputs);
  for (std::size_t t = 0; t < 2; ++t) check_rotation(c, p, switched[t], kCheckValues[t]);
  check_packing(c, p, inputs[0], kCheckValues[0]);
}

void check_evaluation_keys(const KeyContext& c, const ParameterSet& p) { check_evaluation_key_shapes(c, p); }

}  // namespace molvar
