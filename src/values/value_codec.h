// The byte form of the values that Python objects wrap, so that a value can be saved,
// pickled or handed to another process.
//
// Layout, every field little-endian as in the key files (u64 = 8 bytes):
//   magic         8 bytes "MOLVARV\0"
//   u64           format version (1)
//   u64           kind of value (ValueKind)
//   9 x u64       parameter set: LWE dimension, GLWE dimension, polynomial size, bootstrap
//                 base log and levels, keyswitch base log and levels, message and carry
//                 moduli of the key file names
//   modulus       u128 value (0 = native 2^64), u64 width 64
//   u64           key-set fingerprint of every ciphertext inside (0 when there is none)
//   payload       of the kind, below
//   u64           checksum of all bytes before it
// Payloads (a "list" is a u64 count followed by its elements, as in the key files):
//   short ciphertext   the LWE size (GLWE dimension * N + 1 = 2049) words, body last
//   short list         list of short ciphertexts
//   integer, packed    u64 bit size, short list (least significant first)
//   network            short list (switches), list of u64 (header), u64 wire count
//   large table        u64 index width, u64 output width, list of digit polynomials
//                      of N words each (the bodies of the trivially encrypted accumulators)
//   *_array kinds      list of the element payloads
//
// Decoding checks every field and never trusts a count: a count that cannot fit in the
// bytes that remain fails before anything is allocated, so a damaged input costs an error,
// never a huge allocation. Truncated, padded, altered (checksum) or wrong-kind input is
// ValueBytesError. The checksum catches damage in transit and storage; it is no
// authentication: anyone may compute it.
//
// This file holds the frame (header, key-set check, checksum) and the payloads of the
// short, integer and packed values; the networks and the large tables have theirs beside
// their types (benes/benes_bytes.h, largelut/large_lut_bytes.h).
//
// Thread safety: encoders and decoders are plain local objects; the functions are pure
// apart from reading the calling thread's key context (calling_thread_key_set), so any
// number of threads may encode and decode at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "values/lwe_int.h"
#include "values/lwe_short.h"

namespace molvar {

// Bytes that do not decode, a value of another key set or parameter set, or a value whose
// ciphertexts belong to different key sets (which cannot be encoded).
struct ValueBytesError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class ValueKind : std::uint64_t {
  Short = 1,
  ShortArray = 2,
  Int = 3,
  IntArray = 4,
  Packed = 5,
  PackedArray = 6,
  Benes = 7,
  BenesArray = 8,
  LargeLut = 9,
};

inline constexpr std::uint64_t kValueFormatVersion = 1;
// The fixed part before the payload, and the checksum after it.
inline constexpr std::size_t kValueHeaderBytes = 8 + 8 + 8 + 9 * 8 + 24 + 8;
inline constexpr std::size_t kValueTrailerBytes = 8;

// "short ciphertext", "list of integers", ... for messages.
const char* value_kind_name(ValueKind kind);

// The key set that decoded ciphertexts must belong to, and where its files are (for the
// message that refuses a value of another set).
struct KeySetName {
  std::uint64_t fingerprint = 0;
  std::string directory;
};
// Asked only when the decoded value holds ciphertexts, so a value without any decodes
// without keys.
using KeySetSource = std::function<KeySetName()>;
// The calling thread's key context's set (made on first use; FatalError when it cannot be).
KeySetName calling_thread_key_set();

// Writes one value: the header, then the payload through the put_ functions, then finish.
// Every ciphertext written must belong to one key set, which the header names.
class ValueEncoder {
 public:
  // reserve_bytes: the expected payload size, so that encoding needs one allocation.
  ValueEncoder(ValueKind kind, std::size_t reserve_bytes);
  void put_u64(std::uint64_t v);
  void put_u64s(const std::vector<std::uint64_t>& v);  // count, then the values
  void put_short(const LweShort& x);
  void put_shorts(const std::vector<LweShort>& v);  // count, then the ciphertexts
  // Header fingerprint patched in, checksum appended.
  std::vector<unsigned char> finish();

  // Payload bytes of one short ciphertext, and of a list of n.
  static std::size_t short_bytes();
  static std::size_t shorts_bytes(std::size_t n) { return 8 + n * short_bytes(); }

 private:
  std::vector<unsigned char> out_;
  std::uint64_t key_set_ = 0;
  bool any_ciphertext_ = false;
};

// Reads one value: the constructor checks the frame (magic, version, kind, parameter set,
// modulus, checksum); the get_ functions read the payload; finish checks that nothing is
// left over and that the ciphertexts belong to the expected key set.
class ValueDecoder {
 public:
  ValueDecoder(const unsigned char* data, std::size_t size, ValueKind kind);
  std::uint64_t get_u64(const char* what);
  // A count of elements of at least min_elem_bytes bytes each, checked against what remains.
  std::size_t get_count(std::size_t min_elem_bytes, const char* what);
  std::vector<std::uint64_t> get_u64s(const char* what);
  LweShort get_short();
  std::vector<LweShort> get_shorts(const char* what);
  std::size_t remaining() const { return end_ - pos_; }
  void finish(const KeySetSource& expected);

 private:
  const unsigned char* need(std::size_t bytes, const char* what);
  const unsigned char* data_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;  // start of the checksum
  ValueKind kind_;
  std::uint64_t key_set_ = 0;
  fhe::CiphertextModulus modulus_;
  bool any_ciphertext_ = false;
};

// Byte forms of the short, integer and packed values and their lists. to_bytes throws
// ValueBytesError for a value whose ciphertexts belong to different key sets; from_bytes
// for any input that is not a whole, undamaged value of the kind under the expected set.
std::vector<unsigned char> to_bytes(const LweShort& x);
std::vector<unsigned char> to_bytes(const std::vector<LweShort>& x);
std::vector<unsigned char> to_bytes(const LweInt& x);
std::vector<unsigned char> to_bytes(const std::vector<LweInt>& x);
std::vector<unsigned char> to_bytes(const LwePacked& x);
std::vector<unsigned char> to_bytes(const std::vector<LwePacked>& x);

void from_bytes(const unsigned char* data, std::size_t size, LweShort& out,
                const KeySetSource& expected = calling_thread_key_set);
void from_bytes(const unsigned char* data, std::size_t size, std::vector<LweShort>& out,
                const KeySetSource& expected = calling_thread_key_set);
void from_bytes(const unsigned char* data, std::size_t size, LweInt& out,
                const KeySetSource& expected = calling_thread_key_set);
void from_bytes(const unsigned char* data, std::size_t size, std::vector<LweInt>& out,
                const KeySetSource& expected = calling_thread_key_set);
void from_bytes(const unsigned char* data, std::size_t size, LwePacked& out,
                const KeySetSource& expected = calling_thread_key_set);
void from_bytes(const unsigned char* data, std::size_t size, std::vector<LwePacked>& out,
                const KeySetSource& expected = calling_thread_key_set);

}  // namespace molvar
