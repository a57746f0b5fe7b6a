// Ring-to-ring keyswitches, prefix-sum key sets and the one-hot rotations, checked on
// decrypted accumulators. The key sets here are for 2 pieces (one 320 MiB key); the 4-piece
// set and the Python methods are exercised by tests/python/test_onehot.py.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tbb/global_control.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fatal_message.h"
#include "fhe/ring2ring_keyswitch.h"
#include "keys/key_context.h"
#include "keys/key_files.h"
#include "largelut/calibration.h"
#include "largelut/pack_into_glwe.h"
#include "largelut/piece_layout.h"
#include "largelut/slot_extraction.h"
#include "onehot/lwe_onehot.h"
#include "onehot/onehot.h"
#include "onehot/prefix_sum_keys.h"
#include "onehot/ring2ring.h"
#include "scratch_dir.h"
#include "values/lwe_int.h"

using namespace molvar;
using fhe::u64;

namespace {

std::uint32_t round_delta(u64 phase) {
  const KeyContext& ctx = key_context();
  return static_cast<std::uint32_t>(((phase + ctx.half_delta) / ctx.delta) % 32);
}

// An encryption of delta * ((p * 5 + p / 7) % 16) at coefficient p: neighbouring box centres
// hold different values.
std::vector<u64> pattern() {
  const KeyContext& ctx = key_context();
  std::vector<u64> plain(ctx.polynomial_size);
  for (std::size_t p = 0; p < plain.size(); ++p) plain[p] = ctx.delta * ((p * 5 + p / 7) % 16);
  return plain;
}

Accumulator encrypt_poly(const std::vector<u64>& plain) {
  const KeyContext& ctx = key_context();
  Accumulator c = fhe::glwe_zero(ctx.glwe_dimension + 1, ctx.polynomial_size);
  c.modulus = ctx.ciphertext_modulus;
  EncryptionGeneratorBorrow g;
  fhe::glwe_encrypt_into(ctx.glwe_secret_key, plain.data(), ctx.glwe_noise, g.get(), c.data.data());
  return c;
}

std::vector<u64> phase_of(const Accumulator& c) { return fhe::glwe_phase(key_context().glwe_secret_key, c); }

std::vector<std::uint32_t> decrypt_all(const std::vector<LweShort>& list) {
  std::vector<std::uint32_t> out;
  for (const LweShort& c : list) out.push_back(decrypt_short(c));
  return out;
}

std::vector<std::uint32_t> one_hot(std::size_t size, std::size_t at, std::uint32_t value) {
  std::vector<std::uint32_t> v(size, 0);
  v[at] = value;
  return v;
}

PieceLayout layout_of(std::size_t width) {
  PieceLayout l = decompose_width(width);
  l.width = width;
  l.thread_count = 8;
  return l;
}

std::string file_bytes_head(const std::string& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Box mapping and the keyswitch between layouts (the engine's keyswitch and its keys are
// tested in test_packing.cpp)

TEST(Ring2Ring, BoxMappingOfTheFourPieceLayout) {
  // decompose_count(4): boxes 1, 8, 32, 128, offsets 7, 4, 2, 0. Level 2 maps boxes of 128
  // to boxes of 32, with A = 2, T = 6, P = 10.
  const PieceLayout l = decompose_count(4);
  const fhe::BoxResize r = ring2ring_box_resize(l.box_sizes, l.offsets, 2);
  EXPECT_EQ((std::vector<std::size_t>{r.in_box, r.out_box, r.positive, r.negative}),
            (std::vector<std::size_t>{128, 32, 10, 6}));
  const std::vector<std::int64_t> src = fhe::box_resize_sources(r, 2048);
  for (std::size_t p = 0; p < 2048; ++p) {
    std::int64_t want = fhe::kNoSource;
    if (p < 320) want = 63 + 128 * static_cast<std::int64_t>(p / 32);
    if (p >= 1856) want = 1343 + 128 * static_cast<std::int64_t>((p - 1856) / 32);
    ASSERT_EQ(src[p], want) << p;
  }
  // The other levels fill the polynomial up to (i + 3) * 64 and down from (i + 1) * 64.
  for (std::size_t i : {0, 1}) {
    const std::vector<std::int64_t> s = fhe::box_resize_sources(ring2ring_box_resize(l.box_sizes, l.offsets, i), 2048);
    const std::size_t filled = static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](std::int64_t x) { return x != fhe::kNoSource; }));
    EXPECT_EQ(filled, (i + 3) * 64 + (i + 1) * 64) << i;
  }
  EXPECT_EQ(fatal_message([&] { ring2ring_box_resize(l.box_sizes, l.offsets, 3); }),
            "ring2ring: index out of range: 4 >= 4");
  EXPECT_THROW(fhe::box_resize_sources({128, 32, 65, 0}, 2048), std::invalid_argument);  // output past N
}

// One key of the real size: level 0 of the 2-piece layout, and its compact form.
const Ring2RingKey& level0_key_of_two_pieces() {
  static const Ring2RingKey key = [] {
    const KeyContext& ctx = key_context();
    const PieceLayout l = decompose_count(2);
    EncryptionGeneratorBorrow g;
    return generate_ring2ring_key(ctx.big_lwe_secret_key, ctx, ctx.ks_base_log, ctx.ks_level, ctx.glwe_noise,
                                  ctx.ciphertext_modulus, g.get(), l.box_sizes, l.offsets, 0);
  }();
  return key;
}

const CompactRing2RingKey& level0_compact_key_of_two_pieces() {
  static const CompactRing2RingKey key = fhe::make_compact_ring2ring_key(level0_key_of_two_pieces(), 2);
  return key;
}

TEST(Ring2Ring, KeyswitchMovesBoxCentresLikeExtractionAndPacking) {
  const KeyContext& ctx = key_context();
  const PieceLayout l = layout_of(5);  // boxes 16, 128; offsets 3, 0
  const CompactRing2RingKey& key = level0_compact_key_of_two_pieces();
  const std::vector<u64> plain = pattern();
  const Accumulator in = encrypt_poly(plain);
  Accumulator out;
  ring2ring_keyswitch(l, key, in, out, 0);
  // Level 0: A = 4, P = 12 boxes of 16 from 0 up, T = 4 below zero, each the centre (63) of
  // a box of 128.
  const fhe::BoxResize r = ring2ring_box_resize(l.box_sizes, l.offsets, 0);
  ASSERT_EQ((std::vector<std::size_t>{r.positive, r.negative}), (std::vector<std::size_t>{12, 4}));
  const std::vector<std::int64_t> src = fhe::box_resize_sources(r, ctx.polynomial_size);
  const std::vector<u64> phase = phase_of(out);
  for (std::size_t p = 0; p < phase.size(); ++p)
    ASSERT_EQ(round_delta(phase[p]), src[p] == fhe::kNoSource ? 0 : round_delta(plain[src[p]])) << p;

  // The same phase as extracting the 16 box centres and packing them into boxes of 16, turned
  // down by 4 boxes.
  std::vector<std::size_t> degrees;
  for (std::size_t t = 0; t < 16; ++t) degrees.push_back(t * 128 + 63);
  Accumulator packed = fhe::glwe_zero(2, ctx.polynomial_size);
  packed.modulus = ctx.ciphertext_modulus;
  pack_into_glwe(extract_coefficients(in, degrees, 0, 8), packed, 16, 8);
  fhe::glwe_mul_monomial(packed, -64);
  // The keyswitch first turns the input down by 4 boxes of 128.
  Accumulator turned = in;
  fhe::glwe_mul_monomial(turned, -4 * 128);
  ring2ring_keyswitch(l, key, turned, out, 0);
  const std::vector<u64> a = phase_of(out), b = phase_of(packed);
  for (std::size_t p = 0; p < a.size(); ++p) ASSERT_EQ(round_delta(a[p]), round_delta(b[p])) << p;

  // Bit-identical whatever the number of tasks.
  Accumulator one_task;
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    ring2ring_keyswitch(l, key, turned, one_task, 0);
  }
  EXPECT_EQ(one_task.data, out.data);
}

// ---------------------------------------------------------------------------------------
// One-hot rotations and extraction (no key file: the extraction-and-packing path)

TEST(Onehot, EveryFourBitValue) {
  const PieceLayout l = layout_of(4);
  for (std::uint32_t x = 0; x < 16; ++x)
    ASSERT_EQ(decrypt_all(onehot_extract(l, onehot_accumulate(l, encrypt_int(x, 4)))), one_hot(16, x, 1)) << x;
}

TEST(Onehot, BothRotationsGiveTheSameList) {
  // Two pieces: onehot_rotate packs 2 * 2^3 = 16 centres; ring2ring_rotate uses the key set
  // for 2 pieces (made here, in the test's scratch directory).
  const PieceLayout l = layout_of(7);
  for (std::uint32_t x : {0u, 77u, 127u}) {
    const std::vector<LweShort> pieces = calibrate_integer(encrypt_int(x, 7), 7, l);
    const Accumulator box = encrypted_box_accumulator(l, encrypt_short(3));
    const std::vector<std::uint32_t> packing = decrypt_all(onehot_extract(l, onehot_rotate(l, pieces, box)));
    const std::vector<std::uint32_t> keyswitch = decrypt_all(onehot_extract(l, ring2ring_rotate(l, box, pieces)));
    EXPECT_EQ(packing, one_hot(128, x, 3)) << x;
    EXPECT_EQ(keyswitch, packing) << x;
  }
}

TEST(Onehot, ListsOfManyValuesEqualTheListsOfEachValueAlone) {
  // The split path of onehot() rotates the accumulators of all its values together. 17
  // values (more than one batch of them), each list must be, word for word, the list of its
  // value alone, on a pool of 1 thread and of 2; values that differ show a list out of place.
  const PieceLayout l = layout_of(7);
  const std::uint32_t x = 77;
  const std::vector<LweShort> pieces = calibrate_integer(encrypt_int(x, 7), 7, l);
  std::vector<LweShort> values;
  for (std::uint32_t i = 0; i < 17; ++i) values.push_back(encrypt_short(i % 4));
  std::vector<LweShort> alone;
  for (const LweShort& e : values)
    for (LweShort& entry : onehot_scaled(l, pieces, e)) alone.push_back(std::move(entry));
  ASSERT_EQ(alone.size(), 17u * 128u);
  for (std::uint32_t i = 0; i < 17; ++i)
    EXPECT_EQ(decrypt_all({alone.begin() + i * 128, alone.begin() + (i + 1) * 128}), one_hot(128, x, i % 4)) << i;
  for (std::size_t pool : {1, 2}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, pool);
    const std::vector<LweShort> together = onehot_scaled_each(l, pieces, values);
    ASSERT_EQ(together.size(), alone.size()) << "pool " << pool;
    for (std::size_t i = 0; i < alone.size(); ++i)
      ASSERT_EQ(together[i].data, alone[i].data) << "pool " << pool << " entry " << i;
  }
}

TEST(Onehot, ExtractionDegreesAndFailures) {
  // c = 4: entries are the centres 63, 191, ... of boxes of 128.
  const std::vector<u64> plain = pattern();
  const Accumulator acc = encrypt_poly(plain);
  const std::vector<LweShort> list = onehot_extract(layout_of(4), acc);
  ASSERT_EQ(list.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(decrypt_short(list[i]), round_delta(plain[63 + 128 * i])) << i;
  PieceLayout wide;
  wide.widths = {12};
  EXPECT_EQ(fatal_message([&] { onehot_extract(wide, acc); }),
            "onehot_extract: division by zero (4096 entries exceed 2048 coefficients)");
  const PieceLayout empty = layout_of(0);
  for (auto f : {+[](const PieceLayout& e) { box_accumulator(e); },
                 +[](const PieceLayout& e) { encrypted_box_accumulator(e, encrypt_short(1)); }})
    EXPECT_NE(fatal_message([&] { f(empty); }).find("index out of range"), std::string::npos);
}

TEST(Onehot, ValuesOfAnotherKeySetAreRefused) {
  const PieceLayout l = layout_of(7);
  const LweInt own = encrypt_int(77, 7);
  LweInt foreign = own;
  for (LweShort& digit : foreign.v) digit.key_set ^= 1;  // as if made under another key set
  LweShort foreign_e = encrypt_short(3);
  foreign_e.key_set ^= 1;
  std::vector<LweShort> foreign_pieces = calibrate_integer(own, 7, l);
  for (LweShort& piece : foreign_pieces) piece.key_set ^= 1;
  const Accumulator box = box_accumulator(l);
  const struct {
    const char* name;
    std::function<void()> f;
    const char* message;
  } cases[] = {
      {"onehot", [&] { lwe_onehot(foreign); }, "lwe_onehot: the ciphertext was made under another key set"},
      {"onehot2 integer", [&] { lwe_onehot_by(foreign, encrypt_short(1)); },
       "lwe_onehot: the ciphertext was made under another key set"},
      {"onehot2 value", [&] { lwe_onehot_by(own, foreign_e); },
       "lwe_onehot: the ciphertext was made under another key set"},
      {"box", [&] { encrypted_box_accumulator(l, foreign_e); },
       "encrypted_box_accumulator: the ciphertext was made under another key set"},
      {"packing rotation", [&] { onehot_rotate(l, foreign_pieces, box); },
       "blind rotation: the ciphertext was made under another key set"},
      {"keyswitch rotation", [&] { ring2ring_rotate(l, box, foreign_pieces); },
       "blind rotation: the ciphertext was made under another key set"},
  };
  for (const auto& c : cases) {
    const std::string m = fatal_message(c.f);
    EXPECT_TRUE(m.starts_with(c.message)) << c.name << ": " << m;
  }
  // Entries of the thread's own lists carry its key set.
  for (const LweShort& entry : lwe_onehot(own)) ASSERT_EQ(entry.key_set, key_context().fingerprint);
}

// ---------------------------------------------------------------------------------------
// Prefix-sum key sets

TEST(PrefixSumKeys, PathsAndPieceCounts) {
  // In the key directory of the thread's key set, named relative to the working directory
  // while that is where the set is.
  EXPECT_EQ(prefix_sum_key_path(3), "keys/pksk_ring2ring_onehot_encode_16_3.bin");
  for (std::size_t k : {0, 1, 5})
    EXPECT_EQ(fatal_message([&] { prefix_sum_keys(k); }),
              "prefix_sum_keys: no key set for " + std::to_string(k) + " pieces (2 to 4)");
}

TEST(PrefixSumKeys, OneWriterOneSharedCopyThenLoadedWithTheSameLines) {
  std::filesystem::remove(prefix_sum_key_path(2));
  const std::shared_ptr<const KeySet> set = current_key_set();
  // Two threads that find the file missing together: one generates and writes it, the other
  // waits for the generation lock, then loads it.
  Ring2RingKeySet sets[2];
  std::barrier sync(2);
  testing::internal::CaptureStdout();
  auto worker = [&](int t) {
    KeySetScope scope(set);
    sync.arrive_and_wait();
    sets[t] = load_or_generate_ring2ring_keys(*set, 2);
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  const std::string out = testing::internal::GetCapturedStdout();
  auto count = [&](const std::string& line) {
    std::size_t n = 0;
    for (std::size_t p = out.find(line); p != std::string::npos; p = out.find(line, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Generating ring2ring onehot encode keys for 2...\n"), 1u);
  EXPECT_EQ(count("loading ring2ring onehot encode keys for 2...\n"), 1u);
  ASSERT_EQ(sets[0].size(), 1u);
  ASSERT_EQ(sets[1].size(), 1u);
  EXPECT_EQ(sets[0][0].words.data, sets[1][0].words.data);
  // The list layout: count 1, then one key encoded like the packing keyswitching key; what is
  // held is the compact form of the key the file holds.
  const std::string path = prefix_sum_key_path(2);
  EXPECT_EQ(std::filesystem::file_size(path), 8u + 335544320u + 64u);
  EXPECT_EQ(file_bytes_head(path, 16), std::string("\x01\0\0\0\0\0\0\0" "\0\0\x80\x02\0\0\0\0", 16));
  const auto stored = read_key_file<std::vector<Ring2RingKey>>(path);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(fhe::make_compact_ring2ring_key(stored[0], 1).words.data, sets[0][0].words.data);
  for (const auto& entry : std::filesystem::directory_iterator("keys"))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

  // The key set holds one copy for all its threads: each thread announces it with the same
  // lines as if it had read the file, in order, and nothing on its second access.
  const Ring2RingKeySet* held = &prefix_sum_keys(2);
  std::string first, second;
  const Ring2RingKeySet* taken = nullptr;
  const std::uint64_t reads = file_reads();
  std::thread c([&] {
    key_context();
    testing::internal::CaptureStdout();
    taken = &prefix_sum_keys(2);
    first = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    prefix_sum_keys(2);
    second = testing::internal::GetCapturedStdout();
  });
  c.join();
  EXPECT_EQ(taken, held);
  EXPECT_EQ(file_reads(), reads);
  EXPECT_EQ(first,
            "generating ring2ring prefixsum key for 2...\nInitializing PRNG...\n"
            "loading ring2ring onehot encode keys for 2...\n");
  EXPECT_EQ(second, "");
}

TEST(PrefixSumKeys, SetMadeUnderOtherKeysIsRefusedNamingTheFile) {
  const KeyContext& ctx = key_context();
  const std::string path = prefix_sum_key_path(2);
  // A set of the right shape made under another GLWE key, stored as a new file.
  fhe::SecretRandomGenerator secret(99);
  KeyContext other_keys;
  other_keys.glwe_secret_key = fhe::generate_glwe_secret_key(secret, 1, ctx.polynomial_size);
  const PieceLayout l = decompose_count(2);
  std::vector<Ring2RingKey> stored;
  {
    fhe::EncryptionRandomGenerator g(3, 4);
    stored.push_back(generate_ring2ring_key(fhe::glwe_key_as_lwe_key(other_keys.glwe_secret_key), other_keys,
                                            ctx.ks_base_log, ctx.ks_level, ctx.glwe_noise, ctx.ciphertext_modulus,
                                            g, l.box_sizes, l.offsets, 0));
  }
  const Ring2RingKeySet foreign{fhe::make_compact_ring2ring_key(stored[0], 2)};
  const std::string refusal = "prefix_sum_keys: the key set in " + path;
  EXPECT_EQ(fatal_message([&] { check_prefix_sum_key_set(ctx, foreign, 2, path); }).rfind(refusal, 0), 0u);
  EXPECT_EQ(fatal_message([&] { check_prefix_sum_key_set(ctx, foreign, 3, path); }),
            refusal + " holds 1 keys, a set for 3 pieces holds 2; remove " + path +
                " so that a new set is made from the current keys");
  ASSERT_FALSE(write_key_file(path, stored));

  // (The key set holds its set for 2 pieces already; what is checked is a load of the file.)
  std::string message, out;
  std::thread t([&] {
    key_context();
    testing::internal::CaptureStdout();
    message = fatal_message([] { load_or_generate_ring2ring_keys(key_set(), 2); });
    out = testing::internal::GetCapturedStdout();
  });
  t.join();
  EXPECT_EQ(message, refusal + " was not made for this thread's keys (key 0 does not switch under the current "
                               "GLWE secret key); remove " + path + " so that a new set is made from the current keys");
  // The check prints nothing of its own.
  EXPECT_EQ(out, "Initializing PRNG...\nloading ring2ring onehot encode keys for 2...\n");
  // A truncated file is a read error naming it.
  { std::ofstream(path, std::ios::binary | std::ios::trunc).write("\x05\0\0\0\0\0\0\0", 8); }
  std::thread u([&] {
    key_context();
    testing::internal::CaptureStdout();
    message = fatal_message([] { load_or_generate_ring2ring_keys(key_set(), 2); });
    testing::internal::GetCapturedStdout();
  });
  u.join();
  EXPECT_EQ(message.rfind("Failed to read from file " + path + ": ", 0), 0u) << message;
  std::filesystem::remove(path);
}
