#include "onehot/prefix_sum_keys.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <optional>

#include "keys/key_files.h"
#include "keys/key_store.h"
#include "largelut/piece_layout.h"
#include "lookup/thread_choice.h"
#include "runtime/fatal_error.h"

namespace molvar {

namespace {

// One write per line, so that the lines of threads that print at once never interleave.
void say(const std::string& line) {
  const std::string whole = line + '\n';
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------
// Copies shared between the threads of the process.

// A file is named by its identity (key_store.h): a file is never rewritten in place (a new
// one is a new inode), so a thread whose path leads to the same identity reads exactly what
// an earlier thread read.
using FileId = KeySetIdentity;

std::optional<FileId> file_id(const std::string& path) { return identify_key_files({path}); }

// A set made from (or written to) one file and checked against one base key set. Threads of
// a process share their base key set (key_store.h), so a thread whose key set has the same
// fingerprint and whose path leads to the same file would load and accept exactly this set.
struct SharedSet {
  FileId file;
  std::uint64_t key_set = 0;  // KeyContext::fingerprint of the set it was checked against
  std::weak_ptr<const Ring2RingKeySet> set;
};

std::mutex g_shared_mutex;
std::vector<SharedSet> g_shared;

std::shared_ptr<const Ring2RingKeySet> find_shared(const FileId& file, const KeyContext& ctx) {
  std::lock_guard<std::mutex> guard(g_shared_mutex);
  for (const SharedSet& s : g_shared)
    if (s.file == file && s.key_set == ctx.fingerprint)
      if (auto set = s.set.lock()) return set;
  return nullptr;
}

void share(const FileId& file, const KeyContext& ctx, const std::shared_ptr<const Ring2RingKeySet>& set) {
  std::lock_guard<std::mutex> guard(g_shared_mutex);
  std::erase_if(g_shared, [](const SharedSet& s) { return s.set.expired(); });
  g_shared.push_back({file, ctx.fingerprint, set});
}

// ---------------------------------------------------------------------------------------
// Per-thread slots. The state flags are trivially destructible, so they stay readable while
// the thread's destructors run; the holder is first touched once a set exists, which is
// when its destructor gets registered with the thread's exit.

enum class Life : unsigned char { Uncreated, Constructing, Alive, Destroyed };

thread_local std::array<Life, kMaxPrefixSumPieces + 1> t_life{};
thread_local const Ring2RingKeySet* t_set[kMaxPrefixSumPieces + 1] = {};

struct SlotHolder {
  std::array<std::shared_ptr<const Ring2RingKeySet>, kMaxPrefixSumPieces + 1> sets;
  ~SlotHolder() {
    for (std::size_t k = 0; k <= kMaxPrefixSumPieces; ++k) {
      t_life[k] = Life::Destroyed;
      t_set[k] = nullptr;
    }
  }
};
thread_local SlotHolder t_holder;

// The file's list decoded key by key, each key turned into its compact form before the next
// is decoded, so that at most one full key is held besides the file's bytes. Errors as
// read_key_file's, with the list decoder's messages.
Ring2RingKeySet read_compact_set(const std::string& path) {
  const FileBytes bytes = read_whole_file(path);
  try {
    fhe::ByteReader r(bytes.data.get(), bytes.size);
    const std::size_t count = r.get_count(8, "list length");
    Ring2RingKeySet set;
    for (std::size_t i = 0; i < count; ++i) {
      Ring2RingKey key;
      fhe::decode(r, key);
      set.push_back(fhe::make_compact_ring2ring_key(key, step_tasks()));
    }
    return set;
  } catch (const std::exception& e) {
    fatal("Failed to read from file " + path + ": " + e.what());
  }
}

std::shared_ptr<const Ring2RingKeySet> load_checked(const KeyContext& ctx, const std::string& path, std::size_t k) {
  const std::optional<FileId> before = file_id(path);
  if (before)
    if (auto set = find_shared(*before, ctx)) return set;
  auto set = std::make_shared<const Ring2RingKeySet>(read_compact_set(path));
  check_prefix_sum_key_set(ctx, *set, k, path);
  // Shared only when the file read is the one identified before.
  if (before && file_id(path) == before) share(*before, ctx, set);
  return set;
}

// Generates the k - 1 keys one after another and writes each as soon as it is made (the
// list layout: count, then the keys, the bytes write_key_list_file would write for the
// whole list), keeping only its compact form: one full key and its encoding are held at a
// time. Fatal error "Failed to write to file {path}: {error}" when the key directory cannot
// be made; the write's own failures and the generation's errors pass through, and leave no
// file.
std::shared_ptr<const Ring2RingKeySet> generate_and_write(const KeyContext& ctx, const PieceLayout& layout,
                                                          std::size_t k, const std::string& path,
                                                          fhe::EncryptionRandomGenerator& g) {
  auto set = std::make_shared<Ring2RingKeySet>();
  set->reserve(k - 1);
  auto produce = [&](const ByteSink& put) {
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
      set->push_back(fhe::make_compact_ring2ring_key(key, step_tasks()));
    }
  };
  if (const std::optional<std::string> error = write_file_replacing_pieces(path, produce, KeyFileAccess::Shared))
    fatal("Failed to write to file " + path + ": " + *error);
  return set;
}

}  // namespace

std::string prefix_sum_key_path(std::size_t k) {
  return "keys/pksk_ring2ring_onehot_encode_" + std::to_string(kMessageModulus * kCarryModulus) + "_" +
         std::to_string(k) + ".bin";
}

bool prefix_sum_key_file_exists(std::size_t k) { return key_file_exists(prefix_sum_key_path(k)); }

std::shared_ptr<const Ring2RingKeySet> load_or_generate_ring2ring_keys(std::size_t k) {
  const KeyContext& ctx = key_context();
  const PieceLayout layout = decompose_count(k);
  if (layout.piece_count() != k)
    fatal("load_or_generate_ring2ring_keys: no layout of " + std::to_string(k) + " pieces");
  { EncryptionGeneratorBorrow exists; }
  const std::string path = prefix_sum_key_path(k);

  // A missing file takes the generation lock and is looked for again: a process that
  // started generating first has written it by the time the lock is granted.
  KeyGenerationLock lock;
  if (!key_file_exists(path)) lock = KeyGenerationLock::acquire(kKeyDirectory);
  if (key_file_exists(path)) {
    lock = KeyGenerationLock();
    say("loading ring2ring onehot encode keys for " + std::to_string(k) + "...");
    return load_checked(ctx, path, k);
  }

  say("Generating ring2ring onehot encode keys for " + std::to_string(k) + "...");
  EncryptionGeneratorBorrow g;
  std::shared_ptr<const Ring2RingKeySet> made = generate_and_write(ctx, layout, k, path, g.get());
  if (const std::optional<FileId> id = file_id(path)) share(*id, ctx, made);
  return made;
}

const Ring2RingKeySet& prefix_sum_keys(std::size_t k) {
  if (k < 2 || k > kMaxPrefixSumPieces)
    fatal("prefix_sum_keys: no key set for " + std::to_string(k) + " pieces (2 to " +
          std::to_string(kMaxPrefixSumPieces) + ")");
  if (t_set[k]) return *t_set[k];
  if (t_life[k] == Life::Destroyed) fatal("prefix_sum_keys: used during thread teardown");
  if (t_life[k] == Life::Constructing) fatal("prefix_sum_keys: used while the set is being made");
  say("generating ring2ring prefixsum key for " + std::to_string(k) + "...");
  t_life[k] = Life::Constructing;
  std::shared_ptr<const Ring2RingKeySet> set;
  try {
    set = load_or_generate_ring2ring_keys(k);
  } catch (const FatalError&) {
    t_life[k] = Life::Uncreated;
    throw;
  } catch (const std::exception& e) {
    t_life[k] = Life::Uncreated;
    fatal(std::string("prefix_sum_keys: ") + e.what());
  } catch (...) {
    t_life[k] = Life::Uncreated;
    throw;
  }
  t_holder.sets[k] = std::move(set);
  t_set[k] = t_holder.sets[k].get();
  t_life[k] = Life::Alive;
  return *t_set[k];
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
  const std::size_t n = ctx.polynomial_size, size = ctx.glwe_dimension + 1;
  const PieceLayout layout = decompose_count(k);
  for (std::size_t i = 0; i < set.size(); ++i) {
    const fhe::CompactRing2RingKey& key = set[i];
    if (key.base_log != ctx.ks_base_log || key.level_count != ctx.ks_level || key.output_glwe_size != size ||
        key.output_polynomial_size != n || key.input_lwe_dimension != ctx.big_lwe_secret_key.dimension() ||
        key.data.size() != ctx.big_lwe_secret_key.dimension() * ctx.ks_level * size * n ||
        !(key.modulus == ctx.ciphertext_modulus))
      refuse("does not fit the parameter set (key " + std::to_string(i) + ")");
  }
  // One known encryption: a different multiple of delta at every coefficient's neighbourhood.
  fhe::EncryptionRandomGenerator g(fhe::system_seed(), fhe::system_seed());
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
