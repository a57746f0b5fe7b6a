// The byte form of the values that Python objects wrap, so that a value can be saved,
// pickled or handed to another process.
//
// Layout, every field little-endian as in the key files (u64 = 8 bytes):
//   magic         8 bytes "MOLVARV\0"
//   u64           format version (1)
//   u64           kind of value (values/value_kind.h)
//   9 x u64       parameter set: LWE dimension, GLWE dimension, polynomial size, bootstrap
//                 base log and levels, keyswitch base log and levels, message and carry
//                 moduli of the key file names
//   modulus       u128 value (0 = native 2^64), u64 width 64
//   u64           key-set fingerprint of every ciphertext inside (0 when there is none)
//   payload       of the kind, below
//   u64           checksum of all bytes before it (runtime/word_hash.h, kChecksumHash)
// Payloads (a "list" is a u64 count followed by its elements, as in the key files):
//   short ciphertext   the big key's LWE size (GLWE dimension * N + 1 = 2049) words, body last
//   short list         list of short ciphertexts
//   integer, packed    u64 bit size, short list (least significant first)
//   network            short list (switches), list of u64 (header), u64 wire count
//   large table        u64 index width, u64 output width, list of digit polynomials
//                      of N words each (the bodies of the trivially encrypted accumulators)
//   calibrated pieces  u64 bit size, list of u64 piece widths, list of small-key
//                      ciphertexts of the small key's LWE size (LWE dimension + 1 = 864) words
//   *_array kinds      list of the element payloads
//
// Decoding gives only values the API can make. Truncated, padded, altered (checksum) or
// wrong-kind input, a value of another parameter set or key set, and any of the following
// structures that no operation produces, is ValueBytesError with a message that names what
// is wrong:
//   every ciphertext   the LWE size of its key (above), the parameter set's modulus, the
//                      one key set the header names (a value without ciphertexts names none)
//   integer            at least ceil(bit size / 2) digits, as many as its bits need, and at
//                      most bit size + 1: conversions from packed integers, short values
//                      widened to 0 bits and products hold a digit or a few more than their
//                      width needs, never more than that
//   packed integer     exactly ceil(bit size / 4) packed ciphertexts
//   lists              each element as above; any length, elements of any widths
//   network            no switch, header or wire (PyBenes()); or a non-empty header whose
//                      first entry is half the wire count, wrapping as PyBenes.set computes it
//                      (benes/benes_bytes.h)
//   large table        index width at most 11 and a piece layout for it; ceil(output width / 4)
//                      digit polynomials; every coefficient a multiple of delta below 16 delta,
//                      equal across each index's box, 0 for indices at or past 2^(index width);
//                      digit u + 16 equal to digit u (largelut/large_lut_bytes.h)
//   calibrated pieces  widths of a piece layout that some table has, one small-key ciphertext
//                      per piece; the bit size (the index bits given) is free
//                      (largelut/calibration_bytes.h)
// Encoding checks the same structure, so that what to_bytes accepts from_bytes accepts: a
// value outside it (an integer with fewer digits than its width needs, as a product with an
// empty integer is) is refused by to_bytes rather than by the process that receives it.
// Decoding never trusts a count: a count that cannot fit in the bytes that remain fails
// before anything is allocated, so a damaged input costs an error, never a huge allocation.
// The checksum catches damage in transit and storage; it is no authentication.
//
// This file holds the frame (header, key-set check, checksum) and the payloads of the short,
// integer and packed values; the networks, the large tables and the calibrated pieces have
// theirs beside their types.
//
// Thread safety: encoders and decoders are plain local objects; the functions are pure
// apart from reading the calling thread's key context (calling_thread_key_set), so any
// number of threads may encode and decode at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fhe/serialization.h"
#include "values/lwe_int.h"
#include "values/lwe_short.h"
#include "values/value_kind.h"

namespace molvar {

// Bytes that do not decode, a value of another key set or parameter set, or a value that
// cannot be encoded (ciphertexts of different key sets, a structure no operation makes).
struct ValueBytesError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::uint64_t kValueFormatVersion = 1;
// The fixed part before the payload, and the checksum after it.
inline constexpr std::size_t kValueHeaderBytes = 8 + 8 + 8 + 9 * 8 + 24 + 8;
inline constexpr std::size_t kValueTrailerBytes = 8;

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

// The LWE sizes of the two keys: a short ciphertext (big key) and a calibrated piece (small
// key) of the parameter set.
std::size_t big_key_lwe_size();
std::size_t small_key_lwe_size();

// Writes one value: the header, then the payload through the put_ functions, then finish.
// Every ciphertext written must belong to one key set, which the header names.
class ValueEncoder {
 public:
  // reserve_bytes: the expected payload size, so that encoding needs one allocation.
  ValueEncoder(ValueKind kind, std::size_t reserve_bytes);
  ValueEncoder(const ValueEncoder&) = delete;  // the writer appends to out_
  ValueEncoder& operator=(const ValueEncoder&) = delete;
  void put_u64(std::uint64_t v);
  void put_u64s(const std::vector<std::uint64_t>& v);  // count, then the values
  void put_short(const LweShort& x);
  void put_shorts(const std::vector<LweShort>& v);  // count, then the ciphertexts
  void put_small_ciphertexts(const std::vector<LweShort>& v);  // count, then the small-key ones
  // Header fingerprint patched in, checksum appended.
  std::vector<unsigned char> finish();

  // Payload bytes of one short ciphertext, and of a list of n.
  static std::size_t short_bytes() { return 8 * big_key_lwe_size(); }
  static std::size_t shorts_bytes(std::size_t n) { return 8 + n * short_bytes(); }

 private:
  void put_ciphertext(const LweShort& x, std::size_t words, const char* what);
  std::vector<unsigned char> out_;
  fhe::ByteWriter writer_{out_};
  std::uint64_t key_set_ = 0;
  bool any_ciphertext_ = false;
};

// Reads one value with the engine's byte reader: the constructor checks the frame (magic,
// version, kind, parameter set, modulus, checksum); the get_ functions read the payload;
// finish checks that nothing is left over and that the ciphertexts belong to the expected
// key set. A read past the payload, or a count the remaining bytes cannot hold, is
// ValueBytesError "from_bytes: ...".
class ValueDecoder {
 public:
  // The bytes must hold a value of `kind`, or of one of `kinds` (kind() says which).
  ValueDecoder(const unsigned char* data, std::size_t size, ValueKind kind);
  ValueDecoder(const unsigned char* data, std::size_t size, std::initializer_list<ValueKind> kinds);
  ValueKind kind() const { return kind_; }
  std::uint64_t get_u64(const char* what);
  // A count of elements of at least min_elem_bytes bytes each, checked against what remains.
  std::size_t get_count(std::size_t min_elem_bytes, const char* what);
  std::vector<std::uint64_t> get_u64s(const char* what);
  LweShort get_short();
  std::vector<LweShort> get_shorts(const char* what);
  std::vector<LweShort> get_small_ciphertexts(const char* what);
  std::size_t remaining() const { return reader_.remaining(); }
  void finish(const KeySetSource& expected);

 private:
  template <class F>
  auto reading(F&& f) -> decltype(f());
  LweShort get_ciphertext(std::size_t words, const char* what);
  fhe::ByteReader reader_;  // the bytes before the checksum
  ValueKind kind_;
  std::uint64_t key_set_ = 0;
  fhe::CiphertextModulus modulus_;
  bool any_ciphertext_ = false;
};

// ValueBytesError "<op>: <what> ..." unless x has the structure of an integer, a packed
// integer the API makes (see the header above). `what` names the value in the message
// ("an integer", "element 3 of the list").
void require_integer_shape(const LweInt& x, const char* op, const std::string& what);
void require_packed_shape(const LwePacked& x, const char* op, const std::string& what);

// Byte forms of the short, integer and packed values and their lists. to_bytes throws
// ValueBytesError for a value whose ciphertexts belong to different key sets or whose
// structure the decoder would refuse, and for calibrated pieces (calibration_bytes.h has
// their form); from_bytes for any input that is not a whole, undamaged value of the kind
// under the expected set.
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

// The payload of one packed integer, for decoders of other kinds that hold them.
LwePacked get_packed(ValueDecoder& d);

}  // namespace molvar
