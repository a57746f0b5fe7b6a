#include "onehot/prefix_sum_keys.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

#include "fhe/parallel_tasks.h"
#include "keys/key_files.h"
#include "largelut/piece_layout.h"
#include "lookup/thread_choice.h"
#include "runtime/fatal_error.h"
#include "runtime/progress.h"
#include "runtime/thread_slot.h"

namespace molvar {

namespace {

// The size of the file of the set for k pieces: the count, then k - 1 keys encoded like the
// packing keyswitching key (the words, four fields and the modulus).
std::uint64_t prefix_sum_file_bytes(std::size_t k) {
  const ParameterSet& p = parameter_set();
  const std::uint64_t words = p.glwe_dimension * p.polynomial_size * p.ks_level * (p.glwe_dimension + 1) * p.polynomial_size;
  return 8 + (k - 1) * (8 + 8 * words + 56);
}

// The file's list decoded key by key, each key turned into its compact form before the next
// is decoded, so that at most one full key is held besides the file's bytes. Errors as
// read_key_file's, with the list decoder's messages.
Ring2RingKeySet read_compact_set(const std::string& path, std::size_t k, std::vector<UnrecordedDigest>& unrecorded) {
  const FileBytes bytes = read_key_file_bytes(path, prefix_sum_file_bytes(k), KeyFileAccess::Shared, &unrecorded);
  try {
    fhe::ByteReader r(bytes.data.get(), bytes.size);
    const std::size_t count = r.get_count(8, "list length");
    Ring2RingKeySet set;
    for (std::size_t i = 0; i < count; ++i) {
      Ring2RingKey key;
      fhe::decode(r, key);
      set.push_back(fhe::make_compact_ring2ring_key(key, step_tasks()));
    }
    refuse_bytes_after_the_key(path, r.position(), bytes.size);
    return set;
  } catch (const FatalError&) {
    throw;
  } catch (const std::exception& e) {
    fatal("Failed to read from file " + path + ": " + e.what());
  }
}

// Generates the k - 1 keys one after another and hands each, encoded, to `put` as soon as it
// is made (the list layout: count, then the keys), keeping only its compact form: one full
// key and its encoding are held at a time.
Ring2RingKeySet generate(const KeyContext& ctx, const PieceLayout& layout, std::size_t k,
                         fhe::EncryptionRandomGenerator& g, const ByteSink& put) {
  Ring2RingKeySet set;
  set.reserve(k - 1);
  std::vector<unsigned char> bytes;
  fhe::ByteWriter(bytes).put_u64(k - 1);
  put(bytes.data(), bytes.size());
  for (std::size_t i = 0; i + 1 < k; ++i) {
    Ring2RingKey key = generate_ring2ring_key(ctx.big_lwe_secret_key, ctx, ctx.ks_base_log, ctx.ks_level,
                                              ctx.glwe_noise, ctx.ciphertext_modulus, g, layout.box_sizes,
                                              layout.offsets, i);
    bytes = fhe::encode_bytes(key);
    put(bytes.data(), bytes.size());
    bytes = {};
    set.push_back(fhe::make_compact_ring2ring_key(key, step_tasks()));
  }
  return set;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The (key set, piece count) pairs whose set this thread has announced.
struct AnnouncedTag {
  static constexpr const char* name = "prefix_sum_keys";
};
using Announced = ThreadSlot<std::vector<std::pair<u64, std::size_t>>, AnnouncedTag>;

// Set while this thread is making or announcing the set of a piece count: asking for it
// again from inside (a fault) must not wait for itself.
thread_local std::size_t t_in_progress = 0;

}  // namespace

std::string prefix_sum_key_path(const KeySet& set, std::size_t k) {
  // Relative while the set's directory is ./keys, as the file names in messages always
  // were; absolute once the working directory has moved away from it.
  char here[PATH_MAX];
  const bool in_working_directory = ::realpath(kKeyDirectory, here) && set.directory() == here;
  return key_file_path(in_working_directory ? "keys" : set.directory(), "pksk_ring2ring_onehot_encode_",
                       "_" + std::to_string(k));
}

std::string prefix_sum_key_path(std::size_t k) { return prefix_sum_key_path(key_set(), k); }

bool prefix_sum_key_file_exists(std::size_t k) { return key_file_exists(prefix_sum_key_path(k)); }

Ring2RingKeySet load_or_generate_ring2ring_keys(const KeySet& set, std::size_t k) {
  const KeyContext& ctx = set.keys();
  const PieceLayout layout = decompose_count(k);
  if (layout.piece_count() != k)
    fatal("load_or_generate_ring2ring_keys: no layout of " + std::to_string(k) + " pieces");
  { EncryptionGeneratorBorrow exists; }
  const std::string path = prefix_sum_key_path(set, k);

  // A missing file takes the generation lock and is looked for again: a process that
  // started generating first has written it by the time the lock is granted. A key directory
  // that is gone (removed while the process ran) is not made again: the set is then made for
  // this process only.
  const bool directory_present = is_directory(set.directory());
  KeyGenerationLock lock;
  if (directory_present && !key_file_exists(path)) lock = KeyGenerationLock::acquire(set.directory());
  if (key_file_exists(path)) {
    lock = KeyGenerationLock();
    say("loading ring2ring onehot encode keys for " + std::to_string(k) + "...");
    std::vector<UnrecordedDigest> unrecorded;
    Ring2RingKeySet loaded = read_compact_set(path, k, unrecorded);
    check_prefix_sum_key_set(ctx, loaded, k, path);
    for (const UnrecordedDigest& d : unrecorded) record_key_file_digest(d);
    return loaded;
  }

  require_secret_keys(ctx, "making a ring-to-ring key set");
  say("Generating ring2ring onehot encode keys for " + std::to_string(k) + "...");
  EncryptionGeneratorBorrow g;
  if (!directory_present) return generate(ctx, layout, k, g.get(), [](const unsigned char*, std::size_t) {});
  Ring2RingKeySet made;
  if (const std::optional<std::string> error = write_file_replacing_pieces(
          path, [&](const ByteSink& put) { made = generate(ctx, layout, k, g.get(), put); }, KeyFileAccess::Shared))
    fatal("Failed to write to file " + path + ": " + *error);
  return made;
}

const Ring2RingKeySet& prefix_sum_keys(std::size_t k) {
  const KeySet& set = key_set();
  auto& announced = Announced::get([] { return std::vector<std::pair<u64, std::size_t>>{}; });
  const std::pair<u64, std::size_t> id{set.fingerprint(), k};
  if (std::find(announced.begin(), announced.end(), id) != announced.end())
    return set.prefix_sum_set(k, [&]() -> Ring2RingKeySet { no_prefix_sum_set(k); }).first;
  if (k < 2 || k > kMaxPrefixSumPieces) no_prefix_sum_set(k);
  if (t_in_progress == k) fatal("prefix_sum_keys: used while the set is being made");
  say("generating ring2ring prefixsum key for " + std::to_string(k) + "...");
  struct InProgress {
    std::size_t saved = t_in_progress;
    explicit InProgress(std::size_t k) { t_in_progress = k; }
    ~InProgress() { t_in_progress = saved; }
  } in_progress(k);
  // The thread's generator first, as when this thread loads the file itself.
  { EncryptionGeneratorBorrow exists; }
  const auto [keys, made] = set.prefix_sum_set(k, [&] { return load_or_generate_ring2ring_keys(set, k); });
  if (!made) say("loading ring2ring onehot encode keys for " + std::to_string(k) + "...");
  announced.push_back(id);
  return keys;
}

// ---------------------------------------------------------------------------------------
// Check of a stored set.

namespace {

// Correct keys leave the phase within a few standard deviations (about 2^54) of the
// expected value; a key made under another GLWE key gives values spread over the torus,
// each landing this close with probability 2^-6.
constexpr u64 kMargin = u64{1} << 57;

bool near(u64 value, u64 expected) {
  const u64 d = value - expected;
  return d < kMargin || d > u64{0} - kMargin;
}

constexpr fhe::u128 kCheckMaskSeed = (fhe::u128{0x7072656669782d73} << 64) | 0x756d2d6d61736b31;   // "prefix-sum-mask1"
constexpr fhe::u128 kCheckNoiseSeed = (fhe::u128{0x7072656669782d73} << 64) | 0x756d2d6e6f697365;  // "prefix-sum-noise"

}  // namespace

void check_prefix_sum_key_set(const KeyContext& ctx, const Ring2RingKeySet& set, std::size_t k,
                              const std::string& path) {
  auto refuse = [&](const std::string& why) {
    fatal("prefix_sum_keys: the key set in " + path + " " + why + "; remove " + path +
          " so that a new set is made from the current keys");
  };
  if (set.size() + 1 != k)
    refuse("holds " + std::to_string(set.size()) + " keys, a set for " + std::to_string(k) + " pieces holds " +
           std::to_string(k - 1));
  const std::size_t n = ctx.polynomial_size, size = ctx.glwe_dimension + 1, big = ctx.glwe_dimension * n;
  const PieceLayout layout = decompose_count(k);
  for (std::size_t i = 0; i < set.size(); ++i) {
    const fhe::CompactRing2RingKey& key = set[i];
    if (key.base_log != ctx.ks_base_log || key.level_count != ctx.ks_level || key.output_glwe_size != size ||
        key.output_polynomial_size != n || key.input_lwe_dimension != big ||
        key.words.data.size() != big * ctx.ks_level * size * n ||
        !(key.modulus == ctx.ciphertext_modulus))
      refuse("does not fit the parameter set (key " + std::to_string(i) + ")");
  }
  // Without the secret keys, what is left to check is the shape.
  if (ctx.evaluation_only) return;
  // One known encryption, always the same: a different multiple of delta at every
  // coefficient's neighbourhood. A given file then either always passes or always fails.
  fhe::EncryptionRandomGenerator g(kCheckMaskSeed, kCheckNoiseSeed);
  std::vector<u64> plain(n);
  for (std::size_t p = 0; p < n; ++p) plain[p] = ctx.delta * ((p * 0x9E3779B1u >> 11) % 16);
  Accumulator ct = fhe::glwe_zero(size, n);
  ct.modulus = ctx.ciphertext_modulus;
  fhe::glwe_encrypt_into(ctx.glwe_secret_key, plain.data(), ctx.glwe_noise, g, ct.data.data());
  const std::size_t tasks = step_tasks();
  for (std::size_t i = 0; i < set.size(); ++i) {
    const fhe::BoxResize resize = ring2ring_box_resize(layout.box_sizes, layout.offsets, i);
    const std::vector<std::int64_t> src = fhe::box_resize_sources(resize, n);
    const std::vector<u64> phase =
        fhe::glwe_phase(ctx.glwe_secret_key, fhe::ring2ring_keyswitch(set[i], resize, ct, tasks));
    for (std::size_t p = 0; p < n; ++p)
      if (!near(phase[p], src[p] == fhe::kNoSource ? 0 : plain[static_cast<std::size_t>(src[p])]))
        refuse("was not made for this thread's keys (key " + std::to_string(i) +
               " does not switch under the current GLWE secret key)");
  }
}

}  // namespace molvar
