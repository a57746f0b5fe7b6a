// Binary encoding of the keys: fixed-width little-endian fields and no header. Unsigned
// integers take 8 bytes, floats are IEEE-754 binary64, 128-bit values take 16 bytes (low
// half first), a sequence is a 64-bit count followed by its elements.
//
// Layouts:
//   LWE secret key:        n, n coefficients
//   GLWE secret key:       n, n coefficients (polynomial after polynomial), polynomial size
//   keyswitching key:      n, n words, base log, level count, output LWE size, modulus
//   packing keyswitching:  n, n words, base log, level count, output GLWE size,
//                          output polynomial size, modulus
//   Fourier multi-bit bootstrapping key:
//                          S = P + 2, polynomial size N, P, then P times (N/2, N/2 complex
//                          values as real, imaginary), input LWE dimension, GLWE size,
//                          base log, level count, grouping factor
//   modulus:               u128 value (0 = native 2^64), u64 integer width (always 64)
//
// Decoding never trusts a count: a count that cannot fit in the bytes that remain fails
// before anything is allocated, so a damaged file costs an error, not a huge allocation.
#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/bootstrap_key.h"
#include "fhe/glwe.h"
#include "fhe/keyswitch.h"
#include "fhe/lwe.h"
#include "fhe/packing_keyswitch.h"
#include "fhe/params.h"

namespace fhe {

// Bytes that do not decode, or a key that cannot be encoded.
struct SerializationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Appends fields to a byte vector.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<unsigned char>& out) : out_(out) {}
  void put_u64(u64 v);
  void put_u128(u128 v);
  void put_f64(double v);
  void put_u64s(const u64* v, std::size_t n);
  void put_f64s(const double* v, std::size_t n);

 private:
  std::vector<unsigned char>& out_;
};

// Reads fields from a byte range; every read past the end throws SerializationError.
class ByteReader {
 public:
  ByteReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  u64 get_u64(const char* what);
  u128 get_u128(const char* what);
  double get_f64(const char* what);
  // A count of elements of elem_bytes bytes each, checked against the bytes that remain.
  std::size_t get_count(std::size_t elem_bytes, const char* what);
  void get_u64s(u64* out, std::size_t n, const char* what);
  void get_f64s(double* out, std::size_t n, const char* what);
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return size_ - pos_; }

 private:
  const unsigned char* need(std::size_t bytes, const char* what);
  const unsigned char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Encoded size in bytes, encoder and decoder of each key type.
std::size_t encoded_size(const LweSecretKey& k);
std::size_t encoded_size(const GlweSecretKey& k);
std::size_t encoded_size(const LweKeyswitchKey& k);
std::size_t encoded_size(const LwePackingKeyswitchKey& k);
std::size_t encoded_size(const FourierMultiBitBootstrapKey& k);

void encode(ByteWriter& w, const LweSecretKey& k);
void encode(ByteWriter& w, const GlweSecretKey& k);
void encode(ByteWriter& w, const LweKeyswitchKey& k);
void encode(ByteWriter& w, const LwePackingKeyswitchKey& k);
void encode(ByteWriter& w, const FourierMultiBitBootstrapKey& k);

void decode(ByteReader& r, LweSecretKey& out);
void decode(ByteReader& r, GlweSecretKey& out);
void decode(ByteReader& r, LweKeyswitchKey& out);
void decode(ByteReader& r, LwePackingKeyswitchKey& out);
void decode(ByteReader& r, FourierMultiBitBootstrapKey& out);

void encode_modulus(ByteWriter& w, const CiphertextModulus& m);
// 0 and 2^64 both mean the native modulus; a width other than 64 fails.
CiphertextModulus decode_modulus(ByteReader& r);

// A list of keys: the element count, then the elements. Every element takes at least 8
// bytes, which bounds the count before anything is allocated.
template <class K>
std::size_t encoded_size(const std::vector<K>& list) {
  std::size_t n = 8;
  for (const K& k : list) n += encoded_size(k);
  return n;
}
template <class K>
void encode(ByteWriter& w, const std::vector<K>& list) {
  w.put_u64(list.size());
  for (const K& k : list) encode(w, k);
}
template <class K>
void decode(ByteReader& r, std::vector<K>& out) {
  const std::size_t n = r.get_count(8, "list length");
  std::vector<K> list;
  for (std::size_t i = 0; i < n; ++i) decode(r, list.emplace_back());
  out = std::move(list);
}

// Whole-buffer helpers. decode_bytes ignores bytes after the key; consumed (when given)
// receives the number of bytes the key took.
template <class K>
std::vector<unsigned char> encode_bytes(const K& key) {
  std::vector<unsigned char> out;
  out.reserve(encoded_size(key));
  ByteWriter w(out);
  encode(w, key);
  return out;
}
template <class K>
K decode_bytes(const unsigned char* data, std::size_t size, std::size_t* consumed = nullptr) {
  ByteReader r(data, size);
  K key;
  decode(r, key);
  if (consumed) *consumed = r.position();
  return key;
}

}  // namespace fhe
