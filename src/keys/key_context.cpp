#include "keys/key_context.h"

#include <tbb/task_arena.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "fhe/blind_rotate.h"
#include "fhe/polynomial.h"
#include "fhe/sample_extract.h"
#include "keys/key_files.h"
#include "keys/key_store.h"
#include "runtime/fatal_error.h"
#include "runtime/word_hash.h"

namespace molvar {

const ParameterSet& parameter_set() {
  static const ParameterSet p{
      fhe::params::kLweDimension,
      fhe::params::kGlweDimension,
      fhe::params::kPolynomialSize,
      fhe::NoiseDistribution::gaussian(fhe::params::kLweNoiseStdDev),
      fhe::NoiseDistribution::gaussian(fhe::params::kGlweNoiseStdDev),
      fhe::params::kPbsBaseLog,
      fhe::params::kPbsLevel,
      fhe::params::kKsBaseLog,
      fhe::params::kKsLevel,
      fhe::params::kParamMessageModulus,
      fhe::params::kParamCarryModulus,
      fhe::CiphertextModulus{},
  };
  return p;
}

std::string key_file_suffix(const ParameterSet& p) {
  return std::to_string(p.param_message_modulus * p.param_carry_modulus);
}

namespace {

// Progress goes out line by line, flushed, so that it interleaves correctly with the
// output of the embedding program.
void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Per-thread values go through four states. The state flags are trivially destructible
// thread_locals, so they stay readable while the thread's destructors run; the holders
// that own the values are first touched only once a value exists, which is when their
// destructors get registered with the thread's exit.
enum class Life : unsigned char { Uncreated, Constructing, Alive, Destroyed };

thread_local Life t_generator_life = Life::Uncreated;
thread_local bool t_generator_borrowed = false;
thread_local fhe::EncryptionRandomGenerator* t_generator = nullptr;

struct GeneratorHolder {
  std::unique_ptr<fhe::EncryptionRandomGenerator> value;
  ~GeneratorHolder() {
    t_generator_life = Life::Destroyed;
    t_generator = nullptr;
  }
};
thread_local GeneratorHolder t_generator_holder;

thread_local Life t_context_life = Life::Uncreated;
thread_local const KeyContext* t_context = nullptr;

// The thread's share of the process-wide set.
struct ContextHolder {
  std::shared_ptr<const KeyContext> value;
  ~ContextHolder() {
    t_context_life = Life::Destroyed;
    t_context = nullptr;
  }
};
thread_local ContextHolder t_context_holder;

fhe::u128 fresh_seed(const char* who) {
  try {
    return fhe::system_seed();
  } catch (const std::exception& e) {
    fatal(std::string(who) + ": " + e.what());
  }
}

// Makers of the keys of the context. Each reads only keys made before it in kKeySlots.

fhe::LweSecretKey make_small_lwe_secret_key(const KeyContext&, const ParameterSet& p,
                                            fhe::SecretRandomGenerator& secret) {
  return fhe::generate_lwe_secret_key(secret, p.lwe_dimension);
}

fhe::GlweSecretKey make_glwe_secret_key(const KeyContext&, const ParameterSet& p,
                                        fhe::SecretRandomGenerator& secret) {
  return fhe::generate_glwe_secret_key(secret, p.glwe_dimension, p.polynomial_size);
}

fhe::LweSecretKey make_big_lwe_secret_key(const KeyContext& c, const ParameterSet&,
                                          fhe::SecretRandomGenerator&) {
  return fhe::glwe_key_as_lwe_key(c.glwe_secret_key);
}

// Only the Fourier-domain key is kept; the standard-domain one is dropped after conversion.
fhe::FourierMultiBitBootstrapKey make_bootstrap_key(const KeyContext& c, const ParameterSet& p,
                                                    fhe::SecretRandomGenerator&) {
  const std::size_t n = p.lwe_dimension, k = p.glwe_dimension, N = p.polynomial_size;
  fhe::MultiBitBootstrapKey standard =
      fhe::allocate_multi_bit_bootstrap_key(n, k + 1, N, p.pbs_base_log, p.pbs_level);
  fhe::FourierMultiBitBootstrapKey fourier =
      fhe::allocate_fourier_multi_bit_bootstrap_key(n, k + 1, N, p.pbs_base_log, p.pbs_level);
  {
    EncryptionGeneratorBorrow g;
    fhe::generate_multi_bit_bootstrap_key(standard, c.small_lwe_secret_key, c.glwe_secret_key,
                                          p.glwe_noise, g.get());
  }
  fhe::convert_to_fourier(standard, fourier);
  return fourier;
}

fhe::LweKeyswitchKey make_keyswitch_key(const KeyContext& c, const ParameterSet& p,
                                        fhe::SecretRandomGenerator&) {
  EncryptionGeneratorBorrow g;
  fhe::LweKeyswitchKey key =
      fhe::generate_lwe_keyswitch_key(c.big_lwe_secret_key, c.small_lwe_secret_key, p.ks_base_log,
                                      p.ks_level, p.lwe_noise, g.get());
  key.modulus = p.ciphertext_modulus;
  return key;
}

fhe::LwePackingKeyswitchKey make_packing_keyswitch_key(const KeyContext& c, const ParameterSet& p,
                                                       fhe::SecretRandomGenerator&) {
  EncryptionGeneratorBorrow g;
  fhe::LwePackingKeyswitchKey key = fhe::generate_lwe_packing_keyswitch_key(
      c.big_lwe_secret_key, c.glwe_secret_key, p.pbs_base_log, p.pbs_level, p.glwe_noise, g.get());
  key.modulus = p.ciphertext_modulus;
  return key;
}

// What a failure that write_key_file reports (the key cannot be encoded, or the key
// directory cannot be made) does to a newly generated key. A failure of the file write
// itself is always fatal.
enum class IfNotStored { Fail, KeepKey };

// One key of the context: its file, its name in the progress lines ("loading <name>...",
// "Generating <name>..."), and how it is read, made and stored.
struct KeySlot {
  const char* prefix;
  const char* name;
  IfNotStored if_not_stored;
  void (*read)(KeyContext&, const std::string& path);
  void (*generate)(KeyContext&, const ParameterSet&, fhe::SecretRandomGenerator&);
  std::optional<std::string> (*write)(const KeyContext&, const std::string& path);
};

// The slot of the key held in Field and made by Make.
template <auto Field, auto Make>
constexpr KeySlot slot(const char* prefix, const char* name, IfNotStored if_not_stored) {
  using Key = std::remove_cvref_t<decltype(std::declval<KeyContext&>().*Field)>;
  return {prefix, name, if_not_stored,
          [](KeyContext& c, const std::string& path) { c.*Field = read_key_file<Key>(path); },
          [](KeyContext& c, const ParameterSet& p, fhe::SecretRandomGenerator& secret) {
            c.*Field = Make(c, p, secret);
          },
          [](const KeyContext& c, const std::string& path) { return write_key_file(path, c.*Field); }};
}

// The keys in the order in which they are loaded or made and announced. The small and the
// GLWE secret key draw from the secret random generator in this order.
constexpr KeySlot kKeySlots[] = {
    // Kept when it cannot be stored, unlike the others: its write can fail only on a key
    // directory that cannot be made (an LWE secret key always encodes), and the GLWE secret
    // key's write, next, then fails on the same directory and reports it; a loaded GLWE
    // secret key means that the directory exists.
    slot<&KeyContext::small_lwe_secret_key, make_small_lwe_secret_key>("small_lwe_sk_", "lwe_sk",
                                                                       IfNotStored::KeepKey),
    slot<&KeyContext::glwe_secret_key, make_glwe_secret_key>("glwe_sk_", "glwe_sk",
                                                             IfNotStored::Fail),
    slot<&KeyContext::big_lwe_secret_key, make_big_lwe_secret_key>("big_lwe_sk_", "bit_lwe_sk",
                                                                   IfNotStored::Fail),
    slot<&KeyContext::fourier_bootstrap_key, make_bootstrap_key>("mb_bsk_", "multi_bit_bsk",
                                                                 IfNotStored::Fail),
    slot<&KeyContext::keyswitch_key, make_keyswitch_key>("ksk_", "KSK", IfNotStored::Fail),
    slot<&KeyContext::packing_keyswitch_key, make_packing_keyswitch_key>("pksk_", "PKSK",
                                                                         IfNotStored::Fail),
};

}  // namespace

EncryptionGeneratorBorrow::EncryptionGeneratorBorrow() {
  if (t_generator_life == Life::Destroyed)
    fatal("encryption_generator: used during thread teardown");
  if (t_generator_borrowed) fatal("encryption_generator: already borrowed on this thread");
  if (t_generator_life == Life::Uncreated) {
    say("Initializing PRNG...");
    const fhe::u128 mask_seed = fresh_seed("encryption_generator");
    const fhe::u128 noise_seed = fresh_seed("encryption_generator");
    t_generator_holder.value =
        std::make_unique<fhe::EncryptionRandomGenerator>(mask_seed, noise_seed);
    t_generator = t_generator_holder.value.get();
    t_generator_life = Life::Alive;
  }
  g_ = t_generator;
  t_generator_borrowed = true;
}

EncryptionGeneratorBorrow::~EncryptionGeneratorBorrow() { t_generator_borrowed = false; }

namespace {

std::vector<std::string> key_file_paths(const ParameterSet& p) {
  const std::string suffix = key_file_suffix(p);
  std::vector<std::string> paths;
  for (const KeySlot& key : kKeySlots) paths.push_back(key_file_path(key.prefix, suffix));
  return paths;
}

std::string key_directory_path() {
  char resolved[PATH_MAX];
  return ::realpath(kKeyDirectory, resolved) ? std::string(resolved) : std::string(kKeyDirectory);
}

// Steps 2 to 9 of load_or_generate_keys; secret is the generator of step 1.
KeyContext load_or_generate_with(const ParameterSet& p, fhe::SecretRandomGenerator& secret) {
  // A missing key takes the generation lock, held from then on until the set is complete,
  // and looks again: a process that started generating first finishes its set and this
  // one loads it instead of writing a second, mixed set.
  KeyGenerationLock lock;
  auto must_generate = [&](const std::string& path) {
    if (key_file_exists(path)) return false;
    if (!lock.held()) lock = KeyGenerationLock::acquire(kKeyDirectory);
    return !key_file_exists(path);
  };

  const std::vector<std::string> paths = key_file_paths(p);
  KeyContext ctx;
  for (std::size_t i = 0; i < std::size(kKeySlots); ++i) {
    const KeySlot& key = kKeySlots[i];
    const std::string& path = paths[i];
    if (!must_generate(path)) {
      say(std::string("loading ") + key.name + "...");
      key.read(ctx, path);
      continue;
    }
    say(std::string("Generating ") + key.name + "...");
    key.generate(ctx, p, secret);
    const std::optional<std::string> error = key.write(ctx, path);
    if (error && key.if_not_stored == IfNotStored::Fail)
      fatal("Failed to write to file " + path + ": " + *error);
  }
  // Only now, with a generated key written in its full layout: the rotation reads half of it.
  fhe::drop_complement_ggsws(ctx.fourier_bootstrap_key);
  ctx.compact_keyswitch_key = fhe::make_compact_keyswitch_key(ctx.keyswitch_key);

  ctx.ciphertext_modulus = p.ciphertext_modulus;
  ctx.lwe_noise = p.lwe_noise;
  ctx.glwe_noise = p.glwe_noise;
  ctx.lwe_dimension = p.lwe_dimension;
  ctx.glwe_dimension = p.glwe_dimension;
  ctx.polynomial_size = p.polynomial_size;
  ctx.pbs_base_log = p.pbs_base_log;
  ctx.pbs_level = p.pbs_level;
  ctx.ks_base_log = p.ks_base_log;
  ctx.ks_level = p.ks_level;
  ctx.box_size = box_size_for(p.polynomial_size);

  check_key_set(ctx, p);
  ctx.fingerprint = key_set_fingerprint(ctx);
  ctx.key_directory = key_directory_path();
  say("Done.");
  return ctx;
}

// The calling thread's share of the set of the files in ./keys: the stored one when another
// thread holds the set of the same unchanged files, else a new one, loaded or generated.
std::shared_ptr<const KeyContext> shared_key_set(const ParameterSet& p) {
  fhe::SecretRandomGenerator secret(fresh_seed("load_or_generate_keys"));
  say("Generating keys...1");
  // Work stolen by this thread while it waits inside the load must not ask for this
  // thread's key context, which is being made.
  return tbb::this_task_arena::isolate([&] {
    KeyStoreLock store;
    const std::vector<std::string> paths = key_file_paths(p);
    const std::optional<KeySetIdentity> before = identify_key_files(paths);
    if (before)
      if (std::shared_ptr<const KeyContext> found = store.find(*before)) {
        for (const KeySlot& key : kKeySlots) say(std::string("loading ") + key.name + "...");
        say("Done.");
        return found;
      }
    auto made = std::make_shared<const KeyContext>(load_or_generate_with(p, secret));
    // A file replaced while it was read leaves the set unstored: the next thread loads anew.
    const std::optional<KeySetIdentity> after = identify_key_files(paths);
    if (after && (!before || *before == *after)) store.keep(*after, made);
    return made;
  });
}

}  // namespace

KeyContext load_or_generate_keys(const ParameterSet& p) {
  fhe::SecretRandomGenerator secret(fresh_seed("load_or_generate_keys"));
  say("Generating keys...1");
  return load_or_generate_with(p, secret);
}

const KeyContext& key_context() {
  if (t_context) return *t_context;
  if (t_context_life == Life::Destroyed) fatal("key_context: used during thread teardown");
  if (t_context_life == Life::Constructing)
    fatal("key_context: used while this thread's key context is being created");
  t_context_life = Life::Constructing;
  std::shared_ptr<const KeyContext> made;
  try {
    made = shared_key_set(parameter_set());
  } catch (const FatalError&) {
    t_context_life = Life::Uncreated;
    throw;
  } catch (const std::exception& e) {
    t_context_life = Life::Uncreated;
    fatal(std::string("key_context: ") + e.what());
  } catch (...) {
    t_context_life = Life::Uncreated;
    throw;
  }
  t_context_holder.value = std::move(made);
  t_context = t_context_holder.value.get();
  t_context_life = Life::Alive;
  return *t_context;
}

const KeyContext* key_context_if_alive() { return t_context; }

// ---------------------------------------------------------------------------------------
// Fingerprint.

u64 key_set_fingerprint(const KeyContext& c) {
  const std::vector<u64>& ksk = c.keyswitch_key.data;
  const std::vector<u64>& pksk = c.packing_keyswitch_key.data;
  const u64 h = hash_words(kFingerprintHash, hash_words(kFingerprintHash, 0, ksk.data(), ksk.size()),
                           pksk.data(), pksk.size());
  return h == 0 ? 1 : h;
}

// ---------------------------------------------------------------------------------------
// Text of the parameter set.

std::string format_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // Shortest round-trip digits in scientific form, then the exponent written out.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string sci(buf, res.ptr);
  std::size_t i = 0;
  const bool negative = sci[0] == '-';
  if (negative) ++i;
  const std::size_t e = sci.find('e');
  std::string digits;
  for (; i < e; ++i)
    if (sci[i] != '.') digits += sci[i];
  const long exponent = std::strtol(sci.c_str() + e + 1, nullptr, 10);
  // value = 0.d1 d2 ... dk * 10^point
  const long point = exponent + 1;
  const long count = static_cast<long>(digits.size());
  std::string out = negative ? "-" : "";
  if (point <= 0)
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  else if (point >= count)
    out += digits + std::string(static_cast<std::size_t>(point - count), '0');
  else
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  return out;
}

std::string noise_text(const fhe::NoiseDistribution& d) {
  if (d.kind == fhe::NoiseDistribution::Kind::TUniform)
    return "TUniform(" + std::to_string(d.bound_log2) + ")";
  return "Gaussian(\xC2\xB5=" + format_float(d.mean) + ",sigma=" + format_float(d.std_dev) + ")";
}

std::string parameters_text(const KeyContext& ctx) {
  return "LweShort params LWE degree: " + std::to_string(ctx.lwe_dimension) +
         ", GLWE degree: " + std::to_string(ctx.glwe_dimension) +
         ", GLWE poly degree: " + std::to_string(ctx.polynomial_size) +
         ", LWE std dev: " + noise_text(ctx.lwe_noise) + ", GLWE std dev: " + noise_text(ctx.glwe_noise);
}

// ---------------------------------------------------------------------------------------
// Key set check.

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

void check_shapes(const KeyContext& c, const ParameterSet& p) {
  const std::size_t n = p.lwe_dimension, k = p.glwe_dimension, N = p.polynomial_size;
  expect_shape("small LWE secret key", "dimension", c.small_lwe_secret_key.dimension(), n);
  expect_binary("small LWE secret key", c.small_lwe_secret_key.data);
  expect_shape("GLWE secret key", "polynomial size", c.glwe_secret_key.polynomial_size, N);
  expect_shape("GLWE secret key", "coefficient count", c.glwe_secret_key.data.size(), k * N);
  expect_binary("GLWE secret key", c.glwe_secret_key.data);
  expect_shape("big LWE secret key", "dimension", c.big_lwe_secret_key.dimension(), k * N);
  expect_binary("big LWE secret key", c.big_lwe_secret_key.data);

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
  if (cksk.data.size() != ksk.data.size() || cksk.input_lwe_dimension != k * N ||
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

}  // namespace

void check_key_set(const KeyContext& c, const ParameterSet& p) {
  check_shapes(c, p);
  if (c.big_lwe_secret_key.data != c.glwe_secret_key.data)
    mismatch("the big LWE secret key is not the GLWE secret key's coefficients");

  const std::size_t n = p.lwe_dimension, N = p.polynomial_size, glwe_size = p.glwe_dimension + 1;
  const u64 delta = c.delta;
  // Test inputs come from a generator of the check's own: the thread's encryption generator
  // is made (with its message) only when an encryption needs it.
  fhe::EncryptionRandomGenerator g(fresh_seed("key_context"), fresh_seed("key_context"));
  const u64 values[] = {3, 6, 9, 14};
  std::vector<fhe::LweCiphertext> inputs;
  std::vector<std::vector<u64>> switched;
  for (u64 v : values) {
    inputs.push_back(fhe::lwe_encrypt(c.big_lwe_secret_key, v * delta, p.lwe_noise, g));
    std::vector<u64> out(n + 1);
    fhe::keyswitch(c.compact_keyswitch_key, inputs.back().data.data(), out.data(), 1);
    if (!near(fhe::lwe_phase(c.small_lwe_secret_key, out.data()), v * delta))
      mismatch("the keyswitching key does not switch from the big LWE secret key to the small "
               "LWE secret key");
    switched.push_back(std::move(out));
  }

  // Bootstrapped lookups of a table whose neighbouring boxes differ. The rotation that the
  // bootstrapping key applies is fixed by the small key: X^-phi with phi the modulus-switched
  // phase. The whole rotated accumulator must be the table polynomial rotated by phi (a
  // slack of two steps leaves room for the rounding of the switch); a key made for another
  // small key rotates by an unrelated amount, one made for another GLWE key gives noise.
  const std::size_t box = c.box_size;
  std::vector<u64> table_poly(N, 3 * delta);
  auto entry = [](u64 v) { return (3 * v + 1) % 4; };
  for (std::size_t v = 0; v < 16 && v * box < N; ++v)
    for (std::size_t j = 0; j < box; ++j) table_poly[v * box + j] = delta * entry(v);
  // check_shapes has held N to the parameter set's polynomial size.
  constexpr std::size_t log_two_n = fhe::params::kLogTwoN;
  const std::size_t two_n = 2 * N;
  std::vector<u64> expected(N);
  for (std::size_t t = 0; t < 2; ++t) {
    const u64* ct = switched[t].data();
    std::size_t phi = fhe::modulus_switch(ct[n], log_two_n);
    for (std::size_t i = 0; i < n; ++i)
      if (c.small_lwe_secret_key.data[i])
        phi = (phi + two_n - fhe::modulus_switch(ct[i], log_two_n)) % two_n;

    fhe::GlweCiphertext acc = fhe::glwe_trivial(glwe_size, table_poly.data(), N);
    acc.modulus = c.ciphertext_modulus;
    fhe::blind_rotate_assign(acc, ct, c.fourier_bootstrap_key, c.pbs_thread_count);
    const std::vector<u64> phase = fhe::glwe_phase(c.glwe_secret_key, acc);
    bool rotated_table = false;
    for (long slack = -2; slack <= 2 && !rotated_table; ++slack) {
      const long shift = static_cast<long>(phi) + slack;
      fhe::poly_mul_monomial(expected.data(), table_poly.data(), N, -shift);
      rotated_table = true;
      for (std::size_t j = 0; j < N && rotated_table; ++j)
        rotated_table = near(phase[j], expected[j]);
    }
    if (!rotated_table)
      mismatch("the bootstrapping key does not belong to the small LWE secret key and the GLWE "
               "secret key");
    const fhe::LweCiphertext out = fhe::sample_extract(acc, box / 2);
    if (!near(fhe::lwe_phase(c.big_lwe_secret_key, out), delta * entry(values[t])))
      mismatch("a bootstrapped lookup does not decrypt to its table entry under the big LWE "
               "secret key");
  }

  fhe::GlweCiphertext packed;
  fhe::packing_keyswitch(c.packing_keyswitch_key, inputs[0].data.data(), packed);
  const std::vector<u64> packed_phase = fhe::glwe_phase(c.glwe_secret_key, packed);
  for (std::size_t j = 0; j < N; ++j)
    if (!near(packed_phase[j], j == 0 ? values[0] * delta : 0))
      mismatch("the packing keyswitching key does not switch from the big LWE secret key to "
               "the GLWE secret key");
}

}  // namespace molvar
