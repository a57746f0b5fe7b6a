// LWE keyswitching from one LWE key to another (here from the big key of dimension 2048 to
// the small key of dimension 863).
//
// Thread safety: the keyswitches only read their key and input, and may run on many threads
// at once; key generation draws from the generator it is given, which needs exclusive use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fhe/compact_key.h"
#include "fhe/decomposition.h"
#include "fhe/lwe.h"

namespace fhe {

// For each input coefficient j and each level (least significant first), an LWE encryption
// under the output key of s_j * 2^(64 - base_log*level).
struct LweKeyswitchKey {
  std::vector<u64> data;
  std::size_t base_log = 0;
  std::size_t level_count = 0;
  std::size_t output_lwe_size = 0;
  CiphertextModulus modulus;
  std::size_t input_lwe_dimension() const {
    return level_count && output_lwe_size ? data.size() / (level_count * output_lwe_size) : 0;
  }
};

// The key in compact form (compact_key.h): keyswitching with it adds an error of about 2^38
// (standard deviation), far below the keyswitch noise (about 2^53) and the modulus switch
// that follows, and halves the memory traffic that bounds the keyswitch.
//
// Blocks of 144 output columns (the 864 of the small key make 6), whose sums fit nine
// 512-bit registers. Rows of digit 0 (one in eight) are skipped, as in the ring-to-ring key:
// a row's piece of a block is 576 bytes, nine cache lines, and skipping them measured no
// slower than reading them (at best a few percent faster).
inline constexpr CompactKeyLayout kCompactKeyswitchLayout{144, ZeroDigitRows::Skip};

struct CompactKeyswitchKey {
  CompactKey words;  // rows() rows of output_lwe_size columns
  std::size_t base_log = 0;
  std::size_t level_count = 0;
  std::size_t input_lwe_dimension = 0;
  std::size_t output_lwe_size = 0;
  std::size_t rows() const { return input_lwe_dimension * level_count; }
};

// The rows are made by generate_gadget_key (gadget_key.h), which refuses a decomposition a
// keyswitching key cannot use (std::invalid_argument).
LweKeyswitchKey generate_lwe_keyswitch_key(const LweSecretKey& input_key,
                                           const LweSecretKey& output_key, std::size_t base_log,
                                           std::size_t level_count, const NoiseDistribution& noise,
                                           EncryptionRandomGenerator& g);
// The compact form of key, made on the calling thread.
CompactKeyswitchKey make_compact_keyswitch_key(const LweKeyswitchKey& key);

// out (output_lwe_size words) = keyswitch of in (input dimension + 1 words), exact. Both
// keyswitches throw std::invalid_argument for a key whose decomposition does not pass
// check_key_decomposition (a key decoded from a file may carry any).
void keyswitch(const LweKeyswitchKey& key, const u64* in, u64* out);
// The same with the compact key, split over at most task_count tasks of the thread pool.
// The result does not depend on task_count. Also throws std::invalid_argument for compact
// words that do not have the key's shape.
void keyswitch(const CompactKeyswitchKey& key, const u64* in, u64* out, std::size_t task_count);

// Inputs that go through the compact key together (see keyswitch_each), and the rows of a
// block that are applied to all of them before the next rows are read: 64 rows of a full
// block are 36 KB, which stay in the level-1 cache (48 KB here) while every input of the
// group uses them. The digits of a group (40 KB per input here) and its sums stay in the
// level-2 cache.
inline constexpr std::size_t kKeyswitchTogether = 16;
inline constexpr std::size_t kKeyswitchRowsPerPass = 64;

// out[i] = keyswitch(key, in[i], out[i], task_count) for i < count, word for word, with the
// key read from memory once for every kKeyswitchTogether inputs instead of once per input.
// No out[j] may overlap any in[i]. Same exceptions as keyswitch, thrown before any output is
// written.
void keyswitch_each(const CompactKeyswitchKey& key, const u64* const* in, std::size_t count, u64* const* out,
                    std::size_t task_count);

}  // namespace fhe
