// Key encoding: exact layouts and sizes, bit-for-bit round trips, and decoding of damaged
// bytes that fails cleanly without trusting a count.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "fhe/random.h"
#include "fhe/serialization.h"

// The largest single allocation since the last reset, to see that a damaged count is
// rejected before anything is sized from it. (GCC takes the malloc/free pairing of these
// replacement operators for a new/free mismatch.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<std::size_t> g_largest_allocation{0};
}
void* operator new(std::size_t n) {
  std::size_t seen = g_largest_allocation.load(std::memory_order_relaxed);
  while (n > seen && !g_largest_allocation.compare_exchange_weak(seen, n)) {
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace fhe;

namespace {

std::vector<u64> random_words(CsPrng& r, std::size_t n) {
  std::vector<u64> v(n);
  r.fill(v.data(), n * sizeof(u64));
  return v;
}

// Keys of the real shapes filled with random words: encoding does not look at the values,
// and random bits (NaN payloads included, for the Fourier key) show any value that is not
// carried through bit for bit.
LweSecretKey lwe_key(CsPrng& r, std::size_t n) { return {random_words(r, n)}; }
GlweSecretKey glwe_key(CsPrng& r, std::size_t k, std::size_t n) { return {random_words(r, k * n), n}; }
LweKeyswitchKey ks_key(CsPrng& r, std::size_t in, std::size_t base_log, std::size_t levels, std::size_t out_size) {
  LweKeyswitchKey k;
  k.data = random_words(r, in * levels * out_size);
  k.base_log = base_log;
  k.level_count = levels;
  k.output_lwe_size = out_size;
  return k;
}
LwePackingKeyswitchKey pks_key(CsPrng& r, std::size_t in, std::size_t base_log, std::size_t levels,
                               std::size_t glwe_size, std::size_t n) {
  LwePackingKeyswitchKey k;
  k.data = random_words(r, in * levels * glwe_size * n);
  k.base_log = base_log;
  k.level_count = levels;
  k.output_glwe_size = glwe_size;
  k.output_polynomial_size = n;
  return k;
}
FourierMultiBitBootstrapKey fourier_key(CsPrng& r, std::size_t in, std::size_t glwe_size, std::size_t n,
                                        std::size_t base_log, std::size_t levels) {
  FourierMultiBitBootstrapKey k = allocate_fourier_multi_bit_bootstrap_key(in, glwe_size, n, base_log, levels);
  const std::size_t doubles = k.fourier_polynomial_count() * n;
  r.fill(k.data.get(), doubles * sizeof(double));
  return k;
}

void expect_same(const LweSecretKey& a, const LweSecretKey& b) { EXPECT_TRUE(a.data == b.data); }
void expect_same(const GlweSecretKey& a, const GlweSecretKey& b) {
  EXPECT_TRUE(a.data == b.data);
  EXPECT_EQ(a.polynomial_size, b.polynomial_size);
}
void expect_same(const LweKeyswitchKey& a, const LweKeyswitchKey& b) {
  EXPECT_TRUE(a.data == b.data);
  EXPECT_EQ(a.base_log, b.base_log);
  EXPECT_EQ(a.level_count, b.level_count);
  EXPECT_EQ(a.output_lwe_size, b.output_lwe_size);
  EXPECT_TRUE(a.modulus == b.modulus);
}
void expect_same(const LwePackingKeyswitchKey& a, const LwePackingKeyswitchKey& b) {
  EXPECT_TRUE(a.data == b.data);
  EXPECT_EQ(a.base_log, b.base_log);
  EXPECT_EQ(a.level_count, b.level_count);
  EXPECT_EQ(a.output_glwe_size, b.output_glwe_size);
  EXPECT_EQ(a.output_polynomial_size, b.output_polynomial_size);
  EXPECT_TRUE(a.modulus == b.modulus);
}
void expect_same(const FourierMultiBitBootstrapKey& a, const FourierMultiBitBootstrapKey& b) {
  EXPECT_EQ(a.input_lwe_dimension, b.input_lwe_dimension);
  EXPECT_EQ(a.glwe_size, b.glwe_size);
  EXPECT_EQ(a.polynomial_size, b.polynomial_size);
  EXPECT_EQ(a.base_log, b.base_log);
  EXPECT_EQ(a.level_count, b.level_count);
  EXPECT_EQ(a.grouping_factor, b.grouping_factor);
  ASSERT_EQ(a.fourier_polynomial_count(), b.fourier_polynomial_count());
  EXPECT_EQ(0, std::memcmp(a.data.get(), b.data.get(),
                           a.fourier_polynomial_count() * a.polynomial_size * sizeof(double)));
}

// Encodes, checks the size, decodes with trailing bytes after the key, and re-encodes.
template <class K>
void round_trip(const K& key, std::size_t expected_size) {
  std::vector<unsigned char> bytes = encode_bytes(key);
  EXPECT_EQ(bytes.size(), expected_size);
  EXPECT_EQ(encoded_size(key), expected_size);
  bytes.insert(bytes.end(), {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5});
  std::size_t consumed = 0;
  const K back = decode_bytes<K>(bytes.data(), bytes.size(), &consumed);
  EXPECT_EQ(consumed, expected_size);
  expect_same(key, back);
  bytes.resize(expected_size);
  EXPECT_TRUE(encode_bytes(back) == bytes);
}

std::vector<u64> as_words(const std::vector<unsigned char>& bytes) {
  std::vector<u64> w(bytes.size() / 8);
  for (std::size_t i = 0; i < w.size(); ++i)
    for (int b = 0; b < 8; ++b) w[i] |= u64{bytes[8 * i + b]} << (8 * b);
  return w;
}

std::vector<unsigned char> from_words(const std::vector<u64>& words) {
  std::vector<unsigned char> b;
  for (u64 w : words)
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(w >> (8 * i)));
  return b;
}

// Small hand-made keys whose encodings are spelled out word by word below.
LweSecretKey tiny_lwe() { return {{1, 0, 1}}; }
GlweSecretKey tiny_glwe() { return {{1, 0, 0, 1}, 2}; }
LweKeyswitchKey tiny_ksk() {
  LweKeyswitchKey k;
  k.data = {11, 12, 13, 14};
  k.base_log = 3;
  k.level_count = 1;
  k.output_lwe_size = 2;
  return k;
}
LwePackingKeyswitchKey tiny_pksk() {
  LwePackingKeyswitchKey k;
  k.data = {21, 22, 23, 24};
  k.base_log = 23;
  k.level_count = 1;
  k.output_glwe_size = 2;
  k.output_polynomial_size = 2;
  return k;
}
FourierMultiBitBootstrapKey tiny_bsk() {
  FourierMultiBitBootstrapKey k;
  k.input_lwe_dimension = 1;
  k.glwe_size = 1;
  k.polynomial_size = 2;
  k.base_log = 23;
  k.level_count = 1;
  k.grouping_factor = 1;  // 2 GGSW of 1 polynomial each
  k.data = make_fourier_buffer(4);
  const double v[4] = {1.5, -2.0, 0.25, 3.0};
  std::memcpy(k.data.get(), v, sizeof v);
  return k;
}
u64 bits(double d) {
  u64 u;
  std::memcpy(&u, &d, 8);
  return u;
}

struct Tiny {
  const char* name;
  std::function<std::vector<unsigned char>()> encode;
  std::function<void(const std::vector<unsigned char>&)> decode;
  std::vector<u64> words;  // the expected encoding
};

std::vector<Tiny> tiny_cases() {
  auto dec = [](auto key) {
    using K = decltype(key);
    return [](const std::vector<unsigned char>& b) { (void)decode_bytes<K>(b.data(), b.size()); };
  };
  return {
      {"LWE secret key", [] { return encode_bytes(tiny_lwe()); }, dec(LweSecretKey{}),
       {3, 1, 0, 1}},
      {"GLWE secret key", [] { return encode_bytes(tiny_glwe()); }, dec(GlweSecretKey{}),
       {4, 1, 0, 0, 1, 2}},
      {"keyswitching key", [] { return encode_bytes(tiny_ksk()); }, dec(LweKeyswitchKey{}),
       {4, 11, 12, 13, 14, 3, 1, 2, 0, 0, 64}},
      {"packing keyswitching key", [] { return encode_bytes(tiny_pksk()); },
       dec(LwePackingKeyswitchKey{}), {4, 21, 22, 23, 24, 23, 1, 2, 2, 0, 0, 64}},
      {"Fourier bootstrapping key", [] { return encode_bytes(tiny_bsk()); },
       dec(FourierMultiBitBootstrapKey{}),
       {4, 2, 2, 1, bits(1.5), bits(-2.0), 1, bits(0.25), bits(3.0), 1, 1, 23, 1, 1}},
  };
}

}  // namespace

TEST(KeyEncoding, RealShapesRoundTripBitForBitWithTheFileSizes) {
  CsPrng r(system_seed());
  round_trip(lwe_key(r, 863), 6912);
  round_trip(glwe_key(r, 1, 2048), 16400);
  round_trip(lwe_key(r, 2048), 16392);
  round_trip(fourier_key(r, 863, 2, 2048, 23, 1), 113170432);
  round_trip(ks_key(r, 2048, 3, 5, 864), 70778936);
  round_trip(pks_key(r, 2048, 23, 1, 2, 2048), 67108928);
}

TEST(KeyEncoding, FieldsComeInTheDocumentedOrder) {
  for (const Tiny& c : tiny_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<unsigned char> bytes = c.encode();
    EXPECT_EQ(bytes.size() % 8, 0u);
    EXPECT_EQ(as_words(bytes), c.words);
  }
}

TEST(KeyEncoding, CiphertextModulusRecord) {
  LweKeyswitchKey k = tiny_ksk();
  const u128 custom = (static_cast<u128>(5) << 64) | 7;
  k.modulus.value = custom;
  std::vector<u64> w = as_words(encode_bytes(k));
  ASSERT_EQ(w.size(), 11u);
  EXPECT_EQ(w[8], 7u);  // low half first
  EXPECT_EQ(w[9], 5u);
  EXPECT_TRUE(decode_bytes<LweKeyswitchKey>(encode_bytes(k).data(), w.size() * 8).modulus.value == custom);

  // 2^64 stored in full is the native modulus too.
  w[8] = 0;
  w[9] = 1;
  auto b = from_words(w);
  EXPECT_TRUE(decode_bytes<LweKeyswitchKey>(b.data(), b.size()).modulus.is_native());

  for (u64 width : {u64{0}, u64{32}, u64{63}, u64{65}, ~u64{0}}) {
    w[10] = width;
    b = from_words(w);
    EXPECT_THROW(decode_bytes<LweKeyswitchKey>(b.data(), b.size()), SerializationError) << width;
  }
}

TEST(KeyDecoding, EveryTruncationFails) {
  for (const Tiny& c : tiny_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<unsigned char> full = c.encode();
    EXPECT_NO_THROW(c.decode(full));
    for (std::size_t len = 0; len < full.size(); ++len) {
      const std::vector<unsigned char> cut(full.begin(), full.begin() + static_cast<long>(len));
      EXPECT_THROW(c.decode(cut), SerializationError) << "length " << len;
    }
  }
}

TEST(KeyDecoding, DamagedCountsFailBeforeAnythingIsSizedFromThem) {
  // Word positions of the counts in the tiny encodings, with values that claim far more
  // than the bytes hold; some overflow when multiplied by the element size.
  struct Damage {
    std::size_t case_index;
    std::vector<std::pair<std::size_t, u64>> words;  // (position, new value)
  };
  const u64 huge[] = {u64{1} << 26, u64{1} << 40, u64{1} << 61, ~u64{0}};
  std::vector<Damage> damages;
  for (u64 h : huge) {
    for (std::size_t c = 0; c < 4; ++c) damages.push_back({c, {{0, h}}});  // length of the key words
    damages.push_back({4, {{0, h}}});  // sequence length
    damages.push_back({4, {{1, h}}});  // polynomial size
    damages.push_back({4, {{2, h}}});  // polynomial count
    damages.push_back({4, {{0, h + 2}, {2, h}}});  // polynomial count with a matching sequence length
    damages.push_back({4, {{3, h}}});  // complex values of a polynomial
  }
  damages.push_back({0, {{0, 12}}});  // one word more than the bytes hold
  damages.push_back({4, {{0, 0}}});   // a sequence too short for the size and the count
  damages.push_back({4, {{0, 1}}});
  damages.push_back({4, {{0, 3}}});          // sequence length disagrees with the count
  damages.push_back({4, {{1, 3}}});          // odd polynomial size
  damages.push_back({4, {{0, 3}, {2, 1}}});  // count disagrees with the shape fields
  damages.push_back({4, {{3, 2}}});          // polynomial of the wrong length
  damages.push_back({1, {{5, 3}}});          // GLWE coefficients that are not whole polynomials
  damages.push_back({2, {{7, 3}}});          // keyswitching words that are not whole ciphertexts
  damages.push_back({3, {{8, 3}}});          // packing keyswitching words that are not whole ciphertexts

  const std::vector<Tiny> cases = tiny_cases();
  for (const Damage& d : damages) {
    const Tiny& c = cases[d.case_index];
    std::vector<u64> w = c.words;
    std::string what = c.name;
    for (const auto& [pos, value] : d.words) {
      w[pos] = value;
      what += " word " + std::to_string(pos) + " = " + std::to_string(value);
    }
    // Room for a few more words, as a file with trailing bytes would have.
    w.resize(w.size() + 8, 0);
    const std::vector<unsigned char> b = from_words(w);
    g_largest_allocation = 0;
    EXPECT_THROW(c.decode(b), SerializationError) << what;
    EXPECT_LT(g_largest_allocation.load(), 4096u) << what;
  }
}

// Key words that do not make whole level blocks are refused with the key's name and sizes.
TEST(KeyDecoding, WordsThatDoNotSplitIntoLevelsAreNamed) {
  const struct {
    std::size_t case_index, position;
    u64 value;
    const char* message;
  } cases[] = {
      {2, 7, 3, "keyswitching key: 4 words do not split into 1 levels of ciphertexts of 3 words"},
      {2, 6, 0, "keyswitching key: 4 words do not split into 0 levels of ciphertexts of 2 words"},
      {3, 8, 3,
       "packing keyswitching key: 4 words do not split into 1 levels of GLWE ciphertexts of size 2 and "
       "polynomial size 3"},
      {3, 7, u64{1} << 33,
       "packing keyswitching key: 4 words do not split into 1 levels of GLWE ciphertexts of size 8589934592 and "
       "polynomial size 8589934592"},
  };
  const std::vector<Tiny> tiny = tiny_cases();
  for (const auto& c : cases) {
    std::vector<u64> w = tiny[c.case_index].words;
    w[c.position] = c.value;
    if (c.value == u64{1} << 33) w[c.position + 1] = c.value;  // a product that overflows 64 bits
    const std::vector<unsigned char> b = from_words(w);
    try {
      tiny[c.case_index].decode(b);
      ADD_FAILURE() << c.message << ": not refused";
    } catch (const SerializationError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(KeyDecoding, ListOfKeys) {
  const std::vector<LwePackingKeyswitchKey> list = {tiny_pksk(), tiny_pksk()};
  const std::vector<unsigned char> b = encode_bytes(list);
  EXPECT_EQ(b.size(), 8 + 2 * encoded_size(tiny_pksk()));
  const auto back = decode_bytes<std::vector<LwePackingKeyswitchKey>>(b.data(), b.size());
  ASSERT_EQ(back.size(), 2u);
  expect_same(back[1], list[1]);

  std::vector<u64> w = as_words(b);
  w[0] = ~u64{0};
  const auto damaged = from_words(w);
  g_largest_allocation = 0;
  EXPECT_THROW((decode_bytes<std::vector<LwePackingKeyswitchKey>>(damaged.data(), damaged.size())),
               SerializationError);
  EXPECT_LT(g_largest_allocation.load(), 4096u);
}
