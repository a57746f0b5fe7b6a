/*
 * Encodes the keys as fixed-width little-endian fields and decodes them back with checks.
 * ByteWriter appends to a caller's byte vector, and ByteReader walks a fixed range whose single
 * bounds gate is need(). Each decoder reads the fields in the encoder's order into a local key. It
 * bounds every count by the remaining bytes before resizing and validates the shape. Only then
 * does it move the key into out, so out keeps its old value when anything throws.
 */
#include "fhe/serialization.h"

#include <bit>
#include <cstring>
#include <string>

#include "fhe/gadget_key.h"
#include "fhe/huge_pages.h"

namespace fhe {

namespace {

// Chosen at compile time: on little-endian hosts word arrays are copied whole, elsewhere they are
// shuffled byte by byte.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

[[noreturn]] void fail(const std::string& message) { throw SerializationError(message); }

// Byte counts for word arrays go through here, so an n * 8 that wraps around size_t fails instead
// of resizing or reading a region that is too small.
std::size_t checked_mul(std::size_t a, std::size_t b, const char* what) {
  std::size_t r;
  if (__builtin_mul_overflow(a, b, &r)) fail(std::string(what) + ": size overflows");
  return r;
}

void store_u64(unsigned char* p, u64 v) {
  if constexpr (kLittleEndian) {
    std::memcpy(p, &v, 8);
  } else {
    // Writes the low byte first, so the bytes match the memcpy path whatever the host's byte
    // order.
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
  }
}

u64 load_u64(const unsigned char* p) {
  u64 v;
  if constexpr (kLittleEndian) {
    std::memcpy(&v, p, 8);
  } else {
    v = 0;
    for (int i = 0; i < 8; ++i) v |= u64{p[i]} << (8 * i);
  }
  return v;
}

// Every array field is a run of 8-byte words; on a little-endian host the bytes in memory
// are the bytes on disk, so a copy is all it takes.
void store_words(unsigned char* dst, const void* src, std::size_t n) {
  if constexpr (kLittleEndian) {
    if (n) std::memcpy(dst, src, n * 8);
  } else {
    // Each host word is read through memcpy, since the source may hold doubles, then written low
    // byte first.
    const auto* s = static_cast<const unsigned char*>(src);
    for (std::size_t i = 0; i < n; ++i) {
      u64 v;
      std::memcpy(&v, s + 8 * i, 8);
      store_u64(dst + 8 * i, v);
    }
  }
}

void load_words(void* dst, const unsigned char* src, std::size_t n) {
  if constexpr (kLittleEndian) {
    if (n) std::memcpy(dst, src, n * 8);
  } else {
    // Mirror of store_words: each word is assembled from little-endian bytes and copied into the
    // destination, which may hold doubles.
    auto* d = static_cast<unsigned char*>(dst);
    for (std::size_t i = 0; i < n; ++i) {
      const u64 v = load_u64(src + 8 * i);
      std::memcpy(d + 8 * i, &v, 8);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Writer and reader.

void ByteWriter::put_u64(u64 v) {
  unsigned char b[8];
  store_u64(b, v);
  out_.insert(out_.end(), b, b + 8);
}

void ByteWriter::put_u128(u128 v) {
  // The low half goes first, which get_u128 relies on when it rebuilds the value.
  put_u64(static_cast<u64>(v));
  put_u64(static_cast<u64>(v >> 64));
}

// bit_cast keeps the exact binary64 bits, so decoding gives back the same double.
void ByteWriter::put_f64(double v) { put_u64(std::bit_cast<u64>(v)); }

void ByteWriter::put_u64s(const u64* v, std::size_t n) {
  const std::size_t at = out_.size();
  // The vector is grown once by the checked byte count, and the words are written in place after
  // the old end.
  out_.resize(at + checked_mul(n, 8, "encode"));
  store_words(out_.data() + at, v, n);
}

void ByteWriter::put_f64s(const double* v, std::size_t n) {
  static_assert(sizeof(double) == 8);
  const std::size_t at = out_.size();
  out_.resize(at + checked_mul(n, 8, "encode"));
  store_words(out_.data() + at, v, n);
}

const unsigned char* ByteReader::need(std::size_t bytes, const char* what) {
  // Compares against the bytes that remain instead of computing pos_ + bytes, which could wrap;
  // pos_ never passes size_. Example: size 20, pos 16 and 8 bytes needed fails with 4 remaining.
  if (bytes > size_ - pos_)
    fail(std::string("unexpected end of data reading ") + what + ": " + std::to_string(bytes) +
         " bytes needed at offset " + std::to_string(pos_) + ", " + std::to_string(size_ - pos_) +
         " remain");
  const unsigned char* p = data_ + pos_;
  pos_ += bytes;
  return p;
}

u64 ByteReader::get_u64(const char* what) { return load_u64(need(8, what)); }

u128 ByteReader::get_u128(const char* what) {
  // A single need(16) checks both halves together, so a truncated value consumes nothing.
  const unsigned char* p = need(16, what);
  return static_cast<u128>(load_u64(p)) | (static_cast<u128>(load_u64(p + 8)) << 64);
}

double ByteReader::get_f64(const char* what) { return std::bit_cast<double>(get_u64(what)); }

std::size_t ByteReader::get_count(std::size_t elem_bytes, const char* what) {
  const std::size_t at = pos_;
  const u64 n = get_u64(what);
  // The count word is already consumed, so remaining() is what the elements may use; elem_bytes 0
  // skips the bound. Example: 100 bytes left with 8-byte elements rejects a count of 13, since 13
  // > 12.
  if (elem_bytes != 0 && n > remaining() / elem_bytes)
    fail(std::string("bad count reading ") + what + ": " + std::to_string(n) + " elements of " +
         std::to_string(elem_bytes) + " bytes at offset " + std::to_string(at) + ", only " +
         std::to_string(remaining()) + " bytes remain");
  return static_cast<std::size_t>(n);
}

void ByteReader::get_u64s(u64* out, std::size_t n, const char* what) {
  // n comes from the caller, so the byte count is checked for overflow before need() bounds it.
  load_words(out, need(checked_mul(n, 8, what), what), n);
}

void ByteReader::get_f64s(double* out, std::size_t n, const char* what) {
  load_words(out, need(checked_mul(n, 8, what), what), n);
}

// ---------------------------------------------------------------------------------------
// Ciphertext modulus.

void encode_modulus(ByteWriter& w, const CiphertextModulus& m) {
  w.put_u128(m.value);
  // The width field is always 64, the only value decode_modulus accepts.
  w.put_u64(64);
}

CiphertextModulus decode_modulus(ByteReader& r) {
  const u128 v = r.get_u128("ciphertext modulus");
  const u64 width = r.get_u64("ciphertext modulus width");
  if (width != 64) fail("ciphertext modulus: integer width " + std::to_string(width) + ", expected 64");
  CiphertextModulus m;
  // 2^64 and 0 both decode to 0, so the two spellings of the native modulus give the same value;
  // any other value is kept unchanged.
  m.value = (v == (static_cast<u128>(1) << 64)) ? 0 : v;
  return m;
}

// ---------------------------------------------------------------------------------------
// Secret keys.

std::size_t encoded_size(const LweSecretKey& k) { return 8 + 8 * k.data.size(); }

void encode(ByteWriter& w, const LweSecretKey& k) {
  w.put_u64(k.data.size());
  w.put_u64s(k.data.data(), k.data.size());
}

void decode(ByteReader& r, LweSecretKey& out) {
  // The length is bounded by get_count before the resize, and the local key leaves out unchanged
  // if a later read throws.
  LweSecretKey k;
  k.data.resize(r.get_count(8, "LWE secret key length"));
  r.get_u64s(k.data.data(), k.data.size(), "LWE secret key");
  out = std::move(k);
}

// The 16 bytes are the coefficient count and the trailing polynomial size.
std::size_t encoded_size(const GlweSecretKey& k) { return 16 + 8 * k.data.size(); }

void encode(ByteWriter& w, const GlweSecretKey& k) {
  w.put_u64(k.data.size());
  w.put_u64s(k.data.data(), k.data.size());
  w.put_u64(k.polynomial_size);
}

void decode(ByteReader& r, GlweSecretKey& out) {
  GlweSecretKey k;
  k.data.resize(r.get_count(8, "GLWE secret key length"));
  r.get_u64s(k.data.data(), k.data.size(), "GLWE secret key");
  k.polynomial_size = r.get_u64("GLWE secret key polynomial size");
  // An empty key accepts any polynomial size; otherwise the size must divide the coefficient
  // count. For example, 2048 coefficients with size 1024 make two polynomials, while size 0 or
  // 1000 fails.
  if (!k.data.empty() && (k.polynomial_size == 0 || k.data.size() % k.polynomial_size != 0))
    fail("GLWE secret key: " + std::to_string(k.data.size()) +
         " coefficients do not make whole polynomials of size " + std::to_string(k.polynomial_size));
  out = std::move(k);
}

// ---------------------------------------------------------------------------------------
// Keyswitching keys.

std::size_t encoded_size(const LweKeyswitchKey& k) { return 8 * k.data.size() + 56; }

namespace {

// The words, base log and level count that open the encoding of both keyswitching keys.
void encode_gadget_rows(ByteWriter& w, const std::vector<u64>& data, std::size_t base_log, std::size_t level_count) {
  w.put_u64(data.size());
  w.put_u64s(data.data(), data.size());
  w.put_u64(base_log);
  w.put_u64(level_count);
}

// The same read back, each field under the key's name; a key streamed whole by every
// keyswitch gets huge pages.
void decode_gadget_rows(ByteReader& r, const std::string& name, GadgetKeyPages pages, std::vector<u64>& data,
                        std::size_t& base_log, std::size_t& level_count) {
  // The count is bounded by the remaining bytes before huge pages are reserved or the vector is
  // resized.
  const std::size_t count = r.get_count(8, (name + " length").c_str());
  if (pages == GadgetKeyPages::Huge) reserve_huge_pages(data, count);
  data.resize(count);
  r.get_u64s(data.data(), data.size(), name.c_str());
  base_log = r.get_u64((name + " base log").c_str());
  level_count = r.get_u64((name + " level count").c_str());
}

// Fails unless `words` split into whole blocks of level_count rows of row_words words;
// row_words_fit is false where row_words overflowed, and `rows` names the rows.
void check_level_blocks(const std::string& name, std::size_t words, std::size_t level_count, bool row_words_fit,
                        std::size_t row_words, const std::string& rows) {
  std::size_t block;
  // A block is row_words * level_count words; an overflowed or zero block fails, as does a word
  // count that is not a multiple of it. Example: rows of 631 words at 3 levels make blocks of
  // 1893, so 3786 words pass and 3787 fail.
  if (!row_words_fit || __builtin_mul_overflow(row_words, level_count, &block) || block == 0 || words % block != 0)
    fail(name + ": " + std::to_string(words) + " words do not split into " + std::to_string(level_count) +
         " levels of " + rows);
}

}  // namespace

void encode(ByteWriter& w, const LweKeyswitchKey& k) {
  encode_gadget_rows(w, k.data, k.base_log, k.level_count);
  w.put_u64(k.output_lwe_size);
  encode_modulus(w, k.modulus);
}

void decode(ByteReader& r, LweKeyswitchKey& out) {
  const std::string name = "keyswitching key";
  LweKeyswitchKey k;
  decode_gadget_rows(r, name, GadgetKeyPages::Normal, k.data, k.base_log, k.level_count);
  k.output_lwe_size = r.get_u64("keyswitching key output LWE size");
  k.modulus = decode_modulus(r);
  check_level_blocks(name, k.data.size(), k.level_count, true, k.output_lwe_size,
                     "ciphertexts of " + std::to_string(k.output_lwe_size) + " words");
  out = std::move(k);
}

// The 64 bytes are the count, base log, level count, two output sizes and the 24-byte modulus,
// eight more than the keyswitching key's 56.
std::size_t encoded_size(const LwePackingKeyswitchKey& k) { return 8 * k.data.size() + 64; }

void encode(ByteWriter& w, const LwePackingKeyswitchKey& k) {
  encode_gadget_rows(w, k.data, k.base_log, k.level_count);
  w.put_u64(k.output_glwe_size);
  w.put_u64(k.output_polynomial_size);
  encode_modulus(w, k.modulus);
}

void decode(ByteReader& r, LwePackingKeyswitchKey& out) {
  const std::string name = "packing keyswitching key";
  LwePackingKeyswitchKey k;
  decode_gadget_rows(r, name, GadgetKeyPages::Huge, k.data, k.base_log, k.level_count);
  k.output_glwe_size = r.get_u64("packing keyswitching key output GLWE size");
  k.output_polynomial_size = r.get_u64("packing keyswitching key output polynomial size");
  k.modulus = decode_modulus(r);
  std::size_t words;
  // The row width may itself overflow; fit carries that into check_level_blocks, which then fails.
  const bool fit = !__builtin_mul_overflow(k.output_glwe_size, k.output_polynomial_size, &words);
  check_level_blocks(name, k.data.size(), k.level_count, fit, words,
                     "GLWE ciphertexts of size " + std::to_string(k.output_glwe_size) + " and polynomial size " +
                         std::to_string(k.output_polynomial_size));
  out = std::move(k);
}

// ---------------------------------------------------------------------------------------
// Fourier multi-bit bootstrapping key. A Fourier polynomial is N doubles holding N/2
// complex values in the engine's order (fft.h): blocks of 8 real parts followed by the 8
// imaginary parts of the same values. The doubles are written in that order.

std::size_t encoded_size(const FourierMultiBitBootstrapKey& k) {
  // The 24 bytes hold S, N and P; each polynomial adds an 8-byte length word plus 8N bytes of
  // doubles; 40 bytes cover the five trailing fields. Example: P = 2, N = 4 gives 24 + 2 * 40 + 40
  // = 144.
  return 24 + k.fourier_polynomial_count() * (8 + 8 * k.polynomial_size) + 40;
}

void encode(ByteWriter& w, const FourierMultiBitBootstrapKey& k) {
  const std::size_t n = k.polynomial_size;
  const std::size_t polys = k.fourier_polynomial_count();
  if (!k.holds_complements)
    fail("Fourier bootstrapping key: the GGSWs of 1 - s_i were dropped; the layout needs them");
  if (n % 2 != 0) fail("Fourier bootstrapping key: odd polynomial size " + std::to_string(n));
  // A null buffer is rejected only when there are doubles to write, so an empty key encodes
  // without data.
  if (polys * n != 0 && !k.data) fail("Fourier bootstrapping key: no data");
  w.put_u64(polys + 2);
  w.put_u64(n);
  w.put_u64(polys);
  for (std::size_t p = 0; p < polys; ++p) {
    // The length word counts N/2 complex values while N doubles follow, as the layout states.
    w.put_u64(n / 2);
    w.put_f64s(k.data.get() + p * n, n);
  }
  w.put_u64(k.input_lwe_dimension);
  w.put_u64(k.glwe_size);
  w.put_u64(k.base_log);
  w.put_u64(k.level_count);
  w.put_u64(k.grouping_factor);
}

void decode(ByteReader& r, FourierMultiBitBootstrapKey& out) {
  const u64 entries = r.get_u64("Fourier bootstrapping key sequence length");
  // Two of the entries are the polynomial size and the count; S is checked against P once P is
  // read.
  if (entries < 2)
    fail("Fourier bootstrapping key: a sequence of " + std::to_string(entries) +
         " entries cannot hold the polynomial size and the polynomial count");
  // Reading N as a count of 8-byte elements bounds it by the remaining bytes, which also keeps 8 +
  // 8 * N in the next count from overflowing.
  const std::size_t n = r.get_count(8, "Fourier bootstrapping key polynomial size");
  if (n == 0 || n % 2 != 0)
    fail("Fourier bootstrapping key: polynomial size " + std::to_string(n));
  const std::size_t polys = r.get_count(8 + 8 * n, "Fourier bootstrapping key polynomial count");
  if (entries != polys + 2)
    fail("Fourier bootstrapping key: sequence length " + std::to_string(entries) + " for " +
         std::to_string(polys) + " polynomials");
  FourierMultiBitBootstrapKey k;
  k.polynomial_size = n;
  // P and N are already bounded by the input, so this buffer holds no more bytes than remain to be
  // read.
  k.data = make_fourier_buffer(polys * n);
  for (std::size_t p = 0; p < polys; ++p) {
    const u64 count = r.get_u64("Fourier polynomial length");
    // Each polynomial must declare exactly N/2 complex values, matching what encode writes.
    if (count != n / 2)
      fail("Fourier bootstrapping key: polynomial " + std::to_string(p) + " holds " +
           std::to_string(count) + " complex values, expected " + std::to_string(n / 2));
    r.get_f64s(k.data.get() + p * n, n, "Fourier polynomial");
  }
  k.input_lwe_dimension = r.get_u64("Fourier bootstrapping key input LWE dimension");
  k.glwe_size = r.get_u64("Fourier bootstrapping key GLWE size");
  k.base_log = r.get_u64("Fourier bootstrapping key base log");
  k.level_count = r.get_u64("Fourier bootstrapping key level count");
  k.grouping_factor = r.get_u64("Fourier bootstrapping key grouping factor");
  // The polynomial count must be what the shape says, or indexing the key would leave the
  // buffer.
  std::size_t expected = 0;
  // The shift by the grouping factor must lose no bits, so the top grouping-factor bits of the
  // dimension must be zero. A factor of 0 is tested apart because a shift by 64 is undefined.
  // Example: a grouping factor of 1 allows dimensions below 2^63.
  bool ok = k.grouping_factor < 64 &&
            (k.grouping_factor == 0 || (k.input_lwe_dimension >> (64 - k.grouping_factor)) == 0);
  if (ok) {
    std::size_t rows, polys_per_ggsw;
    // Computes expected = (dimension << grouping factor) * level count * GLWE size^2, with each
    // product checked for overflow. Example: dimension 2, grouping factor 1, level count 1 and
    // GLWE size 2 give 4 * 4 = 16 polynomials.
    ok = !__builtin_mul_overflow(k.level_count, k.glwe_size, &rows) &&
         !__builtin_mul_overflow(rows, k.glwe_size, &polys_per_ggsw) &&
         !__builtin_mul_overflow(k.input_lwe_dimension << k.grouping_factor, polys_per_ggsw,
                                 &expected);
  }
  if (!ok || expected != polys)
    fail("Fourier bootstrapping key: " + std::to_string(polys) +
         " polynomials do not match input LWE dimension " + std::to_string(k.input_lwe_dimension) +
         ", GLWE size " + std::to_string(k.glwe_size) + ", level count " +
         std::to_string(k.level_count) + ", grouping factor " + std::to_string(k.grouping_factor));
  out = std::move(k);
}

}  // namespace fhe
