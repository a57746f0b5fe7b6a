#include "keys/key_loading.h"

#include <tbb/task_arena.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "fhe/blind_rotate.h"
#include "keys/key_check.h"
#include "keys/key_context.h"
#include "keys/key_files.h"
#include "keys/key_store.h"
#include "runtime/fatal_error.h"
#include "runtime/progress.h"

namespace molvar {

fhe::u128 fresh_seed(const char* who) {
  try {
    return fhe::system_seed();
  } catch (const std::exception& e) {
    fatal(std::string(who) + ": " + e.what());
  }
}

namespace {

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

// The size of each key's file, its encoded size under the parameter set: a file must hold
// its key and nothing else.
std::uint64_t small_lwe_secret_key_bytes(const ParameterSet& p) { return 8 + 8 * p.lwe_dimension; }
std::uint64_t glwe_secret_key_bytes(const ParameterSet& p) { return 16 + 8 * p.glwe_dimension * p.polynomial_size; }
std::uint64_t big_lwe_secret_key_bytes(const ParameterSet& p) { return 8 + 8 * p.glwe_dimension * p.polynomial_size; }
std::uint64_t bootstrap_key_bytes(const ParameterSet& p) {
  // Two GGSWs per small-key coefficient (grouping factor 1), each (k+1) x (k+1) x levels
  // Fourier polynomials of N/2 complex values with their count; the header of three counts
  // and the five trailing fields.
  const std::uint64_t k1 = p.glwe_dimension + 1;
  const std::uint64_t polys = 2 * p.lwe_dimension * k1 * k1 * p.pbs_level;
  return 24 + polys * (8 + 16 * (p.polynomial_size / 2)) + 40;
}
std::uint64_t keyswitch_key_bytes(const ParameterSet& p) {
  return 8 + 8 * p.glwe_dimension * p.polynomial_size * p.ks_level * (p.lwe_dimension + 1) + 48;
}
std::uint64_t packing_keyswitch_key_bytes(const ParameterSet& p) {
  return 8 + 8 * p.glwe_dimension * p.polynomial_size * p.pbs_level * (p.glwe_dimension + 1) * p.polynomial_size + 56;
}

// One key of the context: its file, its name in the progress lines ("loading <name>...",
// "Generating <name>..."), and how it is read, made and stored.
struct KeySlot {
  const char* prefix;
  const char* name;
  bool secret;  // not in an evaluation-only key directory
  IfNotStored if_not_stored;
  void (*read)(KeyContext&, const ParameterSet&, const std::string& path, std::vector<UnrecordedDigest>&);
  void (*generate)(KeyContext&, const ParameterSet&, fhe::SecretRandomGenerator&);
  std::optional<std::string> (*write)(const KeyContext&, const std::string& path);
};

// The slot of the key held in Field, made by Make, stored in a file of Bytes(params) bytes.
template <auto Field, auto Make, auto Bytes>
constexpr KeySlot slot(const char* prefix, const char* name, IfNotStored if_not_stored) {
  using Key = std::remove_cvref_t<decltype(std::declval<KeyContext&>().*Field)>;
  constexpr bool secret = std::is_same_v<Key, fhe::LweSecretKey> || std::is_same_v<Key, fhe::GlweSecretKey>;
  return {prefix, name, secret, if_not_stored,
          [](KeyContext& c, const ParameterSet& p, const std::string& path, std::vector<UnrecordedDigest>& unrecorded) {
            c.*Field = read_key_file<Key>(path, Bytes(p), &unrecorded);
          },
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
    slot<&KeyContext::small_lwe_secret_key, make_small_lwe_secret_key, small_lwe_secret_key_bytes>(
        "small_lwe_sk_", "lwe_sk", IfNotStored::KeepKey),
    slot<&KeyContext::glwe_secret_key, make_glwe_secret_key, glwe_secret_key_bytes>("glwe_sk_", "glwe_sk",
                                                                                    IfNotStored::Fail),
    slot<&KeyContext::big_lwe_secret_key, make_big_lwe_secret_key, big_lwe_secret_key_bytes>(
        "big_lwe_sk_", "bit_lwe_sk", IfNotStored::Fail),
    slot<&KeyContext::fourier_bootstrap_key, make_bootstrap_key, bootstrap_key_bytes>("mb_bsk_", "multi_bit_bsk",
                                                                                      IfNotStored::Fail),
    slot<&KeyContext::keyswitch_key, make_keyswitch_key, keyswitch_key_bytes>("ksk_", "KSK", IfNotStored::Fail),
    slot<&KeyContext::packing_keyswitch_key, make_packing_keyswitch_key, packing_keyswitch_key_bytes>(
        "pksk_", "PKSK", IfNotStored::Fail),
};

std::vector<std::string> key_file_paths() {
  std::vector<std::string> paths;
  for (const KeySlot& key : kKeySlots) paths.push_back(key_file_path(kKeyDirectory, key.prefix));
  return paths;
}

std::string key_directory_path() {
  char resolved[PATH_MAX];
  return ::realpath(kKeyDirectory, resolved) ? std::string(resolved) : std::string(kKeyDirectory);
}

// The forms derived from the keys at load time, and the constants.
void finish(KeyContext& ctx, const ParameterSet& p) {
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
}

// The keys read or made: the derived forms and constants filled in, the set checked, the
// digests the files lacked written (only now that their keys passed), "Done." said.
KeyContext completed(KeyContext ctx, const ParameterSet& p, void (*check)(const KeyContext&, const ParameterSet&),
                     const std::vector<UnrecordedDigest>& unrecorded) {
  finish(ctx, p);
  check(ctx, p);
  for (const UnrecordedDigest& d : unrecorded) record_key_file_digest(d);
  ctx.fingerprint = key_set_fingerprint(ctx);
  ctx.key_directory = key_directory_path();
  say("Done.");
  return ctx;
}

// Every key loaded or generated in the order of kKeySlots, the derived forms and constants
// filled in, the set checked; secret draws the secret keys. Prints from the first key's line
// to "Done.".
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

  const std::vector<std::string> paths = key_file_paths();
  KeyContext ctx;
  std::vector<UnrecordedDigest> unrecorded;
  for (std::size_t i = 0; i < std::size(kKeySlots); ++i) {
    const KeySlot& key = kKeySlots[i];
    const std::string& path = paths[i];
    if (!must_generate(path)) {
      say(std::string("loading ") + key.name + "...");
      key.read(ctx, p, path, unrecorded);
      continue;
    }
    say(std::string("Generating ") + key.name + "...");
    key.generate(ctx, p, secret);
    const std::optional<std::string> error = key.write(ctx, path);
    if (error && key.if_not_stored == IfNotStored::Fail)
      fatal("Failed to write to file " + path + ": " + *error);
  }
  return completed(std::move(ctx), p, check_key_set, unrecorded);
}

// The evaluation keys of an evaluation-only key directory, which must all be there: nothing
// is generated, and no secret key file is looked for.
KeyContext load_evaluation_keys(const ParameterSet& p) {
  const std::vector<std::string> paths = key_file_paths();
  KeyContext ctx;
  ctx.evaluation_only = true;
  std::vector<UnrecordedDigest> unrecorded;
  for (std::size_t i = 0; i < std::size(kKeySlots); ++i) {
    const KeySlot& key = kKeySlots[i];
    if (key.secret) continue;
    if (!key_file_exists(paths[i]))
      fatal("key_context: the evaluation-only key directory " + key_directory_path() + " has no " + paths[i] +
            "; export the evaluation keys of a full key set into it again");
    say(std::string("loading ") + key.name + "...");
    key.read(ctx, p, paths[i], unrecorded);
  }
  return completed(std::move(ctx), p, check_evaluation_keys, unrecorded);
}

void say_loaded_lines(bool evaluation_only) {
  for (const KeySlot& key : kKeySlots)
    if (!(evaluation_only && key.secret)) say(std::string("loading ") + key.name + "...");
  say("Done.");
}

}  // namespace

void say_key_set_taken(const KeySet& set) {
  say("Generating keys...1");
  say_loaded_lines(set.keys().evaluation_only);
}

std::string evaluation_only_marker_path() { return key_file_path(kKeyDirectory, "evaluation_only_"); }

std::shared_ptr<const KeySet> key_set_of_key_directory(const ParameterSet& p) {
  fhe::SecretRandomGenerator secret(fresh_seed("load_or_generate_keys"));
  say("Generating keys...1");
  // Work stolen by this thread while it waits inside the load must not ask for this
  // thread's key context, which is being made.
  return tbb::this_task_arena::isolate([&] {
    KeyStoreLock store;
    const std::vector<std::string> paths = key_file_paths();
    const std::optional<KeySetIdentity> before = identify_key_files(paths);
    if (before)
      if (std::shared_ptr<const KeySet> found = store.find(*before)) {
        say_loaded_lines(found->keys().evaluation_only);
        return found;
      }
    auto made = std::make_shared<const KeySet>(key_file_exists(evaluation_only_marker_path())
                                                   ? load_evaluation_keys(p)
                                                   : load_or_generate_with(p, secret));
    // A file replaced while it was read leaves the set unfindable by its files: the next
    // thread loads anew.
    std::optional<KeySetIdentity> after = identify_key_files(paths);
    if (after && before && !(*before == *after)) after.reset();
    return store.keep(after, std::move(made));
  });
}

KeyContext load_or_generate_keys(const ParameterSet& p) {
  fhe::SecretRandomGenerator secret(fresh_seed("load_or_generate_keys"));
  say("Generating keys...1");
  return key_file_exists(evaluation_only_marker_path()) ? load_evaluation_keys(p) : load_or_generate_with(p, secret);
}



}  // namespace molvar
