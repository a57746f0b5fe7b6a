// Large lookup tables: piece layouts, slot extraction, packing into a GLWE ciphertext,
// calibration and lookups, checked on decrypted intermediate values where possible.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fatal_message.h"
#include "fhe/blind_rotate.h"
#include "fhe/box_packing_keyswitch.h"
#include "fhe/keyswitch.h"
#include "fhe/sample_extract.h"
#include "keys/key_context.h"
#include "largelut/calibration.h"
#include "largelut/large_lut.h"
#include "largelut/lwe_ciphertext_list.h"
#include "largelut/pack_into_glwe.h"
#include "largelut/piece_layout.h"
#include "largelut/slot_extraction.h"
#include "lookup/lookup.h"
#include "scratch_dir.h"
#include "values/lwe_int.h"

using namespace molvar;
using fhe::u64;

namespace {

std::uint32_t round_delta(u64 phase) {
  const KeyContext& ctx = key_context();
  return static_cast<std::uint32_t>(((phase + ctx.half_delta) / ctx.delta) % 32);
}

std::vector<u64> phase_of(const fhe::GlweCiphertext& c) { return fhe::glwe_phase(key_context().glwe_secret_key, c); }

// The accumulator whose phase is delta * (i % 16) at coefficient i, encrypted.
fhe::GlweCiphertext encrypted_ramp() {
  const KeyContext& ctx = key_context();
  const std::size_t n = ctx.polynomial_size;
  std::vector<u64> plain(n);
  for (std::size_t i = 0; i < n; ++i) plain[i] = ctx.delta * (i % 16);
  fhe::GlweCiphertext c = fhe::glwe_zero(ctx.glwe_dimension + 1, n);
  EncryptionGeneratorBorrow g;
  fhe::glwe_encrypt_into(ctx.glwe_secret_key, plain.data(), ctx.glwe_noise, g.get(), c.data.data());
  c.modulus = ctx.ciphertext_modulus;
  return c;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Piece layout

struct LayoutCase {
  std::uint64_t width;
  std::vector<std::uint32_t> widths;
  std::vector<std::uint64_t> offsets, boxes;
};

TEST(PieceLayout, WidthsOffsetsAndBoxSizes) {
  const std::vector<LayoutCase> cases = {
      {0, {}, {}, {}},
      {1, {4}, {0}, {128}},
      {4, {4}, {0}, {128}},
      {5, {4, 3}, {3, 0}, {16, 128}},
      {7, {4, 3}, {3, 0}, {16, 128}},
      {8, {4, 3, 2}, {5, 2, 0}, {4, 32, 128}},
      {9, {4, 3, 2}, {5, 2, 0}, {4, 32, 128}},
      {10, {4, 3, 2, 2}, {7, 4, 2, 0}, {1, 8, 32, 128}},
      {11, {4, 3, 2, 2}, {7, 4, 2, 0}, {1, 8, 32, 128}},
  };
  for (const LayoutCase& c : cases) {
    const PieceLayout l = decompose_width(c.width, 16, 2048);
    EXPECT_EQ(l.widths, c.widths) << c.width;
    EXPECT_EQ(l.offsets, c.offsets) << c.width;
    EXPECT_EQ(l.box_sizes, c.boxes) << c.width;
    if (!c.widths.empty()) {
      EXPECT_EQ(l.box_sizes[0] << (l.offsets[0] + l.widths[0]), 2048u) << c.width;
    }
  }
  for (std::uint64_t w : {12, 13, 64})
    EXPECT_EQ(fatal_message([&] { decompose_width(w, 16, 2048); }),
              "Cannot decompose width " + std::to_string(w) + " with limit 11");
  // decompose_count: min(count, 4) pieces, never an error.
  const std::vector<std::pair<std::uint64_t, std::vector<std::uint32_t>>> counts = {
      {0, {}}, {1, {4}}, {2, {4, 3}}, {4, {4, 3, 2, 2}}, {6, {4, 3, 2, 2}}};
  for (const auto& [count, widths] : counts) EXPECT_EQ(decompose_count(count, 16, 2048).widths, widths) << count;
  EXPECT_EQ(decompose_count(6, 16, 2048).box_sizes, decompose_width(11, 16, 2048).box_sizes);
  // The key context's digit space and N give the same cuts.
  EXPECT_EQ(decompose_width(9).box_sizes, (std::vector<std::uint64_t>{4, 32, 128}));
}

// ---------------------------------------------------------------------------------------
// Slot extraction

TEST(SlotExtraction, FillsExactlyTheRequestedSlots) {
  const KeyContext& ctx = key_context();
  const std::size_t n = ctx.polynomial_size;
  const fhe::GlweCiphertext acc = encrypted_ramp();
  LweCiphertextList slots = zero_lwe_list(n, n + 1, ctx.ciphertext_modulus);
  extract_samples(acc, slots, 8, {5, 2047, 0});
  for (std::size_t s = 0; s < n; ++s) {
    const u64* w = slots.slot(s);
    const bool filled = s == 0 || s == 5 || s == 2047;
    if (!filled) {
      ASSERT_TRUE(std::all_of(w, w + n + 1, [](u64 x) { return x == 0; })) << s;
      continue;
    }
    EXPECT_EQ(round_delta(fhe::lwe_phase(ctx.big_lwe_secret_key, w)), s % 16) << s;
  }
  // Degree 0: body coefficient 0, mask A[0], -A[N-1], ..., -A[1].
  const u64* w0 = slots.slot(0);
  EXPECT_EQ(w0[n], acc.body()[0]);
  EXPECT_EQ(w0[0], acc.poly(0)[0]);
  EXPECT_EQ(w0[1], u64{0} - acc.poly(0)[n - 1]);
  EXPECT_EQ(w0[n - 1], u64{0} - acc.poly(0)[1]);
  // The same words whatever the thread count.
  LweCiphertextList one = zero_lwe_list(n, n + 1, ctx.ciphertext_modulus);
  extract_samples(acc, one, 1, {5, 2047, 0});
  EXPECT_EQ(one.data, slots.data);
  // In the caller's order, the first ones negated.
  const LweCiphertextList picked = extract_coefficients(acc, {2047, 5, 0}, 1, 8);
  ASSERT_EQ(picked.count(), 3u);
  EXPECT_TRUE(std::equal(picked.slot(1), picked.slot(1) + n + 1, slots.slot(5)));
  EXPECT_EQ(round_delta(fhe::lwe_phase(ctx.big_lwe_secret_key, picked.slot(0))), 32u - 15u);
}

TEST(SlotExtraction, Failures) {
  const KeyContext& ctx = key_context();
  const std::size_t n = ctx.polynomial_size;
  const fhe::GlweCiphertext acc = encrypted_ramp();
  LweCiphertextList short_list = zero_lwe_list(n - 1, n + 1, ctx.ciphertext_modulus);
  EXPECT_EQ(fatal_message([&] { extract_samples(acc, short_list, 8, {1}); }),
            "The output LweCiphertextList does not have enough space (2047) to extract all input "
            "GlweCiphertext coefficients (2048)");
  LweCiphertextList narrow = zero_lwe_list(n, n, ctx.ciphertext_modulus);
  EXPECT_EQ(fatal_message([&] { extract_samples(acc, narrow, 8, {1}); }),
            "Mismatch between equivalent LweDimension of input ciphertext and output ciphertext. Got 2048 "
            "for input and 2047 for output.");
  LweCiphertextList slots = zero_lwe_list(n, n + 1, ctx.ciphertext_modulus);
  EXPECT_EQ(fatal_message([&] { extract_samples(acc, slots, 0, {1}); }),
            "extract_samples: division by zero (thread count 0)");
  // flatten_lwe_list keeps the first N + 1 words and refuses shorter ciphertexts.
  std::vector<fhe::LweCiphertext> list = {encrypt_short(3), encrypt_short(4)};
  list[1].data.push_back(7);
  const LweCiphertextList flat = flatten_lwe_list(list);
  ASSERT_EQ(flat.count(), 2u);
  EXPECT_TRUE(std::equal(flat.slot(0), flat.slot(0) + n + 1, list[0].data.begin()));
  EXPECT_EQ(flat.slot(1)[n], list[1].data[n]);
  list[0].data.pop_back();
  EXPECT_EQ(fatal_message([&] { flatten_lwe_list(list); }),
            "flatten_lwe_list: ciphertext 0 has 2048 words, slice range end 2049");
}

// ---------------------------------------------------------------------------------------
// Packing into a GLWE ciphertext

namespace {

LweCiphertextList encrypt_list(const std::vector<std::uint32_t>& values) {
  std::vector<fhe::LweCiphertext> list;
  for (std::uint32_t v : values) list.push_back(encrypt_short(v));
  return flatten_lwe_list(list);
}

// The phase pack_into_glwe must give: value t on t*box ... t*box + box - 1, negacyclic.
std::vector<u64> expected_packing(const std::vector<std::uint32_t>& values, std::size_t box) {
  const KeyContext& ctx = key_context();
  const std::size_t n = ctx.polynomial_size;
  std::vector<u64> want(n, 0);
  for (std::size_t t = 0; t < values.size(); ++t)
    for (std::size_t i = 0; i < box; ++i) {
      const std::size_t q = (t * box + i) % (2 * n);
      const u64 v = ctx.delta * values[t];
      want[q % n] += q < n ? v : u64{0} - v;
    }
  return want;
}

fhe::GlweCiphertext pack(const LweCiphertextList& in, std::size_t box, bool fourier, std::size_t tasks = 8) {
  const KeyContext& ctx = key_context();
  fhe::GlweCiphertext out;
  if (fourier)
    fhe::box_packing_keyswitch_fourier(fourier_packing_keyswitch_key(), in.data.data(), in.count(), box, out, tasks);
  else
    fhe::box_packing_keyswitch(ctx.packing_keyswitch_key, in.data.data(), in.count(), box, out, tasks);
  return out;
}

}  // namespace

// Few inputs are keyswitched one by one (the exact form), into an output of the key's shape.
// The packing forms themselves are tested with the engine (test_packing.cpp).
TEST(PackIntoGlwe, FewInputsTakeTheExactForm) {
  const LweCiphertextList in = encrypt_list({1, 2, 3});
  const KeyContext& ctx = key_context();
  fhe::GlweCiphertext out = fhe::glwe_zero(ctx.glwe_dimension + 1, ctx.polynomial_size);
  pack_into_glwe(in, out, 4, 8);
  EXPECT_EQ(out.data, pack(in, 4, false).data);
  fhe::GlweCiphertext empty;
  EXPECT_EQ(fatal_message([&] { pack_into_glwe(in, empty, 4, 8); }), "pack_into_glwe: output polynomial size 0");
}

// Many inputs take the Fourier form with the key set's Fourier key: the same words whatever
// the pool, and the packed values decrypt.
TEST(PackIntoGlwe, ManyInputsTakeTheFourierFormWhateverThePool) {
  std::vector<std::uint32_t> values(256);
  for (std::size_t t = 0; t < values.size(); ++t) values[t] = static_cast<std::uint32_t>((t * 7) % 16);
  const LweCiphertextList in = encrypt_list(values);
  const std::vector<u64> want = expected_packing(values, 8);
  const KeyContext& ctx = key_context();
  auto packed = [&](std::size_t pool) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, pool);
    fhe::GlweCiphertext out = fhe::glwe_zero(ctx.glwe_dimension + 1, ctx.polynomial_size);
    pack_into_glwe(in, out, 8, 8);
    return out;
  };
  const fhe::GlweCiphertext fourier = packed(1);
  EXPECT_EQ(fourier.data, packed(2).data);
  EXPECT_EQ(fourier.data, pack(in, 8, true).data);
  const std::vector<u64> phase = phase_of(fourier);
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(round_delta(phase[i]), round_delta(want[i])) << i;
}

// Packing samples read straight from accumulators gives, bit for bit, the packing of the
// extracted list: degrees at both ends of the polynomial, some negated, two accumulators in
// one batch; boxes of the reduced transforms, of the full one, and a few inputs (keyswitched
// one by one).
TEST(PackIntoGlwe, ExtractedSamplesPackLikeTheirList) {
  const KeyContext& ctx = key_context();
  const std::size_t n = ctx.polynomial_size;
  const fhe::GlweCiphertext sources[2] = {encrypted_ramp(), encrypted_ramp()};
  struct Case {
    std::vector<std::size_t> degrees;
    std::size_t negated, box;
  };
  std::vector<std::size_t> wide;
  for (std::size_t t = 0; t < 48; ++t) wide.push_back((n - 5 * 16 + 16 * t) % n);
  for (const Case& c : {Case{wide, 5, 32}, Case{wide, 0, 4}, Case{{0, n - 1, 7}, 2, 128}}) {
    SCOPED_TRACE(::testing::Message() << c.degrees.size() << " degrees, box " << c.box);
    fhe::GlweCiphertext outs[2];
    pack_extracted_into_glwe(ctx.packing_keyswitch_key, fourier_packing_keyswitch_key(),
                             {{&sources[0], &outs[0]}, {&sources[1], &outs[1]}}, c.degrees, c.negated, c.box, 8);
    for (int i = 0; i < 2; ++i) {
      fhe::GlweCiphertext want = fhe::glwe_zero(ctx.glwe_dimension + 1, n);
      pack_into_glwe(extract_coefficients(sources[i], c.degrees, c.negated, 8), want, c.box, 8);
      EXPECT_EQ(outs[i].data, want.data) << "source " << i;
    }
  }
  fhe::GlweCiphertext out;
  EXPECT_EQ(fatal_message([&] {
              pack_extracted_into_glwe(ctx.packing_keyswitch_key, fourier_packing_keyswitch_key(),
                                       {{&sources[0], &out}}, {1, 2, 3, n}, 0, 8, 8);
            }),
            "extract_coefficients: degree 2048 >= 2048");
}

// ---------------------------------------------------------------------------------------
// Calibration and lookups

TEST(PackIntoGlwe, ThreadsOfOneKeySetShareOneFourierKey) {
  const fhe::FourierPackingKeyswitchKey* here = &fourier_packing_keyswitch_key();
  const fhe::FourierPackingKeyswitchKey* there = nullptr;
  std::thread([&] { there = &fourier_packing_keyswitch_key(); }).join();
  EXPECT_EQ(here, there);
  EXPECT_EQ(here, &fourier_packing_keyswitch_key());
}

TEST(Calibration, CorrectionForEveryOffsetInTheBox) {
  // Layout of width 5 (pieces 4 and 3, boxes 16 and 128): the correction that piece 0 sends
  // to piece 1. A trivial small-key ciphertext with body phi * 2^64 / 2N rotates by exactly
  // phi; for phi = y*128 + e the extracted value must be 2^(w-1) - round(e * 2^w / 128)
  // with e taken into [-64, 64) (the box's centre rounds up), modulo the 32 values of the
  // encoding.
  const KeyContext& ctx = key_context();
  PieceLayout layout = decompose_width(5);
  layout.thread_count = 8;
  const Accumulator acc = correction_accumulator(layout, layout.offsets[0] - layout.offsets[0], layout.widths[1]);
  const std::size_t two_n = 2 * ctx.polynomial_size;
  for (int e = -64; e < 64; ++e) {
    const std::int64_t y = 5;
    const std::size_t phi = static_cast<std::size_t>(y * 128 + e) % two_n;
    std::vector<u64> piece(ctx.lwe_dimension + 1, 0);
    piece.back() = static_cast<u64>(phi) << (64 - 12);
    Accumulator a = acc;
    fhe::blind_rotate_assign(a, piece.data(), ctx.fourier_bootstrap_key, 1);
    const std::int64_t u = static_cast<std::int64_t>(std::floor(e * 8 / 128.0 + 0.5));
    const auto want = static_cast<std::uint32_t>((4 - u + 32) % 32);
    ASSERT_EQ(decrypt_short(LweShort{fhe::sample_extract(a, 64), ctx.fingerprint}), want) << "offset " << e;
  }
}

namespace {
std::vector<LweShort> encrypt_bits(std::uint64_t v, std::size_t width) {
  std::vector<LweShort> bits;
  for (std::size_t i = 0; i < width; ++i) bits.push_back(encrypt_short(static_cast<std::uint32_t>((v >> i) & 1)));
  return bits;
}
}  // namespace

TEST(Calibration, BatchedCorrectionsEqualThoseBootstrappedOneAtATime) {
  // 11 bits, pieces 4+3+2+2: batches of 3, 2 and 1 corrections. Each correction bootstrapped
  // alone, in the order of the pieces, must give the very words of the batched calibration,
  // on a pool of 1 thread (one lockstep group) and of 2 (groups side by side).
  const KeyContext& ctx = key_context();
  PieceLayout layout = decompose_width(11);
  layout.thread_count = 8;
  const std::size_t k = layout.widths.size();
  ASSERT_EQ(k, 4u);
  const std::vector<LweShort> pieces = bits_to_pieces(encrypt_bits(1500, 11), layout);
  std::vector<LweShort> work = pieces;
  std::vector<std::vector<u64>> expected;
  for (std::size_t j = 0; j < k; ++j) {
    std::vector<u64> ks(ctx.compact_keyswitch_key.output_lwe_size, 0);
    fhe::keyswitch(ctx.compact_keyswitch_key, work[j].data.data(), ks.data(), 1);
    for (std::size_t m = j + 1; m < k; ++m) {
      Accumulator acc = correction_accumulator(layout, layout.offsets[j] - layout.offsets[m - 1], layout.widths[m]);
      fhe::blind_rotate_assign(acc, ks.data(), ctx.fourier_bootstrap_key, 1);
      fhe::lwe_add_assign(work[m], fhe::sample_extract(acc, layout.box_sizes[k - 1] / 2));
    }
    expected.push_back(std::move(ks));
  }
  for (std::size_t pool : {1, 2}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, pool);
    const std::vector<LweShort> calibrated = calibrate_pieces(layout, pieces);
    ASSERT_EQ(calibrated.size(), k);
    for (std::size_t j = 0; j < k; ++j) EXPECT_EQ(calibrated[j].data, expected[j]) << "pool " << pool << " piece " << j;
  }
}

TEST(LargeLut, TablesReadAtEncryptedIndices) {
  // Entries f(v) = (v * 37 + 11) mod 256, read at indices inside and past the table.
  struct Case {
    std::size_t entries;
    std::vector<std::uint64_t> indices;
  };
  const std::vector<Case> cases = {{16, {0, 9, 15}}, {100, {3, 99, 100, 127}}, {300, {0, 257, 300, 511}},
                                   {2048, {0, 1234, 2047}}};
  for (const Case& c : cases) {
    std::vector<std::uint64_t> table(c.entries);
    for (std::size_t v = 0; v < c.entries; ++v) table[v] = (v * 37 + 11) % 256;
    const LargeLut lut = build_large_lut(table, 8);
    ASSERT_EQ(lut.digit_accumulators.size(), 2u);
    for (std::uint64_t index : c.indices) {
      const LwePacked pieces = calibrate_bit(lut, encrypt_bits(index, lut.layout.width));
      ASSERT_EQ(pieces.v.size(), lut.layout.piece_count());
      ASSERT_EQ(pieces.v[0].data.size(), key_context().lwe_dimension + 1);
      const LwePacked out = lookup(lut, pieces);
      const std::uint64_t want = index < c.entries ? table[index] : 0;
      EXPECT_EQ(decrypt_packed(out), want) << c.entries << " entries, index " << index;
    }
  }
}

TEST(LargeLut, Failures) {
  EXPECT_EQ(fatal_message([] { build_large_lut(std::vector<std::uint64_t>(2049, 1), 4); }),
            "Cannot decompose width 12 with limit 11");
  EXPECT_EQ(fatal_message([] { build_large_lut({}, 4); }), "Cannot decompose width 64 with limit 11");
  EXPECT_EQ(fatal_message([] { build_large_lut({7}, 4); }),
            "build_large_lut: a table of 1 entry has an index of 0 bits and no piece layout to look it up "
            "with, so its output width must be 0, not 4");
  const std::string too_wide = fatal_message([] { build_large_lut({7, 8}, ~std::uint64_t{0}); });
  EXPECT_EQ(too_wide.rfind("build_large_lut: ", 0), 0u) << too_wide;
  EXPECT_NE(too_wide.find("v_width 18446744073709551615 (4611686018427387904 digit accumulators"), std::string::npos)
      << too_wide;
  const LargeLut single = build_large_lut({7}, 0);
  EXPECT_TRUE(lookup(single, LwePacked{}).v.empty());
  EXPECT_EQ(fatal_message([&] { calibrate_bit(single, encrypt_bits(0, 1)); }),
            "calibrate_bit: a table of 1 entry has an index of 0 bits and no piece layout, so there is no index "
            "to calibrate");
  const LargeLut wide = build_large_lut(std::vector<std::uint64_t>(300, 5), 4);
  LwePacked fewer = calibrate_bit(wide, encrypt_bits(3, 9));
  fewer.v.pop_back();
  EXPECT_EQ(fatal_message([&] { lookup(wide, fewer); }),
            "lookup: 2 calibrated pieces for this table's piece layout 4+3+2 (index widths 8 to 9) of 3 pieces");
  EXPECT_EQ(fatal_message([&] { lookup(wide, encrypt_packed(0x123, 12)); }),
            "lookup: the argument holds no calibrated pieces (a packed integer of 3 ciphertexts); pass the result "
            "of calibrate or calibrate_bit of a table with this piece layout 4+3+2 (index widths 8 to 9)");
}

// Pieces carry the layout they were calibrated for: a table of another layout refuses them
// (reading them would select another entry, or only some of their bits), one of the same
// layout reads them as its own.
TEST(LargeLut, PiecesFitOnlyTablesOfTheirLayout) {
  struct Case {
    std::size_t calibrated_by, looked_up_in;  // table entries
    const char* refusal;                       // null: the entry is read
  };
  const Case cases[] = {
      {2048, 16,
       "lookup: pieces calibrated for piece layout 4+3+2+2 (index widths 10 to 11) do not fit this table's "
       "piece layout 4 (index widths 1 to 4); calibrate the index with a table of this layout"},
      {2048, 300,
       "lookup: pieces calibrated for piece layout 4+3+2+2 (index widths 10 to 11) do not fit this table's "
       "piece layout 4+3+2 (index widths 8 to 9); calibrate the index with a table of this layout"},
      {16, 2048,
       "lookup: pieces calibrated for piece layout 4 (index widths 1 to 4) do not fit this table's piece "
       "layout 4+3+2+2 (index widths 10 to 11); calibrate the index with a table of this layout"},
      {32, 128, nullptr},
  };
  auto table_of = [](std::size_t entries) {
    std::vector<std::uint64_t> t(entries);
    for (std::size_t v = 0; v < entries; ++v) t[v] = (v * 7 + 3) % 16;
    return t;
  };
  const std::uint64_t index = 13;
  for (const Case& c : cases) {
    const LargeLut from = build_large_lut(table_of(c.calibrated_by), 4);
    const LargeLut to = build_large_lut(table_of(c.looked_up_in), 4);
    const LwePacked pieces = calibrate_bit(from, encrypt_bits(index, from.layout.width));
    ASSERT_EQ(pieces.piece_widths, from.layout.widths);
    if (c.refusal) {
      EXPECT_EQ(fatal_message([&] { lookup(to, pieces); }), c.refusal) << c.calibrated_by << " -> " << c.looked_up_in;
    } else {
      EXPECT_EQ(decrypt_packed(lookup(to, pieces)), table_of(c.looked_up_in)[index]);
    }
  }
}

TEST(LargeLut, OutputWidthsAndRepeatedDigits) {
  // A 16-entry table (one piece: each digit is one bootstrapped lookup).
  std::vector<std::uint64_t> table(16);
  for (std::size_t v = 0; v < 16; ++v) table[v] = 0x0123456789ABCDEFull * (v + 3);
  const std::uint64_t index = 6;
  const std::vector<LweShort> bits = encrypt_bits(index, 4);
  for (std::uint64_t width : {0, 5, 64, 68}) {
    const LargeLut lut = build_large_lut(table, width);
    const LwePacked out = lookup(lut, calibrate_bit(lut, bits));
    ASSERT_EQ(out.v.size(), (width + 3) / 4) << width;
    EXPECT_EQ(out.bit_size, width);
    for (std::size_t u = 0; u < out.v.size(); ++u)
      EXPECT_EQ(decrypt_short(out.v[u]), (table[index] >> ((4 * u) % 64)) & 15) << width << " digit " << u;
  }
}

TEST(LargeLut, DigitsGoThroughTheLevelsTogetherWithoutChangingThem) {
  // 100 entries (pieces 4 and 3: one level of packing) and 17 digits (v_width 68, the last
  // digit repeating the first): more than one group of digits, each sharing a pass over the
  // packing key. Every digit must be the one it is alone, bit for bit, on any pool.
  std::vector<std::uint64_t> table(100);
  for (std::size_t v = 0; v < table.size(); ++v) table[v] = v * 0x9E3779B97F4A7C15ull;
  const LargeLut lut = build_large_lut(table, 68);
  const std::uint64_t index = 77;
  const LwePacked pieces = calibrate_bit(lut, encrypt_bits(index, lut.layout.width));
  auto looked_up = [&](std::size_t pool) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, pool);
    return lookup(lut, pieces);
  };
  const LwePacked one = looked_up(1), two = looked_up(2);
  ASSERT_EQ(one.v.size(), 17u);
  for (std::size_t u = 0; u < one.v.size(); ++u) {
    EXPECT_EQ(decrypt_short(one.v[u]), (table[index] >> ((4 * u) % 64)) & 15) << "digit " << u;
    EXPECT_EQ(one.v[u].data, two.v[u].data) << "digit " << u;
  }
  for (std::size_t u : {std::size_t{0}, std::size_t{16}})
    EXPECT_EQ(lookup_digit(lut.layout, pieces.v, lut.digit_accumulators[u]).data, one.v[u].data) << "digit " << u;
}
