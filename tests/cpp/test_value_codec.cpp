// The byte form of values: what only crafted frames reach (a checksum guards the rest, so
// these inputs are made with the encoder itself), the key-set check, and that decoding gives
// exactly the structures the API makes. No keys needed.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "benes/benes_bytes.h"
#include "keys/key_context.h"
#include "largelut/calibration_bytes.h"
#include "largelut/large_lut_bytes.h"
#include "values/value_codec.h"

namespace molvar {
namespace {

// Key-set fingerprint of every ciphertext these helpers make; messages print key sets as 16 hex
// digits, so 42 shows as 000000000000002a.
constexpr std::uint64_t kKeySet = 42;

// Fills `words` words with `fill` under the parameter set's modulus and the given key set, so
// frames differ only in what each test chooses.
LweShort ciphertext_of(std::size_t words, std::uint64_t fill, std::uint64_t key_set = kKeySet) {
  LweShort x;
  x.data.assign(words, fill);
  x.modulus = parameter_set().ciphertext_modulus;
  x.key_set = key_set;
  return x;
}
// A short ciphertext has big_key_lwe_size() words; the size checks and messages below count it as
// 2049 words, 16392 bytes.
LweShort short_of(std::uint64_t fill, std::uint64_t key_set = kKeySet) {
  return ciphertext_of(big_key_lwe_size(), fill, key_set);
}
// n equal short ciphertexts under kKeySet, for tests where only the number of digits matters.
std::vector<LweShort> shorts(std::size_t n) { return std::vector<LweShort>(n, short_of(7)); }
// Small ciphertexts have small_key_lwe_size() words (864 in the size check below); they are what
// calibrated pieces hold.
std::vector<LweShort> small_ciphertexts(std::size_t n) {
  return std::vector<LweShort>(n, ciphertext_of(small_key_lwe_size(), 9));
}

// The source a decoder asks for this process's keys: a fixed fingerprint and a directory that only
// appears in the refusal message.
KeySetSource key_set(std::uint64_t fingerprint) {
  return [fingerprint] { return KeySetName{fingerprint, "/somewhere/keys"}; };
}

// Returns the message of the ValueBytesError f throws, or "no error" when f returns; any other
// exception escapes and fails the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ValueBytesError& e) {
    return e.what();
  }
  return "no error";
}

// Every kind of value, decoded as its Python class's from_bytes decodes it: a kind without a
// row here fails EveryKindHasADecoder.
using Decode = std::function<void(const std::vector<unsigned char>&)>;
// Decodes into a fresh V with the process's key set equal to kKeySet, so a frame is refused only
// for its content, never for its keys; the result is dropped.
template <class V>
Decode decode_as() {
  return [](const std::vector<unsigned char>& b) {
    V out;
    from_bytes(b.data(), b.size(), out, key_set(kKeySet));
  };
}
// Packed integers and calibrated pieces both decode through packed_value_from_bytes into an
// LwePacked, which is why both kinds map to it below.
Decode decode_packed_value() {
  return [](const std::vector<unsigned char>& b) {
    LwePacked out;
    packed_value_from_bytes(b.data(), b.size(), out, key_set(kKeySet));
  };
}
// Built once on first use; CraftedFrame and UnknownAndOtherKindsAreNamed look decoders up here by
// kind, and at() throws for a kind missing from the table.
const std::map<ValueKind, Decode>& decoders() {
  static const std::map<ValueKind, Decode> table = {
      {ValueKind::Short, decode_as<LweShort>()},
      {ValueKind::ShortArray, decode_as<std::vector<LweShort>>()},
      {ValueKind::Int, decode_as<LweInt>()},
      {ValueKind::IntArray, decode_as<std::vector<LweInt>>()},
      {ValueKind::Packed, decode_packed_value()},
      {ValueKind::PackedArray, decode_as<std::vector<LwePacked>>()},
      {ValueKind::Benes, decode_as<BenesFlat>()},
      {ValueKind::BenesArray, decode_as<std::vector<BenesFlat>>()},
      {ValueKind::LargeLut, decode_as<LargeLut>()},
      {ValueKind::CalibratedPieces, decode_packed_value()},
  };
  return table;
}

// Checks the table against kValueKinds both ways: each listed kind has a decoder, and the sizes
// match, so the table holds no extra kind.
TEST(ValueBytes, EveryKindHasADecoderAndAName) {
  for (const ValueKindRow& row : kValueKinds) {
    EXPECT_EQ(decoders().count(row.kind), 1u) << row.name;
    EXPECT_STRNE(row.name, "");
  }
  EXPECT_EQ(decoders().size(), kValueKindCount);
  // A kind number past the last has no row.
  EXPECT_EQ(value_kind_row(kValueKindCount + 1), nullptr);
}

TEST(ValueBytes, RoundTripKeepsWordsAndKeySet) {
  const std::vector<LweShort> v{short_of(7), short_of(9)};
  const std::vector<unsigned char> b = to_bytes(v);
  // The count word, then two shorts of 2049 words: header + 8 + 32784 + trailer bytes.
  EXPECT_EQ(b.size(), kValueHeaderBytes + 8 + 2 * 2049 * 8 + kValueTrailerBytes);
  std::vector<LweShort> out;
  from_bytes(b.data(), b.size(), out, key_set(kKeySet));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].data, v[1].data);
  EXPECT_EQ(out[0].key_set, kKeySet);
}

TEST(ValueBytes, AnotherKeySetIsRefusedNamingBoth) {
  const std::vector<unsigned char> b = to_bytes(short_of(1));
  LweShort out;
  // The frame names key set 42 and the process claims 43; the message prints both in hex, the
  // second with the directory from key_set.
  EXPECT_EQ(error_of([&] { from_bytes(b.data(), b.size(), out, key_set(43)); }),
            "from_bytes: the short ciphertext was made under another key set (key set "
            "000000000000002a); this process's keys are key set 000000000000002b in "
            "/somewhere/keys");
}

// An empty list holds no ciphertext, so no key set is needed to read it.
TEST(ValueBytes, ValueWithoutCiphertextNeedsNoKeys) {
  const std::vector<unsigned char> b = to_bytes(std::vector<LweInt>{});
  std::vector<LweInt> out{LweInt{}};
  // The source throws logic_error, which error_of does not catch, so calling it would fail the
  // test; out held one element and must come back empty, so decoding replaces rather than appends.
  from_bytes(b.data(), b.size(), out, [] () -> KeySetName { throw std::logic_error("asked"); });
  EXPECT_TRUE(out.empty());
}

// The encoder refuses a list whose ciphertexts name key sets 1 and 2, naming both.
TEST(ValueBytes, CiphertextsOfTwoKeySetsCannotBeEncoded) {
  EXPECT_EQ(error_of([] { to_bytes(std::vector<LweShort>{short_of(0, 1), short_of(0, 2)}); }),
            "to_bytes: the value holds ciphertexts of different key sets (key set 0000000000000001, key set "
            "0000000000000002)");
}

// Integers of every digit count the operations make decode as they were; the structures
// that none makes are refused by to_bytes already, before they leave the process.
TEST(ValueBytes, IntegersOfTheShapesOperationsMakeRoundTrip) {
  struct Shape {
    std::size_t bit_size, digits;
  };
  // encrypt (8, 4), to_int of a packed integer (6, 4), a short value widened to 0 bits (0, 1),
  // a product of 1 + 1 digits of 1 bit each (4, 3), an empty integer (0, 0).
  for (const Shape s : {Shape{8, 4}, Shape{6, 4}, Shape{0, 1}, Shape{4, 3}, Shape{0, 0}}) {
    // The digit count must lie from ceil(bit size / 2) to bit size + 1: 8 bits take 4 to 9 digits,
    // 6 bits 3 to 7, 0 bits 0 to 1, as the messages below state.
    const LweInt x{shorts(s.digits), s.bit_size};
    const std::vector<unsigned char> b = to_bytes(x);
    LweInt out;
    from_bytes(b.data(), b.size(), out, key_set(kKeySet));
    EXPECT_EQ(out.bit_size, s.bit_size);
    EXPECT_EQ(out.v.size(), s.digits);
  }
  // A product with an empty integer: one digit for bit size 6, which no decryption can read.
  EXPECT_EQ(error_of([] { to_bytes(LweInt{shorts(1), 6}); }),
            "to_bytes: an integer: bit size 6 with 1 digits; an integer of that width has 3 to 7 digits");
  // A packed integer of bit size b needs exactly ceil(b / 4) ciphertexts: 4 bits take 1 and pass,
  // 5 take 2, so element 1 is the one refused.
  EXPECT_EQ(error_of([] { to_bytes(std::vector<LwePacked>{LwePacked{shorts(1), 4, {}}, LwePacked{shorts(1), 5, {}}}); }),
            "to_bytes: element 1 of the list of packed integers: bit size 5 with 1 packed ciphertexts, not 2");
}

TEST(ValueBytes, CalibratedPiecesRoundTripAndListsOfPackedIntegersCannotHoldThem) {
  // Three small ciphertexts, bit size 9 and piece widths 4, 3, 2; the non-empty piece_widths is
  // what tells pieces from a packed integer.
  LwePacked pieces{small_ciphertexts(3), 9, {4, 3, 2}};
  const std::vector<unsigned char> b = packed_value_to_bytes(pieces);
  // Header, bit size, width count, three widths, ciphertext count, three small ciphertexts of 864
  // words, trailer.
  EXPECT_EQ(b.size(), kValueHeaderBytes + 8 + 8 + 3 * 8 + 8 + 3 * 864 * 8 + kValueTrailerBytes);
  LwePacked out;
  packed_value_from_bytes(b.data(), b.size(), out, key_set(kKeySet));
  EXPECT_EQ(out.piece_widths, pieces.piece_widths);
  EXPECT_EQ(out.bit_size, 9u);
  ASSERT_EQ(out.v.size(), 3u);
  EXPECT_EQ(out.v[2].data, pieces.v[2].data);
  EXPECT_EQ(out.v[2].key_set, kKeySet);
  // The same bytes read as an integer are refused by their kind, before any content check.
  LweInt as_int;
  EXPECT_EQ(error_of([&] { from_bytes(b.data(), b.size(), as_int, key_set(kKeySet)); }),
            "from_bytes: the bytes hold calibrated pieces, not an integer");
  EXPECT_EQ(error_of([&] { to_bytes(std::vector<LwePacked>{pieces}); }),
            "to_bytes: element 0 of the list of packed integers holds calibrated pieces, not the digits of a "
            "packed integer; a list of packed integers cannot carry them (each PyLwePacked of pieces has a byte "
            "form of its own)");
  // A packed integer goes the same way, as its own kind.
  const std::vector<unsigned char> packed = packed_value_to_bytes(LwePacked{shorts(2), 8, {}});
  // With no piece widths, packed_value_to_bytes writes exactly what to_bytes of a packed integer
  // writes.
  EXPECT_EQ(packed, to_bytes(LwePacked{shorts(2), 8, {}}));
  packed_value_from_bytes(packed.data(), packed.size(), out, key_set(kKeySet));
  // out still held widths 4, 3, 2 from the pieces; decoding replaces them with none.
  EXPECT_TRUE(out.piece_widths.empty());
  EXPECT_EQ(out.v.size(), 2u);
}

// Frames with a valid checksum whose payload lies: each is refused, before allocating what
// a count claims, with a message that names what is wrong.
struct Crafted {
  const char* name;
  ValueKind kind;
  std::function<void(ValueEncoder&)> payload;
  const char* message;
};

// Raw words written as they stand, so a count or width can claim anything while the checksum from
// finish() still matches.
std::function<void(ValueEncoder&)> words(std::vector<std::uint64_t> w) {
  return [w](ValueEncoder& e) {
    for (std::uint64_t x : w) e.put_u64(x);
  };
}
// Bit size, then the digits through put_shorts, which writes a count before them (the "digits past
// the end" frame reads its third word as that count).
std::function<void(ValueEncoder&)> integer(std::uint64_t bit_size, std::size_t digits) {
  return [=](ValueEncoder& e) {
    e.put_u64(bit_size);
    e.put_shorts(shorts(digits));
  };
}
// Bit size 11, the width list and `count` small ciphertexts; widths and count are set apart so
// they can disagree, as the last case needs.
std::function<void(ValueEncoder&)> pieces(std::vector<std::uint64_t> widths, std::size_t count) {
  return [=](ValueEncoder& e) {
    e.put_u64(11);
    e.put_u64s(widths);
    e.put_small_ciphertexts(small_ciphertexts(count));
  };
}
// A table of index width `width` and output width 4 (one digit): coefficient i is f(i).
std::function<void(ValueEncoder&)> table(std::uint64_t width, std::uint64_t v_width,
                                         std::function<std::uint64_t(std::size_t, std::size_t)> f) {
  return [=](ValueEncoder& e) {
    e.put_u64(width);
    e.put_u64(v_width);
    // digits is ceil(v_width / 4): width 8 gives 2, width 68 gives 17; each digit is
    // polynomial_size words (16384 bytes in the messages), coefficient i of digit u being f(u, i).
    const std::size_t digits = (v_width + 3) / 4;
    e.put_u64(digits);
    for (std::size_t u = 0; u < digits; ++u)
      for (std::size_t i = 0; i < parameter_set().polynomial_size; ++i) e.put_u64(f(u, i));
  };
}

class CraftedFrame : public ::testing::TestWithParam<Crafted> {};

// The encoder makes header and checksum valid, so only the payload is wrong and the refusal must
// come from the payload checks.
TEST_P(CraftedFrame, IsRefused) {
  const Crafted& c = GetParam();
  ValueEncoder e(c.kind, 0);
  c.payload(e);
  const std::vector<unsigned char> b = e.finish();
  std::string err;
  try {
    // at() also catches a case whose kind has no decoder, by throwing out of the test.
    decoders().at(c.kind)(b);
    err = "no error";
  } catch (const ValueBytesError& x) {
    err = x.what();
  }
  EXPECT_EQ(err, c.message) << c.name;
}

// 2^61 elements of 8 bytes or more is past any frame; messages print it as 2305843009213693952.
constexpr std::uint64_t kHuge = std::uint64_t{1} << 61;
constexpr std::uint64_t kMax = ~std::uint64_t{0};
// The messages show kD + 1 as 576460752303423489 and 16 * kD as 9223372036854775808, the first
// multiple not below 16.
constexpr std::uint64_t kD = kDelta;

// Offsets are where the counted elements would begin, just past the count: in "count past the end"
// three words follow the header, the count takes one, and 16 bytes remain. In "left-over words" a
// list of 0 integers is read and the word 5 is left over, 8 bytes.
INSTANTIATE_TEST_SUITE_P(
    ValueBytes, CraftedFrame,
    ::testing::Values(
        Crafted{"huge short count", ValueKind::ShortArray, words({kHuge}),
                "from_bytes: bad count reading elements: 2305843009213693952 elements of 16392 bytes at offset 128, "
                "only 0 bytes remain"},
        Crafted{"count past the end", ValueKind::ShortArray, words({1, 0, 0}),
                "from_bytes: bad count reading elements: 1 elements of 16392 bytes at offset 128, only 16 bytes "
                "remain"},
        Crafted{"huge integer count", ValueKind::IntArray, words({kHuge}),
                "from_bytes: bad count reading elements: 2305843009213693952 elements of 16 bytes at offset 128, "
                "only 0 bytes remain"},
        Crafted{"digits past the end", ValueKind::IntArray, words({1, 8, 4}),
                "from_bytes: bad count reading digits: 4 elements of 16392 bytes at offset 144, only 0 bytes remain"},
        Crafted{"left-over words", ValueKind::IntArray, words({0, 5}),
                "from_bytes: 8 bytes left over after the list of integers"},
        Crafted{"integer of bit size 2^64 - 1 over 4 digits", ValueKind::Int, integer(kMax, 4),
                "from_bytes: an integer: bit size 18446744073709551615 with 4 digits; an integer of that width has "
                "9223372036854775808 to 2^64 digits"},
        Crafted{"integer of bit size 0 over 4 digits", ValueKind::Int, integer(0, 4),
                "from_bytes: an integer: bit size 0 with 4 digits; an integer of that width has 0 to 1 digits"},
        Crafted{"integer of bit size 9 over 4 digits", ValueKind::Int, integer(9, 4),
                "from_bytes: an integer: bit size 9 with 4 digits; an integer of that width has 5 to 10 digits"},
        Crafted{"list element of bit size 3 over 5 digits", ValueKind::IntArray,
                [](ValueEncoder& e) {
                  // A list of two integers: element 0 (4 bits, 2 digits) is valid, so the refusal
                  // names element 1, whose 3 bits allow 2 to 4 digits, not 5.
                  e.put_u64(2);
                  integer(4, 2)(e);
                  integer(3, 5)(e);
                },
                "from_bytes: element 1 of the list of integers: bit size 3 with 5 digits; an integer of that width "
                "has 2 to 4 digits"},
        Crafted{"packed integer of bit size 5 over 1 ciphertext", ValueKind::Packed, integer(5, 1),
                "from_bytes: a packed integer: bit size 5 with 1 packed ciphertexts, not 2"},
        Crafted{"packed integer of bit size 2^64 - 1 over 4 ciphertexts", ValueKind::Packed, integer(kMax, 4),
                "from_bytes: a packed integer: bit size 18446744073709551615 with 4 packed ciphertexts, not "
                "4611686018427387904"},
        Crafted{"packed list element over too many ciphertexts", ValueKind::PackedArray,
                [](ValueEncoder& e) {
                  // One packed element of bit size 4, which needs 1 ciphertext but is given 2.
                  e.put_u64(1);
                  integer(4, 2)(e);
                },
                "from_bytes: element 0 of the list of packed integers: bit size 4 with 2 packed ciphertexts, not 1"},
        Crafted{"wire count off the header", ValueKind::Benes, words({0, 1, 2, 6}),
                "from_bytes: a network whose wire count 6 does not match its header"},
        Crafted{"huge header", ValueKind::Benes, words({0, kHuge}),
                "from_bytes: bad count reading network header: 2305843009213693952 elements of 8 bytes at offset "
                "136, only 0 bytes remain"},
        Crafted{"listed network that does not decode", ValueKind::BenesArray, words({1, 0, 1, 1, 2}),
                "from_bytes: network 0 of the list does not decode: Benes::unflatten: leaf without a switch"},
        Crafted{"index too wide", ValueKind::LargeLut, words({12, 4, 1}),
                "from_bytes: a large lookup table of index width 12, at most 11"},
        Crafted{"digits off the width", ValueKind::LargeLut, words({2, 8, 0}),
                "from_bytes: 0 digit accumulators for output width 8, which takes 2"},
        Crafted{"huge digit count", ValueKind::LargeLut, words({2, 8, kHuge}),
                "from_bytes: bad count reading digit accumulators: 2305843009213693952 elements of 16384 bytes at "
                "offset 144, only 0 bytes remain"},
        Crafted{"table of one entry with output", ValueKind::LargeLut, words({0, 4, 1}),
                "from_bytes: a large lookup table of index width 0 (one entry) with output width 4; a table of one "
                "entry has output width 0"},
        Crafted{"entry past the index width", ValueKind::LargeLut,
                table(5, 4, [](std::size_t, std::size_t i) { return i / 16 == 40 ? 3 * kD : 0; }),
                "from_bytes: a large lookup table whose digit 0 has an entry at index 40, past the 32 entries of "
                "index width 5"},
        Crafted{"coefficient off the digit grid", ValueKind::LargeLut,
                table(11, 4, [](std::size_t, std::size_t i) { return i == 5 ? kD + 1 : 0; }),
                "from_bytes: a large lookup table whose digit 0 has coefficient 5 = 576460752303423489, not delta "
                "times a value below 16"},
        Crafted{"digit of 16", ValueKind::LargeLut,
                table(11, 4, [](std::size_t, std::size_t) { return 16 * kD; }),
                "from_bytes: a large lookup table whose digit 0 has coefficient 0 = 9223372036854775808, not delta "
                "times a value below 16"},
        Crafted{"box that changes", ValueKind::LargeLut,
                table(4, 4, [](std::size_t, std::size_t i) { return i == 130 ? kD : 0; }),
                "from_bytes: a large lookup table whose digit 0 changes within the box of index 1 (128 coefficients "
                "from 128)"},
        Crafted{"digit past 64 bits that does not repeat", ValueKind::LargeLut,
                table(4, 68, [](std::size_t u, std::size_t) { return u == 16 ? kD : 0; }),
                "from_bytes: a large lookup table whose digit 16 differs from digit 0, whose bits it repeats (an "
                "entry has 64 bits)"},
        Crafted{"pieces of no table's layout", ValueKind::CalibratedPieces, pieces({4, 3, 3}, 3),
                "from_bytes: calibrated pieces for piece layout 4+3+3 (index widths 8 to 10), which is no table's "
                "piece layout"},
        Crafted{"five pieces", ValueKind::CalibratedPieces, pieces({4, 3, 2, 2, 1}, 5),
                "from_bytes: calibrated pieces for piece layout 4+3+2+2+1 (index widths 12 to 12), which is no "
                "table's piece layout"},
        Crafted{"no piece", ValueKind::CalibratedPieces, pieces({}, 0),
                "from_bytes: calibrated pieces for piece layout of no piece, which is no table's piece layout"},
        Crafted{"piece width past 32 bits", ValueKind::CalibratedPieces, pieces({kHuge}, 1),
                "from_bytes: calibrated pieces with a piece of width 2305843009213693952"},
        Crafted{"fewer pieces than the layout", ValueKind::CalibratedPieces, pieces({4, 3, 2}, 2),
                "from_bytes: 2 calibrated pieces for piece layout 4+3+2 (index widths 8 to 9) of 3 pieces"}),
    [](const auto& info) {
      // Test names take only letters, digits and underscores, so each other character becomes '_':
      // "huge short count" becomes huge_short_count.
      std::string n = info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(ValueBytes, UnknownAndOtherKindsAreNamed) {
  // Kind kValueKindCount + 1 has no row, so the refusal names its number instead of a name.
  ValueEncoder unknown(ValueKind{kValueKindCount + 1}, 0);
  const std::vector<unsigned char> b = unknown.finish();
  EXPECT_EQ(error_of([&] { decoders().at(ValueKind::Short)(b); }),
            "from_bytes: the bytes hold an unknown kind " + std::to_string(kValueKindCount + 1) +
                ", not a short ciphertext");
  // An empty network read by the packed decoder is refused naming both kinds that decoder accepts.
  const std::vector<unsigned char> network = to_bytes(BenesFlat{});
  EXPECT_EQ(error_of([&] { decoders().at(ValueKind::CalibratedPieces)(network); }),
            "from_bytes: the bytes hold a network, not a packed integer or calibrated pieces");
}

}  // namespace
}  // namespace molvar
