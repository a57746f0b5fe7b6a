#include "keys/key_set.h"

#include <tbb/task_arena.h>

#include "fhe/parallel_tasks.h"
#include "runtime/fatal_error.h"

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
  return fourier_packing_
      .get([&] { return fhe::convert_packing_key_to_fourier(keys_.packing_keyswitch_key, fhe::pool_thread_count()); })
      .first;
}

// ---------------------------------------------------------------------------------------
// Fingerprint.

namespace {
// Rounds and finish of a 64-bit multiply-rotate hash over 4 lanes. Part of the byte formats
// that name key sets: never change these constants.
constexpr u64 kPrime1 = 0x9E3779B185EBCA87ull;
constexpr u64 kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr u64 kPrime3 = 0x165667B19E3779F9ull;

constexpr u64 rotl(u64 x, int r) { return (x << r) | (x >> (64 - r)); }
constexpr u64 round_of(u64 acc, u64 word) { return rotl(acc + word * kPrime2, 31) * kPrime1; }
constexpr u64 avalanche(u64 h) {
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

u64 hash_words(u64 seed, const std::vector<u64>& words) {
  u64 lane[4] = {seed + kPrime1, seed + kPrime2, seed, seed - kPrime1};
  const std::size_t n = words.size(), whole = n - n % 4;
  for (std::size_t i = 0; i < whole; i += 4)
    for (std::size_t l = 0; l < 4; ++l) lane[l] = round_of(lane[l], words[i + l]);
  u64 h = rotl(lane[0], 1) + rotl(lane[1], 7) + rotl(lane[2], 12) + rotl(lane[3], 18);
  for (std::size_t i = whole; i < n; ++i) h = round_of(h, words[i]);
  return avalanche(h ^ (n * kPrime3));
}
}  // namespace

u64 key_set_fingerprint(const KeyContext& c) {
  u64 h = hash_words(0, c.keyswitch_key.data);
  h = hash_words(h, c.packing_keyswitch_key.data);
  return h == 0 ? 1 : h;
}

std::string parameters_text(const KeyContext& ctx) {
  return "LweShort params LWE degree: " + std::to_string(ctx.lwe_dimension) +
         ", GLWE degree: " + std::to_string(ctx.glwe_dimension) +
         ", GLWE poly degree: " + std::to_string(ctx.polynomial_size) +
         ", LWE std dev: " + noise_text(ctx.lwe_noise) + ", GLWE std dev: " + noise_text(ctx.glwe_noise);
}

}  // namespace molvar
