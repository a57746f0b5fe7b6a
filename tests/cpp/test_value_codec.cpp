// The byte form of values: what only crafted frames reach (a checksum guards the rest, so
// these inputs are made with the encoder itself), and the key-set check. No keys needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "benes/benes_bytes.h"
#include "keys/key_context.h"
#include "largelut/large_lut_bytes.h"
#include "values/value_codec.h"

namespace molvar {
namespace {

LweShort short_of(std::uint64_t key_set, std::uint64_t fill) {
  LweShort x;
  const ParameterSet& p = parameter_set();
  x.data.assign(p.glwe_dimension * p.polynomial_size + 1, fill);
  x.modulus = p.ciphertext_modulus;
  x.key_set = key_set;
  return x;
}

KeySetSource key_set(std::uint64_t fingerprint) {
  return [fingerprint] { return KeySetName{fingerprint, "/somewhere/keys"}; };
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ValueBytesError& e) {
    return e.what();
  }
  return "no error";
}

TEST(ValueBytes, RoundTripKeepsWordsAndKeySet) {
  const std::vector<LweShort> v{short_of(42, 7), short_of(42, 9)};
  const std::vector<unsigned char> b = to_bytes(v);
  EXPECT_EQ(b.size(), kValueHeaderBytes + 8 + 2 * 2049 * 8 + kValueTrailerBytes);
  std::vector<LweShort> out;
  from_bytes(b.data(), b.size(), out, key_set(42));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].data, v[1].data);
  EXPECT_EQ(out[0].key_set, 42u);
}

TEST(ValueBytes, AnotherKeySetIsRefusedNamingBoth) {
  const std::vector<unsigned char> b = to_bytes(short_of(42, 1));
  LweShort out;
  EXPECT_EQ(error_of([&] { from_bytes(b.data(), b.size(), out, key_set(43)); }),
            "from_bytes: the short ciphertext was made under another key set (key set "
            "000000000000002a); this process's keys are key set 000000000000002b in "
            "/somewhere/keys");
}

TEST(ValueBytes, ValueWithoutCiphertextNeedsNoKeys) {
  const std::vector<unsigned char> b = to_bytes(std::vector<LweInt>{});
  std::vector<LweInt> out{LweInt{}};
  from_bytes(b.data(), b.size(), out, [] () -> KeySetName { throw std::logic_error("asked"); });
  EXPECT_TRUE(out.empty());
}

TEST(ValueBytes, CiphertextsOfTwoKeySetsCannotBeEncoded) {
  EXPECT_NE(error_of([] { to_bytes(std::vector<LweShort>{short_of(1, 0), short_of(2, 0)}); })
                .find("different key sets"),
            std::string::npos);
}

// Frames with a valid checksum whose payload lies: each is refused before allocating.
struct Crafted {
  const char* name;
  ValueKind kind;
  std::vector<std::uint64_t> payload;
  const char* message;
};

class CraftedFrame : public ::testing::TestWithParam<Crafted> {};

TEST_P(CraftedFrame, IsRefused) {
  const Crafted& c = GetParam();
  ValueEncoder e(c.kind, 0);
  for (std::uint64_t w : c.payload) e.put_u64(w);
  const std::vector<unsigned char> b = e.finish();
  std::string err;
  switch (c.kind) {
    case ValueKind::ShortArray: {
      std::vector<LweShort> out;
      err = error_of([&] { from_bytes(b.data(), b.size(), out, key_set(1)); });
      break;
    }
    case ValueKind::IntArray: {
      std::vector<LweInt> out;
      err = error_of([&] { from_bytes(b.data(), b.size(), out, key_set(1)); });
      break;
    }
    case ValueKind::Benes: {
      BenesFlat out;
      err = error_of([&] { from_bytes(b.data(), b.size(), out, key_set(1)); });
      break;
    }
    case ValueKind::LargeLut: {
      LargeLut out;
      err = error_of([&] { from_bytes(b.data(), b.size(), out, key_set(1)); });
      break;
    }
    default:
      FAIL() << "kind not in the table";
  }
  EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
}

constexpr std::uint64_t kHuge = std::uint64_t{1} << 61;

INSTANTIATE_TEST_SUITE_P(
    ValueBytes, CraftedFrame,
    ::testing::Values(
        Crafted{"huge short count", ValueKind::ShortArray, {kHuge}, "bad count of elements"},
        Crafted{"count past the end", ValueKind::ShortArray, {1, 0, 0}, "bad count of elements"},
        Crafted{"huge integer count", ValueKind::IntArray, {kHuge}, "bad count of elements"},
        Crafted{"digits past the end", ValueKind::IntArray, {1, 8, 4}, "bad count of digits"},
        Crafted{"left-over words", ValueKind::IntArray, {0, 5}, "8 bytes left over"},
        Crafted{"wire count off the header", ValueKind::Benes, {0, 1, 2, 6}, "wire count 6"},
        Crafted{"huge header", ValueKind::Benes, {0, kHuge}, "bad count of network header"},
        Crafted{"index too wide", ValueKind::LargeLut, {12, 4, 1}, "index width 12"},
        Crafted{"digits off the width", ValueKind::LargeLut, {2, 8, 0}, "0 digit accumulators"},
        Crafted{"huge digit count", ValueKind::LargeLut, {2, 8, kHuge}, "bad count of digit"}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

}  // namespace
}  // namespace molvar
