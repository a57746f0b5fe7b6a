// Keyswitches into GLWE ciphertexts: the box packing of many LWE ciphertexts (both forms,
// batches, inputs extracted on the fly) and the ring-to-ring keyswitch with its keys and
// their compact form, checked on decrypted phases and against each other.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine_fixture.h"
#include "fhe/box_packing_keyswitch.h"
#include "fhe/ring2ring_keyswitch.h"

using namespace fhe;
using namespace engine_fixture;

namespace {

constexpr std::size_t kLweSize = params::kBigLweDimension + 1;

// The multiple of delta (modulo 32) nearest to a phase.
std::uint32_t round_delta(u64 phase) { return static_cast<std::uint32_t>(((phase + kDelta / 2) >> 59) & 31); }

std::vector<u64> phase_of(const GlweCiphertext& c) { return glwe_phase(keys().glwe, c); }

// Encryptions of delta * value under the big key, end to end.
std::vector<u64> encrypt_list(const std::vector<std::uint32_t>& values) {
  std::vector<u64> list;
  for (std::uint32_t v : values) {
    const LweCiphertext c = lwe_encrypt(keys().big, v * kDelta, kLweNoise, keys().eg);
    list.insert(list.end(), c.data.begin(), c.data.end());
  }
  return list;
}

std::size_t count_of(const std::vector<u64>& list) { return list.size() / kLweSize; }

// The phase the packing must give: value t on t*box ... t*box + box - 1, negacyclic.
std::vector<u64> expected_packing(const std::vector<std::uint32_t>& values, std::size_t box) {
  std::vector<u64> want(kN, 0);
  for (std::size_t t = 0; t < values.size(); ++t)
    for (std::size_t i = 0; i < box; ++i) {
      const std::size_t q = (t * box + i) % (2 * kN);
      const u64 v = kDelta * values[t];
      want[q % kN] += q < kN ? v : u64{0} - v;
    }
  return want;
}

// Largest |phase - want| over the coefficients, in bits (log2).
double noise_bits(const std::vector<u64>& phase, const std::vector<u64>& want) {
  double worst = 0;
  for (std::size_t i = 0; i < phase.size(); ++i)
    worst = std::max(worst, std::fabs(static_cast<double>(static_cast<i64>(phase[i] - want[i]))));
  return worst > 0 ? std::log2(worst) : 0;
}

GlweCiphertext pack(const std::vector<u64>& in, std::size_t box, bool fourier, std::size_t tasks = 8) {
  GlweCiphertext out;
  if (fourier)
    box_packing_keyswitch_fourier(keys().fourier_packing_key(), in.data(), count_of(in), box, out, tasks);
  else
    box_packing_keyswitch(keys().packing_key(), in.data(), count_of(in), box, out, tasks);
  return out;
}

GlweCiphertext encrypt_poly(const std::vector<u64>& plain) {
  GlweCiphertext c = glwe_zero(params::kGlweDimension + 1, kN);
  glwe_encrypt_into(keys().glwe, plain.data(), kGlweNoise, keys().eg, c.data.data());
  return c;
}

// The accumulator whose phase is delta * (i % 16) at coefficient i, encrypted.
GlweCiphertext encrypted_ramp() {
  std::vector<u64> plain(kN);
  for (std::size_t i = 0; i < kN; ++i) plain[i] = kDelta * (i % 16);
  return encrypt_poly(plain);
}

// The sample extractions of `degrees` from c, end to end, the first negated_count negated.
std::vector<u64> extract_list(const GlweCiphertext& c, const std::vector<std::size_t>& degrees,
                              std::size_t negated_count) {
  std::vector<u64> list(degrees.size() * kLweSize);
  for (std::size_t t = 0; t < degrees.size(); ++t) {
    u64* slot = list.data() + t * kLweSize;
    sample_extract_into(c, degrees[t], slot);
    if (t < negated_count)
      for (std::size_t i = 0; i < kLweSize; ++i) slot[i] = u64{0} - slot[i];
  }
  return list;
}

// A packing key of several levels (the system's has one), base log 8, three levels.
const LwePackingKeyswitchKey& three_level_packing_key() {
  static const LwePackingKeyswitchKey key =
      generate_lwe_packing_keyswitch_key(keys().big, keys().glwe, 8, 3, kGlweNoise, keys().eg);
  return key;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Box packing

TEST(BoxPacking, BoxesHoldTheInputsInBothForms) {
  const std::vector<u64> in = encrypt_list({1, 2, 3});
  for (bool fourier : {false, true}) {
    SCOPED_TRACE(fourier ? "fourier" : "per input");
    // Boxes of 4 and 512; boxes of 1000 and 1024, the third passing N and so negated at the
    // bottom (powers of two from 8 on take the Fourier form's reduced transforms).
    for (std::size_t box : {std::size_t{4}, std::size_t{512}, std::size_t{1000}, std::size_t{1024}}) {
      const std::vector<u64> phase = phase_of(pack(in, box, fourier));
      const std::vector<u64> want = expected_packing({1, 2, 3}, box);
      for (std::size_t i = 0; i < phase.size(); ++i)
        ASSERT_EQ(round_delta(phase[i]), round_delta(want[i])) << "box " << box << " coefficient " << i;
    }
    // Box 0: nothing is added, the output is zero.
    const GlweCiphertext zero = pack(in, 0, fourier);
    EXPECT_TRUE(std::all_of(zero.data.begin(), zero.data.end(), [](u64 w) { return w == 0; }));
  }
}

TEST(BoxPacking, ResultDoesNotDependOnTasksAndFourierNoiseIsSmall) {
  std::vector<std::uint32_t> values(256);
  for (std::size_t t = 0; t < values.size(); ++t) values[t] = static_cast<std::uint32_t>((t * 7) % 16);
  const std::vector<u64> in = encrypt_list(values);
  const std::vector<u64> want = expected_packing(values, 8);
  const FourierPackingKeyswitchKey& key = keys().fourier_packing_key();
  // Packings batched over one pass of the key give each packing's own result, whatever the
  // batch and the pool: boxes of the reduced transforms (8, 32) and of the full one (4).
  {
    const std::vector<std::pair<std::size_t, std::size_t>> shapes = {{256, 8}, {48, 32}, {100, 4}};
    for (std::size_t pool : {1, 2}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, pool);
      std::vector<GlweCiphertext> outs(shapes.size());
      std::vector<BoxPacking> jobs;
      for (std::size_t i = 0; i < shapes.size(); ++i)
        jobs.push_back({in.data() + i * kLweSize, shapes[i].first, shapes[i].second, &outs[i]});
      box_packing_keyswitch_fourier_batch(key, jobs, 8);
      for (std::size_t i = 0; i < shapes.size(); ++i) {
        GlweCiphertext alone;
        box_packing_keyswitch_fourier(key, jobs[i].inputs, jobs[i].count, jobs[i].box, alone, 1);
        EXPECT_EQ(outs[i].data, alone.data) << "pool " << pool << ", packing " << i;
      }
    }
  }
  EXPECT_EQ(pack(in, 8, false, 1).data, pack(in, 8, false, 3).data);
  // The Fourier form's rounding stays far below the decryption margin of 2^58.
  const std::vector<u64> exact_phase = phase_of(pack(in, 8, false)), fourier_phase = phase_of(pack(in, 8, true));
  const double pks = noise_bits(exact_phase, want), total = noise_bits(fourier_phase, want);
  const double extra = noise_bits(fourier_phase, exact_phase);
  std::printf("packing 256 inputs, box 8, largest noise: 2^%.1f by keyswitches, 2^%.1f Fourier form "
              "(Fourier - keyswitches: 2^%.1f)\n", pks, total, extra);
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(round_delta(fourier_phase[i]), round_delta(want[i])) << i;
  EXPECT_LT(extra, 54);
  EXPECT_LT(total, 55);
}

// A key of several levels (the system's has one): both forms and both kinds of input pack
// the right values, and extracted inputs give their list's result bit for bit.
TEST(BoxPacking, KeyOfSeveralLevels) {
  const LwePackingKeyswitchKey& key = three_level_packing_key();
  const FourierPackingKeyswitchKey fourier = convert_packing_key_to_fourier(key, 2);
  const GlweCiphertext source = encrypted_ramp();
  std::vector<std::size_t> degrees(40);
  for (std::size_t t = 0; t < degrees.size(); ++t) degrees[t] = (kN - 3 + 5 * t) % kN;  // values (5t - 3) mod 16
  const std::vector<u64> list = extract_list(source, degrees, 0);
  for (std::size_t box : {std::size_t{8}, std::size_t{4}}) {
    SCOPED_TRACE(::testing::Message() << "box " << box);
    GlweCiphertext from_list, extracted, exact;
    box_packing_keyswitch_fourier_batch(fourier,
                                        {{list.data(), degrees.size(), box, &from_list},
                                         {nullptr, degrees.size(), box, &extracted, &source, degrees.data(), 0}},
                                        2);
    EXPECT_EQ(extracted.data, from_list.data);
    box_packing_keyswitch(key, list.data(), degrees.size(), box, exact, 2);
    std::vector<std::uint32_t> values;
    for (std::size_t d : degrees) values.push_back(static_cast<std::uint32_t>(d % 16));
    const std::vector<u64> want = expected_packing(values, box);
    for (const GlweCiphertext* c : {&from_list, &exact}) {
      const std::vector<u64> phase = phase_of(*c);
      for (std::size_t i = 0; i < kN; ++i) ASSERT_EQ(round_delta(phase[i]), round_delta(want[i])) << i;
    }
  }
}

// The Fourier form has one rounding rule for its digits: exact ties go to even, with one
// level or several, for listed and for extracted inputs. Mask words set exactly half way
// between two multiples of the last level's weight pack, bit for bit, like the same words
// rounded ties-to-even beforehand; rounding ties up would make half of them differ.
TEST(BoxPacking, FourierDigitsRoundTiesToEvenAtEveryLevelCount) {
  for (const LwePackingKeyswitchKey* key : {&keys().packing_key(), &three_level_packing_key()}) {
    const std::size_t e = key->base_log * key->level_count, drop = 64 - e;
    SCOPED_TRACE(::testing::Message() << key->level_count << " levels of " << key->base_log << " bits");
    const FourierPackingKeyswitchKey fourier = convert_packing_key_to_fourier(*key, 2);
    GlweCiphertext ties = encrypted_ramp(), rounded = ties;
    for (std::size_t i = 0; i < kN; ++i) {  // the mask polynomial
      const u64 q = ties.data[i] >> drop;
      ties.data[i] = (q << drop) | (u64{1} << (drop - 1));
      rounded.data[i] = (q + (q & 1)) << drop;
    }
    std::vector<std::size_t> degrees(40);
    for (std::size_t t = 0; t < degrees.size(); ++t) degrees[t] = (kN - 3 + 5 * t) % kN;
    const std::vector<u64> tie_list = extract_list(ties, degrees, 3), rounded_list = extract_list(rounded, degrees, 3);
    for (std::size_t box : {std::size_t{8}, std::size_t{4}}) {
      SCOPED_TRACE(::testing::Message() << "box " << box);
      GlweCiphertext out[4];
      box_packing_keyswitch_fourier_batch(fourier,
                                          {{tie_list.data(), degrees.size(), box, &out[0]},
                                           {rounded_list.data(), degrees.size(), box, &out[1]},
                                           {nullptr, degrees.size(), box, &out[2], &ties, degrees.data(), 3},
                                           {nullptr, degrees.size(), box, &out[3], &rounded, degrees.data(), 3}},
                                          2);
      EXPECT_EQ(out[0].data, out[1].data) << "listed inputs";
      EXPECT_EQ(out[2].data, out[3].data) << "extracted inputs";
      EXPECT_EQ(out[0].data, out[2].data);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Ring-to-ring keyswitch

TEST(Ring2Ring, KeyGenerationDrawsLikeOneEncryptionAfterAnother) {
  // Small parameters, where every plaintext of the key can be written down: block j, level
  // l holds g(source(p) + j) * 2^(64 - 3l) at coefficient p, g the signed key coefficient.
  const std::size_t n = 16;
  SecretRandomGenerator secret(7);
  const GlweSecretKey glwe = generate_glwe_secret_key(secret, 1, n);
  const LweSecretKey sk = glwe_key_as_lwe_key(glwe);
  const BoxResize resize{4, 2, 3, 2};
  const auto noise = NoiseDistribution::gaussian(1e-12);
  const std::vector<std::int64_t> src = box_resize_sources(resize, n);
  std::vector<u64> plains;
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t level = 2; level >= 1; --level)
      for (std::size_t p = 0; p < n; ++p) {
        u64 v = 0;
        if (src[p] != kNoSource) {
          const std::int64_t pos = src[p] + static_cast<std::int64_t>(j);
          const u64 s = sk.data[static_cast<std::size_t>(pos % static_cast<std::int64_t>(n))];
          v = (pos >= static_cast<std::int64_t>(n) ? u64{0} - s : s) << (64 - 3 * level);
        }
        plains.push_back(v);
      }
  EncryptionRandomGenerator g_seq(1, 2);
  std::vector<u64> expected(n * 2 * 2 * n);
  glwe_encrypt_list(glwe, plains.data(), n * 2, noise, g_seq, expected.data());
  for (std::size_t tasks : {1, 3}) {
    EncryptionRandomGenerator g(1, 2);
    const Ring2RingKey key = generate_ring2ring_key(sk, glwe, 3, 2, noise, {}, g, resize, tasks);
    EXPECT_EQ(key.data, expected) << tasks;
    EXPECT_EQ(key.input_lwe_dimension(), n);
  }
  EncryptionRandomGenerator g(1, 2);
  CiphertextModulus odd;
  odd.value = 12345;
  EXPECT_THROW(generate_ring2ring_key(sk, glwe, 3, 2, noise, odd, g, resize, 1), std::invalid_argument);
}

// Switches of the compact key next to the exact switch of the full key (small parameters,
// every word of the key and the input drawn): the difference is at most the rounding error
// of the words (2^31 each) times the digits, counted for the body and each key bit set, and
// the switch refuses what does not fit it.
TEST(Ring2Ring, CompactKeyDiffersFromTheFullKeyByItsRoundingOnly) {
  const std::size_t n = 16;
  SecretRandomGenerator secret(11);
  const GlweSecretKey glwe = generate_glwe_secret_key(secret, 1, n);
  const BoxResize resize{4, 2, 3, 2};
  EncryptionRandomGenerator g(5, 6);
  const Ring2RingKey full = generate_ring2ring_key(glwe_key_as_lwe_key(glwe), glwe, 3, 4,
                                                   NoiseDistribution::gaussian(1e-12), {}, g, resize, 1);
  const CompactRing2RingKey compact = make_compact_ring2ring_key(full, 1);
  EXPECT_EQ(make_compact_ring2ring_key(full, 3).words.data, compact.words.data);
  double h = 0;
  for (u64 s : glwe.data) h += static_cast<double>(s);
  for (int trial = 0; trial < 8; ++trial) {
    GlweCiphertext in = glwe_zero(2, n);
    fill_uniform(g, in.data.data(), in.data.size());
    // Each digit is at most 4 in size: 16 coefficients * 4 levels * 4 * 2^31 * (1 + h).
    const double bound = 16.0 * 4 * 4 * 0x1.0p31 * (1 + h);
    const std::vector<u64> exact = glwe_phase(glwe, ring2ring_keyswitch(full, resize, in, 1));
    for (std::size_t tasks : {1, 2}) {
      const std::vector<u64> got = glwe_phase(glwe, ring2ring_keyswitch(compact, resize, in, tasks));
      for (std::size_t p = 0; p < n; ++p)
        ASSERT_LE(std::fabs(static_cast<double>(static_cast<i64>(got[p] - exact[p]))), bound) << trial << " " << p;
    }
  }
  GlweCiphertext in = glwe_zero(2, n);
  CompactRing2RingKey other_modulus = compact, short_data = compact;
  other_modulus.modulus.value = u64{1} << 32;
  short_data.words.data.pop_back();
  const struct {
    const char* name;
    const CompactRing2RingKey& key;
    GlweCiphertext in;
  } misfits[] = {
      {"input of another polynomial size", compact, glwe_zero(2, 2 * n)},
      {"modulus other than the native one", other_modulus, in},
      {"words missing", short_data, in},
  };
  for (const auto& m : misfits)
    EXPECT_THROW(ring2ring_keyswitch(m.key, resize, m.in, 1), std::invalid_argument) << m.name;
}

// The compact key's error at the real size, against the full key's switch of the same
// inputs: standard deviation sqrt(n L E[d^2] (1 + h) 2^64 / 12) (about 2^43.1, E[d^2] = 5.5
// for balanced base-8 digits), far below the switch's own noise (the mask words' rounding to
// 15 bits, h 2^98 / 12, about 2^52.2), itself far below delta / 2 = 2^58. The resize is
// level 0 of the two-piece layout: boxes of 128 to boxes of 16, 12 boxes from 0 up and 4
// below.
TEST(Ring2Ring, CompactKeyErrorAtTheRealSize) {
  EngineKeys& k = keys();
  const BoxResize r{128, 16, 12, 4};
  const Ring2RingKey full =
      generate_ring2ring_key(k.big, k.glwe, params::kKsBaseLog, params::kKsLevel, kGlweNoise, {}, k.eg, r, 2);
  const CompactRing2RingKey compact_key = make_compact_ring2ring_key(full, 2);
  const std::vector<std::int64_t> src = box_resize_sources(r, kN);
  // delta * ((p * 5 + p / 7) % 16) at coefficient p: neighbouring box centres differ.
  std::vector<u64> plain(kN);
  for (std::size_t p = 0; p < kN; ++p) plain[p] = kDelta * ((p * 5 + p / 7) % 16);
  double h = 0;
  for (u64 s : k.glwe.data) h += static_cast<double>(s);
  const double rows = static_cast<double>(k.big.dimension() * params::kKsLevel);
  const double est_rounding = 0.5 * std::log2(rows * 5.5 * (1 + h) * 0x1.0p64 / 12);
  const double est_switch = 0.5 * std::log2(h * 0x1.0p98 / 12);
  // The switch's own noise is that of the coefficients that receive one (elsewhere the key
  // encrypts 0 and only its small noise remains), the same over a whole output box: 16 boxes
  // a trial. The rounding error is everywhere.
  double sum2 = 0, count = 0, full2 = 0, compact2 = 0, sourced = 0;
  for (int trial = 0; trial < 16; ++trial) {
    const GlweCiphertext in = encrypt_poly(plain);
    const std::vector<u64> exact = phase_of(ring2ring_keyswitch(full, r, in, 2));
    const std::vector<u64> compact = phase_of(ring2ring_keyswitch(compact_key, r, in, 2));
    for (std::size_t p = 0; p < exact.size(); ++p) {
      const u64 want = src[p] == kNoSource ? 0 : plain[static_cast<std::size_t>(src[p])];
      const double d = static_cast<double>(static_cast<i64>(compact[p] - exact[p]));
      const double e_full = static_cast<double>(static_cast<i64>(exact[p] - want));
      const double e_compact = static_cast<double>(static_cast<i64>(compact[p] - want));
      sum2 += d * d;
      count += 1;
      if (src[p] == kNoSource) continue;
      full2 += e_full * e_full;
      compact2 += e_compact * e_compact;
      sourced += 1;
    }
  }
  const double bits = 0.5 * std::log2(sum2 / count);
  const double full_bits = 0.5 * std::log2(full2 / sourced), compact_bits = 0.5 * std::log2(compact2 / sourced);
  std::printf("compact key rounding error 2^%.2f (estimate 2^%.2f); switch error: full key 2^%.3f, compact key "
              "2^%.3f (estimate 2^%.2f)\n",
              bits, est_rounding, full_bits, compact_bits, est_switch);
  EXPECT_NEAR(bits, est_rounding, 0.25);
  EXPECT_NEAR(full_bits, est_switch, 0.5);  // seen up to 0.2 bit off, depending on the key
  EXPECT_NEAR(compact_bits, full_bits, 0.01);
}
