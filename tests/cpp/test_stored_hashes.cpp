// Golden vectors of the hashes whose values are stored outside the process: the key-set
// fingerprint (named in every byte form, and compared with the keys of the receiving
// process), the checksum that ends every byte form, and the digests of key files. A change to either hash makes every
// stored value unreadable, so these vectors must never change; they were computed once and
// are kept here. The inputs cover every length class of the four-lane hash (no word, a
// partial group of lanes, whole groups, whole groups and a tail). No keys needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "keys/key_context.h"
#include "keys/key_digest.h"
#include "runtime/word_hash.h"
#include "values/value_codec.h"

namespace molvar {
namespace {

// Deterministic, irregular words (every bit position varies).
std::vector<std::uint64_t> words(std::size_t n, std::uint64_t salt) {
  std::vector<std::uint64_t> out(n);
  std::uint64_t x = salt;
  for (std::uint64_t& w : out) {
    x += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    w = z ^ (z >> 31);
  }
  return out;
}

// The trailing little-endian word of a byte form: its checksum.
std::uint64_t last_word(const std::vector<unsigned char>& b) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{b[b.size() - 8 + i]} << (8 * i);
  return v;
}

struct FingerprintCase {
  std::size_t keyswitch_words;
  std::size_t packing_words;
  std::uint64_t expected;
};

class KeySetFingerprintGolden : public ::testing::TestWithParam<FingerprintCase> {};

TEST_P(KeySetFingerprintGolden, IsUnchanged) {
  const FingerprintCase& c = GetParam();
  KeyContext ctx;
  ctx.keyswitch_key.data = words(c.keyswitch_words, 1);
  ctx.packing_keyswitch_key.data = words(c.packing_words, 2);
  EXPECT_EQ(key_set_fingerprint(ctx), c.expected)
      << std::hex << "got 0x" << key_set_fingerprint(ctx);
}

INSTANTIATE_TEST_SUITE_P(
    StoredHashes, KeySetFingerprintGolden,
    ::testing::Values(FingerprintCase{0, 0, 0x50fe76b2d288ec45ull}, FingerprintCase{1, 0, 0xcb38dc1de0f04c11ull},
                      FingerprintCase{0, 3, 0x9a7369c5acab014cull}, FingerprintCase{4, 5, 0x9bd5a72c8681c2c9ull},
                      FingerprintCase{7, 9, 0x78d0d27465c2d526ull}, FingerprintCase{64, 33, 0x1b2bffe1891fbc7bull}));

// The checksum is the frame's last word; the frame before it is fixed by the payload.
struct ChecksumCase {
  std::size_t payload_words;
  std::uint64_t expected;
};

class ByteFormChecksumGolden : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(ByteFormChecksumGolden, IsUnchanged) {
  const ChecksumCase& c = GetParam();
  ValueEncoder e(ValueKind::LargeLut, 0);
  for (std::uint64_t w : words(c.payload_words, 3)) e.put_u64(w);
  const std::vector<unsigned char> b = e.finish();
  ASSERT_EQ(b.size(), kValueHeaderBytes + 8 * c.payload_words + kValueTrailerBytes);
  const std::uint64_t checksum = last_word(b);
  EXPECT_EQ(checksum, c.expected) << std::hex << "got 0x" << checksum;
}

INSTANTIATE_TEST_SUITE_P(StoredHashes, ByteFormChecksumGolden,
                         ::testing::Values(ChecksumCase{0, 0x39d66f192c75e186ull}, ChecksumCase{1, 0x6eec22a08e27d943ull},
                                           ChecksumCase{2, 0x7994a0eb4ad71c21ull}, ChecksumCase{3, 0x44bbd456f96a0b78ull},
                                           ChecksumCase{4, 0x3bf944e4eb34969eull}, ChecksumCase{37, 0x328bc744879be8d3ull}));

// A whole frame with a ciphertext: the fingerprint of its key set is patched into the header
// before the checksum is taken.
TEST(StoredHashes, ChecksumOfAShortCiphertextIsUnchanged) {
  LweShort x;
  const ParameterSet& p = parameter_set();
  x.data = words(p.glwe_dimension * p.polynomial_size + 1, 4);
  x.modulus = p.ciphertext_modulus;
  x.key_set = 0x0123456789abcdefull;
  const std::vector<unsigned char> b = to_bytes(x);
  const std::uint64_t checksum = last_word(b);
  EXPECT_EQ(checksum, 0x0e376f34bf877d7bull) << std::hex << "got 0x" << checksum;
}

// The byte form hashes little-endian bytes, the fingerprint words in memory: one hash.
TEST(StoredHashes, BytesAndWordsHashAlike) {
  for (std::size_t n : {0, 1, 4, 7, 33}) {
    const std::vector<std::uint64_t> w = words(n, 5);
    std::vector<unsigned char> b(8 * n);
    for (std::size_t i = 0; i < 8 * n; ++i) b[i] = static_cast<unsigned char>(w[i / 8] >> (8 * (i % 8)));
    for (const WordHashShape* shape : {&kFingerprintHash, &kChecksumHash})
      EXPECT_EQ(hash_le_words(*shape, 9, b.data(), n), hash_words(*shape, 9, w.data(), n)) << n;
  }
  // The two shapes differ, and the seed counts.
  const std::vector<std::uint64_t> w = words(5, 6);
  EXPECT_NE(hash_words(kFingerprintHash, 0, w.data(), 5), hash_words(kChecksumHash, 0, w.data(), 5));
  EXPECT_NE(hash_words(kFingerprintHash, 0, w.data(), 5), hash_words(kFingerprintHash, 1, w.data(), 5));
}

// Key file digests are stored beside every key file.
std::vector<unsigned char> file_bytes(std::size_t n) {
  const std::vector<std::uint64_t> w = words((n + 7) / 8, 7);
  std::vector<unsigned char> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(w[i / 8] >> (8 * (i % 8)));
  return b;
}

struct DigestCase {
  std::size_t size;
  std::uint64_t expected;
};

class KeyFileDigestGolden : public ::testing::TestWithParam<DigestCase> {};

// Sizes around the chunk boundary, with and without a partial last word.
TEST_P(KeyFileDigestGolden, IsUnchangedAndTheSameInPieces) {
  const DigestCase& c = GetParam();
  const std::vector<unsigned char> b = file_bytes(c.size);
  const KeyFileDigest d = digest_of(b.data(), b.size());
  EXPECT_EQ(d.size, c.size);
  EXPECT_EQ(d.hash, c.expected) << std::hex << "got 0x" << d.hash;
  for (std::size_t piece : {std::size_t{7}, std::size_t{300000}}) {
    KeyDigestBuilder built;
    for (std::size_t at = 0; at < b.size(); at += piece) built.add(b.data() + at, std::min(piece, b.size() - at));
    EXPECT_EQ(built.finish(), d) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(StoredHashes, KeyFileDigestGolden,
                         ::testing::Values(DigestCase{0, 0x24bcb4b93148319aull}, DigestCase{13, 0xc6893746c6c8f0afull},
                                           DigestCase{kDigestChunkBytes, 0x0abe27cf8fd45319ull},
                                           DigestCase{kDigestChunkBytes + 5, 0x5197df2b4a999513ull},
                                           DigestCase{2 * kDigestChunkBytes + 8, 0x5ee84ddef5d18391ull}));

TEST(StoredHashes, KeyDigestLinesAreReadExactly) {
  const KeyFileDigest d{70778936, 0xe33a071d9cba5559ull};
  EXPECT_EQ(encode_key_digest(d), "key-digest-1 70778936 e33a071d9cba5559\n");
  EXPECT_EQ(decode_key_digest(encode_key_digest(d)), d);
  for (const char* bad : {"", "key-digest-1 70778936 e33a071d9cba5559", "key-digest-1 70778936 e33a071d9cba555\n",
                          "key-digest-1 070778936 e33a071d9cba5559\n", "key-digest-1 -1 e33a071d9cba5559\n",
                          "key-digest-1 70778936 E33A071D9CBA5559\n", "key-digest-2 70778936 e33a071d9cba5559\n",
                          "key-digest-1 18446744073709551616 e33a071d9cba5559\n",
                          "key-digest-1 70778936 e33a071d9cba5559\n\n"})
    EXPECT_FALSE(decode_key_digest(bad)) << bad;
}

}  // namespace
}  // namespace molvar
