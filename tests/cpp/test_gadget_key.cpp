// Gadget keys (the LWE keyswitching key and the LWE packing keyswitching key): the words made
// from fixed seeds, and how much of each random stream they use, are pinned, so that keys
// written by one build are the keys every later build makes from the same generator state.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fhe/glwe.h"
#include "fhe/keyswitch.h"
#include "fhe/lwe.h"
#include "fhe/packing_keyswitch.h"
#include "fhe/random.h"

using namespace fhe;

namespace {

std::uint64_t fnv(std::uint64_t h, const u64* words, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    for (int b = 0; b < 64; b += 8) h = (h ^ ((words[i] >> b) & 0xff)) * 0x100000001b3ull;
  return h;
}

// The key words, then the next word of each stream: a generator that drew more or fewer
// words, or drew them in another order, changes the hash.
std::uint64_t digest(const std::vector<u64>& data, EncryptionRandomGenerator& g) {
  const u64 after[2] = {g.mask.next_u64(), g.noise.next_u64()};
  return fnv(fnv(0xcbf29ce484222325ull, data.data(), data.size()), after, 2);
}

// Bounded uniform noise is drawn with integer arithmetic only, so the pinned values do not
// depend on the platform's floating-point library.
const NoiseDistribution kNoise{NoiseDistribution::Kind::TUniform, 0.0, 0.0, 20};

struct Seeded {
  SecretRandomGenerator sg{u128{0x5eed}};
  EncryptionRandomGenerator eg{u128{0x3a5c} << 64 | 7, u128{0x401e} << 70 | 11};
};

TEST(GadgetKey, LweKeyswitchKeyFromFixedSeedsIsPinned) {
  struct Case {
    std::size_t input_dimension, output_dimension, base_log, level_count;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {40, 24, 3, 5, 15372251241916425672ull},
      {17, 9, 23, 1, 2462612458724354653ull},
  };
  for (const Case& c : cases) {
    Seeded s;
    const LweSecretKey in = generate_lwe_secret_key(s.sg, c.input_dimension);
    const LweSecretKey out = generate_lwe_secret_key(s.sg, c.output_dimension);
    const LweKeyswitchKey k = generate_lwe_keyswitch_key(in, out, c.base_log, c.level_count, kNoise, s.eg);
    ASSERT_EQ(k.data.size(), c.input_dimension * c.level_count * (c.output_dimension + 1));
    EXPECT_EQ(digest(k.data, s.eg), c.expected) << "base log " << c.base_log << ", levels " << c.level_count;
  }
}

TEST(GadgetKey, PackingKeyswitchKeyFromFixedSeedsIsPinned) {
  struct Case {
    std::size_t input_dimension, glwe_dimension, polynomial_size, base_log, level_count;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {12, 1, 64, 23, 1, 14064317029209956607ull},
      {7, 2, 32, 3, 4, 10505704896550570621ull},
  };
  for (const Case& c : cases) {
    Seeded s;
    const LweSecretKey in = generate_lwe_secret_key(s.sg, c.input_dimension);
    const GlweSecretKey out = generate_glwe_secret_key(s.sg, c.glwe_dimension, c.polynomial_size);
    const LwePackingKeyswitchKey k =
        generate_lwe_packing_keyswitch_key(in, out, c.base_log, c.level_count, kNoise, s.eg);
    ASSERT_EQ(k.data.size(),
              c.input_dimension * c.level_count * (c.glwe_dimension + 1) * c.polynomial_size);
    EXPECT_EQ(digest(k.data, s.eg), c.expected) << "base log " << c.base_log << ", levels " << c.level_count;
  }
}

}  // namespace
