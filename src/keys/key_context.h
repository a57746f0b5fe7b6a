// The fixed parameter set and the key context.
#pragma once
#include <cstddef>
#include <string>

#include "fhe/bootstrap_key.h"
#include "fhe/glwe.h"
#include "fhe/keyswitch.h"
#include "fhe/lwe.h"
#include "fhe/packing_keyswitch.h"
#include "fhe/params.h"
#include "fhe/random.h"
#include "runtime/interruption.h"

namespace molvar {

using fhe::u64;

// The constant of the system from which keys are made; read-only, shared by all threads.
struct ParameterSet {
  std::size_t lwe_dimension;
  std::size_t glwe_dimension;
  std::size_t polynomial_size;
  fhe::NoiseDistribution lwe_noise;
  fhe::NoiseDistribution glwe_noise;
  std::size_t pbs_base_log;
  std::size_t pbs_level;
  std::size_t ks_base_log;
  std::size_t ks_level;
  std::size_t param_message_modulus;
  std::size_t param_carry_modulus;
  fhe::CiphertextModulus ciphertext_modulus;
};

const ParameterSet& parameter_set();

// The suffix of the key file names: param_message_modulus * param_carry_modulus in decimal
// ("16"). These two fields serve no other purpose.
std::string key_file_suffix(const ParameterSet& params);

// Encoding constants of the key context. They belong to the encoding of short ciphertexts,
// not to the parameter set. A short plaintext v is stored as v * delta: the
// message_modulus * carry_modulus values of the message-and-carry space fill the 64-bit word
// just below its top bit, the padding bit, which stays free.
inline constexpr u64 kMessageModulus = 4;
inline constexpr u64 kCarryModulus = 4;
inline constexpr u64 kMessageCarrySpace = kMessageModulus * kCarryModulus;
inline constexpr u64 kDelta = (u64{1} << 63) / kMessageCarrySpace;
// Half a step: decoding rounds to the nearest multiple of delta.
inline constexpr u64 kHalfDelta = kDelta / 2;
// Threads of every multi-bit blind rotation.
inline constexpr std::size_t kPbsThreadCount = 8;

// Coefficients of the lookup accumulator per value of the message-and-carry space: the
// polynomial is shared out evenly among the values.
constexpr std::size_t box_size_for(std::size_t polynomial_size) {
  return polynomial_size / kMessageCarrySpace;
}

static_assert(kDelta * kMessageCarrySpace == u64{1} << 63,
              "the message-and-carry space must fill the bits below the padding bit exactly");
static_assert(kDelta == u64{1} << 59 && kHalfDelta == u64{1} << 58);
static_assert(fhe::params::kPolynomialSize % kMessageCarrySpace == 0 &&
                  box_size_for(fhe::params::kPolynomialSize) == 128,
              "every value of the message-and-carry space gets a whole box");

// All keys and encoding constants of one key set. Made by load_or_generate_keys and never
// changed afterwards. Thread safety: immutable once made, so the one copy per process that
// key_context hands out (see key_store.h) is read by all threads without locking.
struct KeyContext {
  fhe::LweSecretKey small_lwe_secret_key;
  fhe::GlweSecretKey glwe_secret_key;
  fhe::LweSecretKey big_lwe_secret_key;
  // Without the GGSWs of 1 - s_i, which the rotation never reads; its file holds them.
  fhe::FourierMultiBitBootstrapKey fourier_bootstrap_key;
  fhe::LweKeyswitchKey keyswitch_key;
  fhe::CompactKeyswitchKey compact_keyswitch_key;  // derived from keyswitch_key at load time
  fhe::LwePackingKeyswitchKey packing_keyswitch_key;
  fhe::CiphertextModulus ciphertext_modulus;
  fhe::NoiseDistribution lwe_noise;
  fhe::NoiseDistribution glwe_noise;
  std::size_t lwe_dimension = 0;
  std::size_t glwe_dimension = 0;
  std::size_t polynomial_size = 0;
  std::size_t pbs_base_log = 0;
  std::size_t pbs_level = 0;
  std::size_t ks_base_log = 0;
  std::size_t ks_level = 0;
  std::size_t pbs_thread_count = kPbsThreadCount;
  u64 message_modulus = kMessageModulus;
  u64 carry_modulus = kCarryModulus;
  u64 delta = kDelta;
  u64 half_delta = kHalfDelta;
  std::size_t box_size = 0;  // box_size_for(polynomial_size)
  // Identifies the set (key_set_fingerprint); every short ciphertext made under the set
  // carries it, and operations refuse ciphertexts of another set.
  u64 fingerprint = 0;
  // Where the set's files are, for messages: the canonical path of the key directory.
  std::string key_directory;
};

// A 64-bit hash of the set's public keys (the keyswitching and the packing keyswitching key;
// exact integers, unlike the bootstrapping key's Fourier form). Any two generated sets
// differ in it with overwhelming probability. Stable across processes and builds: byte
// formats of ciphertexts name their key set by it. Never 0, which stands for no key set.
u64 key_set_fingerprint(const KeyContext& ctx);

// Loads each key from ./keys or generates and stores it, printing progress on stdout.
KeyContext load_or_generate_keys(const ParameterSet& params);

// The calling thread's key context, created on first use: the thread prints the progress
// lines of load_or_generate_keys and takes the set of the files in ./keys from the
// process-wide store (key_store.h). When another thread already holds the set of the same,
// unchanged files, the lines are "loading ..." for every key and no file is read. Throws
// FatalError when it cannot be created (the next call tries again) or when used during
// thread teardown. The thread keeps its set until it ends, whatever happens to ./keys or the
// working directory meanwhile.
const KeyContext& key_context();
// The calling thread's key context if it is alive, else nullptr; never creates one.
const KeyContext* key_context_if_alive();

// Exclusive use of the calling thread's encryption generator, created on first use
// (printing "Initializing PRNG..."). Nesting two borrows on one thread is a FatalError.
class EncryptionGeneratorBorrow {
 public:
  EncryptionGeneratorBorrow();
  ~EncryptionGeneratorBorrow();
  EncryptionGeneratorBorrow(const EncryptionGeneratorBorrow&) = delete;
  EncryptionGeneratorBorrow& operator=(const EncryptionGeneratorBorrow&) = delete;
  fhe::EncryptionRandomGenerator& get() { return *g_; }

 private:
  HookPause pause_;  // an interruption handler may encrypt, and must find the generator free
  fhe::EncryptionRandomGenerator* g_;
};

// The text of getparams() for the calling thread's key context.
std::string parameters_text(const KeyContext& ctx);

// A float in plain decimal notation with the shortest digits that read back exactly, never
// with an exponent ("0.000002154850045818961"); zero is "0".
std::string format_float(double v);
// "Gaussian(\u00b5=<mean>,sigma=<std dev>)" or "TUniform(<bound exponent>)".
std::string noise_text(const fhe::NoiseDistribution& d);

// Checks cheaply that the keys of ctx fit the parameter set and belong together: the big
// LWE key is the GLWE key's coefficients, and one keyswitch, bootstrapped lookups and one
// packing keyswitch decrypt to what they should. Throws FatalError naming the problem and
// the remedy (remove the key directory). Prints nothing and leaves the thread's encryption
// generator alone; its test inputs are encrypted with a generator of its own.
void check_key_set(const KeyContext& ctx, const ParameterSet& params);

}  // namespace molvar
