/*
 * Holds the out-of-line parts of key sets: fatal refusals for evaluation-only sets and
 * out-of-range prefix-sum piece counts, the Fourier packing key made once per set, the set
 * fingerprint, and the parameter text.
 */
#include "keys/key_set.h"

#include <tbb/task_arena.h>

#include "fhe/parallel_tasks.h"
#include "runtime/fatal_error.h"
#include "runtime/word_hash.h"

namespace molvar {

void isolated(const std::function<void()>& work) { tbb::this_task_arena::isolate(work); }

[[noreturn]] void no_prefix_sum_set(std::size_t k) {
  fatal("prefix_sum_keys: no key set for " + std::to_string(k) + " pieces (2 to " +
        std::to_string(kMaxPrefixSumPieces) + ")");
}

void require_secret_keys(const KeyContext& ctx, const char* op) {
  if (!ctx.evaluation_only) return;
  fatal(std::string(op) + ": this process holds evaluation keys only (" + ctx.key_directory +
        "): it computes on ciphertexts but cannot encrypt, decrypt or make keys");
}

const fhe::FourierPackingKeyswitchKey& KeySet::fourier_packing_keyswitch_key() const {
  // MadeOnce runs the conversion once per set, even with many callers; this returns only the
  // value, not whether this call made it.
  return fourier_packing_
      .get([&] { return fhe::convert_packing_key_to_fourier(keys_.packing_keyswitch_key, fhe::pool_thread_count()); })
      .first;
}

u64 key_set_fingerprint(const KeyContext& c) {
  const std::vector<u64>& ksk = c.keyswitch_key.data;
  const std::vector<u64>& pksk = c.packing_keyswitch_key.data;
  // The hash of the keyswitching key's words seeds the hash of the packing key's words, so both
  // keys decide the fingerprint.
  const u64 h = hash_words(kFingerprintHash, hash_words(kFingerprintHash, 0, ksk.data(), ksk.size()),
                           pksk.data(), pksk.size());
  // A fingerprint of 0 means no key set, so a hash of 0 becomes 1.
  return h == 0 ? 1 : h;
}

std::string parameters_text(const KeyContext& ctx) {
  return "LweShort params LWE degree: " + std::to_string(ctx.lwe_dimension) +
         ", GLWE degree: " + std::to_string(ctx.glwe_dimension) +
         ", GLWE poly degree: " + std::to_string(ctx.polynomial_size) +
         ", LWE std dev: " + noise_text(ctx.lwe_noise) + ", GLWE std dev: " + noise_text(ctx.glwe_noise);
}

}  // namespace molvar
