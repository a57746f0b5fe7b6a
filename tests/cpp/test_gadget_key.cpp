// Gadget keys (the LWE keyswitching key and the LWE packing keyswitching key), their compact
// 32-bit form, and the digits keyswitches take from them. The words made from fixed seeds, and how much of each random
// stream they use, are pinned, so that keys written by one build are the keys every later
// build makes from the same generator state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/compact_key.h"
#include "fhe/decomposition.h"
#include "fhe/gadget_key.h"
#include "fhe/glwe.h"
#include "fhe/keyswitch.h"
#include "fhe/lwe.h"
#include "fhe/packing_keyswitch.h"
#include "fhe/random.h"
#include "fhe/ring2ring_keyswitch.h"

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

TEST(GadgetKey, RowsHoldEachInputAtEachLevelLeastSignificantFirst) {
  const DecompositionParams p{4, 3};
  const std::size_t inputs = 5, row_words = 3;
  std::vector<u64> data;
  std::size_t calls = 0;
  generate_gadget_key(
      "test", inputs, p, row_words, GadgetKeyPages::Normal,
      [&](std::size_t j, u64 scale, u64* row) {
        row[0] = j;
        row[1] = scale;
        row[2] = calls++;
      },
      data);
  ASSERT_EQ(data.size(), inputs * p.level_count * row_words);
  for (std::size_t j = 0; j < inputs; ++j)
    for (std::size_t b = 0; b < p.level_count; ++b) {
      const u64* row = data.data() + (j * p.level_count + b) * row_words;
      EXPECT_EQ(row[0], j);
      EXPECT_EQ(row[1], u64{1} << (64 - 4 * (p.level_count - b))) << "row " << j << ", " << b;
      EXPECT_EQ(row[2], j * p.level_count + b) << "rows are encrypted in storage order";
    }
}

// Parameters a keyswitching key cannot use are refused before anything is allocated or drawn.
TEST(GadgetKey, RefusesUnusableDecompositions) {
  struct Case {
    DecompositionParams p;
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {{3, 5}, ""},
      {{21, 3}, ""},  // 63 bits, the most a word allows
      {{1, kMaxLevels}, ""},
      {{3, 0}, "op: level count 0"},
      {{3, kMaxLevels + 1}, "op: level count 17"},
      {{0, 5}, "op: base log 0 with level count 5"},
      {{16, 4}, "op: base log 16 with level count 4"},
      {{~std::size_t{0}, 2}, "op: base log 18446744073709551615 with level count 2"},
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.p.base_log) + "/" + std::to_string(c.p.level_count);
    std::vector<u64> data{7};
    std::size_t calls = 0;
    const auto generate = [&] {
      generate_gadget_key("op", 2, c.p, 4, GadgetKeyPages::Huge, [&](std::size_t, u64, u64*) { ++calls; },
                          data);
    };
    if (*c.message == 0) {
      EXPECT_NO_THROW(generate()) << label;
      EXPECT_EQ(calls, 2 * c.p.level_count) << label;
      continue;
    }
    try {
      generate();
      ADD_FAILURE() << label << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(calls, 0u) << label;
    EXPECT_EQ(data, std::vector<u64>{7}) << label;
  }
  std::vector<u64> data;
  const auto nothing = [](std::size_t, u64, u64*) {};
  EXPECT_THROW(generate_gadget_key("op", std::size_t{1} << 62, {3, 5}, 864, GadgetKeyPages::Huge, nothing, data),
               std::invalid_argument);
  EXPECT_TRUE(data.empty());
}

// A key decoded from a file carries any base log: the keyswitches refuse one whose
// decomposition does not fit a word instead of shifting past the word.
TEST(GadgetKey, KeyswitchesRefuseKeysWhoseDecompositionDoesNotFit) {
  LweKeyswitchKey k;
  k.base_log = 13;
  k.level_count = 5;
  k.output_lwe_size = 3;
  k.data.assign(2 * 5 * 3, 0);
  const std::vector<u64> in(3, 1);
  std::vector<u64> out(3);
  EXPECT_THROW(keyswitch(k, in.data(), out.data()), std::invalid_argument);
  k.base_log = 3;
  const CompactKeyswitchKey compact = make_compact_keyswitch_key(k);
  k.base_log = 0;
  EXPECT_THROW(keyswitch(make_compact_keyswitch_key(k), in.data(), out.data(), 1), std::invalid_argument);
  EXPECT_NO_THROW(keyswitch(compact, in.data(), out.data(), 1));

  LwePackingKeyswitchKey pk;
  pk.base_log = 64;
  pk.level_count = 1;
  pk.output_glwe_size = 2;
  pk.output_polynomial_size = 4;
  pk.data.assign(2 * 8, 0);
  GlweCiphertext g;
  EXPECT_THROW(packing_keyswitch(pk, in.data(), g), std::invalid_argument);
  pk.base_log = 23;
  EXPECT_NO_THROW(packing_keyswitch(pk, in.data(), g));
}

// x rounded half up to its top e bits, as a multiple of 2^(64-e) modulo 2^64.
u64 rounded_reference(u64 x, std::size_t e) {
  const unsigned drop = 64 - static_cast<unsigned>(e);
  return static_cast<u64>(((static_cast<u128>(x) + (u128{1} << (drop - 1))) >> drop) << drop);
}

TEST(GadgetDigits, DecomposeAllRecomposesEveryValueInRowOrder) {
  CsPrng r(u128{99});
  std::vector<u64> in(300);
  r.fill(in.data(), in.size() * sizeof(u64));
  in.insert(in.end(), {0, ~u64{0}, u64{1} << 63, (u64{1} << 63) - 1});
  for (const DecompositionParams p : {DecompositionParams{3, 5}, DecompositionParams{23, 1},
                                      DecompositionParams{21, 3}, DecompositionParams{9, 7},
                                      DecompositionParams{1, 16}}) {
    const std::size_t L = p.level_count, e = p.base_log * L;
    std::vector<i64> wide(in.size() * L);
    std::vector<std::int32_t> narrow(in.size() * L);
    decompose_all(in.data(), in.size(), p, wide.data());
    decompose_all(in.data(), in.size(), p, narrow.data());
    for (std::size_t j = 0; j < in.size(); ++j) {
      u64 sum = 0;
      for (std::size_t b = 0; b < L; ++b) {
        const i64 d = wide[j * L + b];
        ASSERT_LE(d < 0 ? -d : d, i64{1} << (p.base_log - 1)) << "value " << j;
        ASSERT_EQ(static_cast<std::uint32_t>(narrow[j * L + b]), static_cast<std::uint32_t>(d));
        sum += static_cast<u64>(d) * gadget_scale(p.base_log, L - b);
      }
      ASSERT_EQ(sum, rounded_reference(in[j], e)) << "base log " << p.base_log << ", levels " << L
                                                   << ", value " << in[j];
    }
  }
}

// ---------------------------------------------------------------------------------------
// The compact form

// sums[c] = sum_r digits[r] * round(word (r, c) / 2^32) mod 2^32, written out row by row
// from the full words, ties rounded up.
std::vector<std::uint32_t> compact_sums_reference(const std::vector<u64>& words, const std::vector<std::uint32_t>& digits,
                                                  std::size_t columns) {
  std::vector<std::uint32_t> sums(columns, 0);
  for (std::size_t r = 0; r < digits.size(); ++r)
    for (std::size_t c = 0; c < columns; ++c) {
      const u64 w = words[r * columns + c];
      const auto high = static_cast<std::uint32_t>((w >> 32) + ((w >> 31) & 1));
      sums[c] += digits[r] * high;
    }
  return sums;
}

// Every shape of block: full blocks of the vector kernels (16, 144, 256 columns) with a
// narrower last one, widths no kernel takes (7, 40), a block wider than the key; rows of
// digit 0 read or skipped, on one to three tasks: the sums are always those of the rounded
// words, so neither the layout nor skipping can change a switch.
TEST(CompactKey, SumsAreThoseOfTheRoundedWordsForEveryLayout) {
  struct Case {
    std::size_t rows, columns, block_width;
  };
  const Case cases[] = {{37, 50, 16}, {40, 300, 144}, {25, 4096, 256}, {31, 23, 7}, {12, 100, 40}, {9, 30, 1000}};
  CsPrng r(u128{0xc0a7});
  for (const Case& c : cases) {
    std::vector<u64> words(c.rows * c.columns);
    r.fill(words.data(), words.size() * sizeof(u64));
    // Words at the rounding boundary: exactly half way (up), just below it (down), and the
    // top word, which rounds to 0 modulo 2^64.
    words[0] = (u64{5} << 32) | (u64{1} << 31);
    words[1] = (u64{5} << 32) | ((u64{1} << 31) - 1);
    words[2] = ~u64{0};
    std::vector<std::uint32_t> digits(c.rows);
    for (std::size_t i = 0; i < c.rows; ++i)
      digits[i] = i % 3 == 0 ? 0 : static_cast<std::uint32_t>(static_cast<std::int32_t>(r.next_u64() % 9) - 4);
    const std::vector<std::uint32_t> want = compact_sums_reference(words, digits, c.columns);
    for (ZeroDigitRows zero : {ZeroDigitRows::Read, ZeroDigitRows::Skip})
      for (std::size_t tasks : {1, 2, 3}) {
        SCOPED_TRACE(::testing::Message() << c.rows << " x " << c.columns << ", block " << c.block_width
                                          << (zero == ZeroDigitRows::Skip ? ", skipping" : ", reading")
                                          << " zero rows, " << tasks << " tasks");
        const CompactKey key = make_compact_key(words.data(), c.rows, c.columns, {c.block_width, zero}, tasks);
        ASSERT_EQ(key.data.size(), c.rows * c.columns);
        EXPECT_NO_THROW(check_compact_key("test", key, c.rows, c.columns));
        std::vector<std::uint32_t> sums(c.columns, 0xdead);
        compact_key_sums(key, digits.data(), sums.data(), tasks);
        EXPECT_EQ(sums, want);
      }
  }
}

TEST(CompactKey, ShapesThatDoNotFitAreRefused) {
  const std::vector<u64> words(6 * 10, 1);
  EXPECT_THROW(make_compact_key(words.data(), 6, 10, {0, ZeroDigitRows::Read}, 1), std::invalid_argument);
  const CompactKey key = make_compact_key(words.data(), 6, 10, {4, ZeroDigitRows::Read}, 1);
  CompactKey short_data = key;
  short_data.data.pop_back();
  const struct {
    const char* name;
    const CompactKey& key;
    std::size_t rows, columns;
  } misfits[] = {
      {"other rows", key, 5, 10},
      {"other columns", key, 6, 12},
      {"words missing", short_data, 6, 10},
  };
  for (const auto& m : misfits) {
    try {
      check_compact_key("some_switch", m.key, m.rows, m.columns);
      ADD_FAILURE() << m.name << ": not refused";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).rfind("some_switch: a compact key of ", 0), 0u) << m.name << ": " << e.what();
    }
  }
  EXPECT_NO_THROW(check_compact_key("some_switch", key, 6, 10));
}

// The compact switches of fixed inputs under keys from fixed seeds: their words are pinned,
// so a change of the rounding, the layout or the digits shows here.
TEST(CompactKey, SwitchesFromFixedSeedsArePinned) {
  Seeded s;
  const LweSecretKey in = generate_lwe_secret_key(s.sg, 300);
  const LweSecretKey out = generate_lwe_secret_key(s.sg, 200);
  const CompactKeyswitchKey lwe = make_compact_keyswitch_key(generate_lwe_keyswitch_key(in, out, 3, 5, kNoise, s.eg));
  const GlweSecretKey glwe = generate_glwe_secret_key(s.sg, 1, 64);
  const BoxResize resize{8, 2, 5, 3};
  const CompactRing2RingKey r2r = make_compact_ring2ring_key(
      generate_ring2ring_key(glwe_key_as_lwe_key(glwe), glwe, 3, 5, kNoise, {}, s.eg, resize, 2), 2);
  CsPrng r(u128{0x5117c4});
  std::vector<u64> lwe_words, r2r_words;
  for (int t = 0; t < 4; ++t)
    for (std::size_t tasks : {1, 2}) {
      std::vector<u64> input(301), switched(201);
      r.fill(input.data(), input.size() * sizeof(u64));
      keyswitch(lwe, input.data(), switched.data(), tasks);
      lwe_words.insert(lwe_words.end(), switched.begin(), switched.end());
      GlweCiphertext c = glwe_zero(2, 64);
      r.fill(c.data.data(), c.data.size() * sizeof(u64));
      const GlweCiphertext moved = ring2ring_keyswitch(r2r, resize, c, tasks);
      r2r_words.insert(r2r_words.end(), moved.data.begin(), moved.data.end());
    }
  EXPECT_EQ(fnv(0xcbf29ce484222325ull, lwe_words.data(), lwe_words.size()), 12005837410818484788ull);
  EXPECT_EQ(fnv(0xcbf29ce484222325ull, r2r_words.data(), r2r_words.size()), 14983241440912593038ull);
}

}  // namespace
