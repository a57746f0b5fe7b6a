// A key set: the keys of one set, its encoding constants, and every form derived from its
// keys, held once per process and shared by every thread that computes under it.
//
// A process may hold several key sets (threads started in other directories); a set is
// identified by its fingerprint, and values carry the fingerprint of the set they were made
// under. Each thread reaches its set through its key context (key_context.h).
#pragma once
#include <array>
#include <atomic>
#include <functional>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fhe/bootstrap_key.h"
#include "fhe/box_packing_keyswitch.h"
#include "fhe/glwe.h"
#include "fhe/keyswitch.h"
#include "fhe/lwe.h"
#include "fhe/packing_keyswitch.h"
#include "fhe/ring2ring_keyswitch.h"
#include "keys/parameter_set.h"

namespace molvar {

// All keys and encoding constants of one key set: the record every operation reads through
// key_context(). Made by load_or_generate_keys and never changed afterwards.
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
  std::size_t pbs_thread_count = kPbsThreadCount;  // recorded only; the lookup engine decides
  u64 message_modulus = kMessageModulus;
  u64 carry_modulus = kCarryModulus;
  u64 delta = kDelta;
  u64 half_delta = kHalfDelta;
  std::size_t box_size = 0;  // box_size_for(polynomial_size)
  // Identifies the set (key_set_fingerprint); every short ciphertext made under the set
  // carries it, and operations refuse ciphertexts of another set.
  u64 fingerprint = 0;
  // Loaded from an evaluation-only key directory: the secret keys are empty, and whatever
  // needs them is refused (require_secret_keys).
  bool evaluation_only = false;
  // Where the set's files are: the canonical path of the key directory it was loaded from
  // or generated into. Files that belong to the set and are made later (the prefix-sum key
  // sets) go there too, wherever the working directory has moved since.
  std::string key_directory;

  // Words of a short ciphertext's mask: the big LWE dimension k * N (also in an
  // evaluation-only set, whose secret keys are empty).
  std::size_t big_lwe_dimension() const { return glwe_dimension * polynomial_size; }
};

// A 64-bit hash of the set's public keys (the keyswitching and the packing keyswitching key;
// exact integers, unlike the bootstrapping key's Fourier form). Any two generated sets
// differ in it with overwhelming probability. Stable across processes and builds: byte
// formats of ciphertexts name their key set by it. Never 0, which stands for no key set.
u64 key_set_fingerprint(const KeyContext& ctx);

// FatalError "<op>: this process holds evaluation keys only (<directory>) ..." when ctx is
// an evaluation-only set.
void require_secret_keys(const KeyContext& ctx, const char* op);

// The text of getparams() for a key set.
std::string parameters_text(const KeyContext& ctx);

// A value made once, on first need, by whichever thread asks first; the others wait for it.
// A make that throws leaves it unmade, and the next get() tries again. make runs isolated
// from other pool work (tbb::this_task_arena::isolate), so that a thread waiting inside it
// for its own tasks never takes up a task that asks for the same value and waits on the lock
// the maker holds.
//
// Thread safety: get() may be called from any number of threads.
template <class T>
class MadeOnce {
 public:
  // The value and whether this call made it.
  template <class Make>
  std::pair<const T&, bool> get(Make&& make) const;

 private:
  mutable std::mutex mutex_;
  mutable std::unique_ptr<const T> value_;
  mutable std::atomic<const T*> ready_{nullptr};
};

// The prefix-sum keys of a layout of k pieces (onehot/prefix_sum_keys.h), in their compact form.
using Ring2RingKeySet = std::vector<fhe::CompactRing2RingKey>;
inline constexpr std::size_t kMaxPrefixSumPieces = 4;

// The keys of one set and, made once on first need, every form derived from them: the
// compact keyswitching key and the rotation's half of the Fourier bootstrapping key (made
// when the set is loaded), the Fourier form of the packing keyswitching key, and the
// prefix-sum key sets by piece count.
//
// Thread safety: immutable but for the derived forms, each made once (MadeOnce); a
// reference handed out stays valid as long as the KeySet lives. Threads share a set through
// std::shared_ptr<const KeySet>.
class KeySet {
 public:
  explicit KeySet(KeyContext keys) : keys_(std::move(keys)) {}
  KeySet(const KeySet&) = delete;
  KeySet& operator=(const KeySet&) = delete;

  const KeyContext& keys() const { return keys_; }
  u64 fingerprint() const { return keys_.fingerprint; }
  // The canonical path of the set's key directory.
  const std::string& directory() const { return keys_.key_directory; }

  // 64 MiB, made on the pool on first use.
  const fhe::FourierPackingKeyswitchKey& fourier_packing_keyswitch_key() const;

  // The set for k pieces (2 to kMaxPrefixSumPieces), made by make() (returning a
  // Ring2RingKeySet) on the first call for k, and whether this call made it. k outside that
  // range is a fatal error.
  template <class Make>
  std::pair<const Ring2RingKeySet&, bool> prefix_sum_set(std::size_t k, Make&& make) const;

 private:
  KeyContext keys_;
  MadeOnce<fhe::FourierPackingKeyswitchKey> fourier_packing_;
  std::array<MadeOnce<Ring2RingKeySet>, kMaxPrefixSumPieces + 1> prefix_sums_;
};

// ---------------------------------------------------------------------------------------

void isolated(const std::function<void()>& work);  // tbb::this_task_arena::isolate
[[noreturn]] void no_prefix_sum_set(std::size_t k);

template <class T>
template <class Make>
std::pair<const T&, bool> MadeOnce<T>::get(Make&& make) const {
  if (const T* v = ready_.load(std::memory_order_acquire)) return {*v, false};
  std::lock_guard<std::mutex> lock(mutex_);
  if (const T* v = ready_.load(std::memory_order_relaxed)) return {*v, false};
  std::unique_ptr<const T> made;
  isolated([&] { made = std::make_unique<const T>(make()); });
  value_ = std::move(made);
  ready_.store(value_.get(), std::memory_order_release);
  return {*value_, true};
}

template <class Make>
std::pair<const Ring2RingKeySet&, bool> KeySet::prefix_sum_set(std::size_t k, Make&& make) const {
  if (k < 2 || k > kMaxPrefixSumPieces) no_prefix_sum_set(k);
  return prefix_sums_[k].get(std::forward<Make>(make));
}

}  // namespace molvar
