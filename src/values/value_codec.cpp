/*
 * Builds and checks the byte frame of the short, integer and packed values. ValueEncoder writes
 * the header with a zero fingerprint, records the key set of each ciphertext the payload puts, and
 * in finish patches the fingerprint in and appends a checksum of everything before it.
 * ValueDecoder's constructor checks size, magic, version, kind, each parameter word, the modulus
 * and the checksum, with its reader limited to the bytes before the trailer. The get_ calls read
 * the payload, and finish checks for leftover bytes and a matching key set. Integer and packed
 * payloads check their digit counts in both directions, so that to_bytes refuses what from_bytes
 * would refuse.
 */
#include "values/value_codec.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "keys/key_context.h"
#include "runtime/word_hash.h"

namespace molvar {

namespace {

constexpr unsigned char kMagic[8] = {'M', 'O', 'L', 'V', 'A', 'R', 'V', '\0'};
// The fingerprint is the last header word, so finish can patch it in place once the payload has
// shown which key set the ciphertexts use.
constexpr std::size_t kFingerprintOffset = kValueHeaderBytes - 8;

[[noreturn]] void fail(const std::string& message) { throw ValueBytesError(message); }

std::string hex(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// The magic tag as the little-endian word it is in the frame.
std::uint64_t magic_word() {
  std::uint64_t v = 0;
  // Byte i goes to bits 8i to 8i + 7, so the first tag byte is the lowest byte, as a little-endian
  // reader sees it.
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{kMagic[i]} << (8 * i);
  return v;
}

// The parameter set as the header records it: a value is usable only under the same one.
std::vector<std::uint64_t> parameter_words() {
  // The order must match kParameterNames and the header layout; the decoder compares word i with
  // name i.
  const ParameterSet& p = parameter_set();
  return {p.lwe_dimension, p.glwe_dimension,        p.polynomial_size,
          p.pbs_base_log,  p.pbs_level,             p.ks_base_log,
          p.ks_level,      p.param_message_modulus, p.param_carry_modulus};
}

const char* kParameterNames[9] = {"LWE dimension",     "GLWE dimension",      "polynomial size",
                                  "bootstrap base log", "bootstrap levels",    "keyswitch base log",
                                  "keyswitch levels",  "message modulus",     "carry modulus"};

// The frame is always a whole number of words.
std::uint64_t checksum(const unsigned char* data, std::size_t size) {
  return hash_le_words(kChecksumHash, 0, data, size / 8);
}

// "a network", "an integer": a name as a message reads it.
std::string with_article(const std::string& name) {
  // Only the first letter decides; an empty name finds nothing at position 0 and gets "a ".
  return (name.find_first_of("aeiou") == 0 ? "an " : "a ") + name;
}

// "an integer", "calibrated pieces": a kind as a message reads it.
std::string kind_text(const ValueKindRow& row) { return row.plural ? row.name : with_article(row.name); }

// "a packed integer or calibrated pieces": the kinds a decoder takes.
std::string kinds_text(std::initializer_list<ValueKind> kinds) {
  std::string out;
  // Joins the kinds with " or ", without a leading separator before the first one.
  for (ValueKind k : kinds) out += (out.empty() ? "" : " or ") + kind_text(*value_kind_row(static_cast<std::uint64_t>(k)));
  return out;
}

// "the integer was", "the calibrated pieces were".
std::string the_kind(ValueKind kind, const char* singular_verb, const char* plural_verb) {
  const ValueKindRow& row = *value_kind_row(static_cast<std::uint64_t>(kind));
  return std::string("the ") + row.name + " " + (row.plural ? plural_verb : singular_verb);
}

}  // namespace

KeySetName calling_thread_key_set() {
  const KeyContext& ctx = key_context();
  return {ctx.fingerprint, ctx.key_directory};
}

std::size_t big_key_lwe_size() {
  const ParameterSet& p = parameter_set();
  // The big key's LWE size is the flattened GLWE key length plus the body word, 2049 words in the
  // header's layout.
  return p.glwe_dimension * p.polynomial_size + 1;
}

std::size_t small_key_lwe_size() { return parameter_set().lwe_dimension + 1; }

// ---------------------------------------------------------------------------------------
// Encoding

ValueEncoder::ValueEncoder(ValueKind kind, std::size_t reserve_bytes) {
  // Reserving header, payload and trailer up front lets the appends that follow work without
  // reallocating.
  out_.reserve(kValueHeaderBytes + reserve_bytes + kValueTrailerBytes);
  writer_.put_u64(magic_word());
  writer_.put_u64(kValueFormatVersion);
  writer_.put_u64(static_cast<std::uint64_t>(kind));
  for (std::uint64_t w : parameter_words()) writer_.put_u64(w);
  fhe::encode_modulus(writer_, parameter_set().ciphertext_modulus);
  // The key set is known only after the payload's ciphertexts have been put, so a zero word holds
  // its place.
  writer_.put_u64(0);  // fingerprint, patched by finish
}

void ValueEncoder::put_u64(std::uint64_t v) { writer_.put_u64(v); }

void ValueEncoder::put_u64s(const std::vector<std::uint64_t>& v) {
  writer_.put_u64(v.size());
  writer_.put_u64s(v.data(), v.size());
}

void ValueEncoder::put_ciphertext(const LweShort& x, std::size_t words, const char* what) {
  // A ciphertext of the wrong length would shift every later field, so it is refused before
  // anything is written.
  if (x.data.size() != words)
    fail(std::string("to_bytes: ") + with_article(what) + " of " + std::to_string(x.data.size()) +
         " words, not " + std::to_string(words));
  if (!(x.modulus == parameter_set().ciphertext_modulus))
    fail(std::string("to_bytes: ") + with_article(what) + " with another ciphertext modulus");
  // The first ciphertext fixes the key set, and every later one must match it, since the header
  // holds a single fingerprint.
  if (any_ciphertext_ && x.key_set != key_set_)
    fail("to_bytes: the value holds ciphertexts of different key sets (key set " + hex(key_set_) +
         ", key set " + hex(x.key_set) + ")");
  key_set_ = x.key_set;
  any_ciphertext_ = true;
  writer_.put_u64s(x.data.data(), x.data.size());
}

void ValueEncoder::put_short(const LweShort& x) { put_ciphertext(x, big_key_lwe_size(), "short ciphertext"); }

void ValueEncoder::put_shorts(const std::vector<LweShort>& v) {
  put_u64(v.size());
  for (const LweShort& x : v) put_short(x);
}

void ValueEncoder::put_small_ciphertexts(const std::vector<LweShort>& v) {
  put_u64(v.size());
  for (const LweShort& x : v) put_ciphertext(x, small_key_lwe_size(), "small-key ciphertext");
}

std::vector<unsigned char> ValueEncoder::finish() {
  // The fingerprint goes in little-endian, byte i taking bits 8i and up; a value without
  // ciphertexts keeps 0 here.
  for (int i = 0; i < 8; ++i) out_[kFingerprintOffset + i] = static_cast<unsigned char>(key_set_ >> (8 * i));
  // The fingerprint is patched before the checksum is computed, so the checksum covers the final
  // header.
  writer_.put_u64(checksum(out_.data(), out_.size()));
  return std::move(out_);
}

// ---------------------------------------------------------------------------------------
// Decoding

template <class F>
auto ValueDecoder::reading(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const fhe::SerializationError& e) {
    // Serialization errors from the engine become ValueBytesError with the from_bytes prefix; fail
    // never returns, so no value is needed after the catch.
    fail(std::string("from_bytes: ") + e.what());
  }
}

ValueDecoder::ValueDecoder(const unsigned char* data, std::size_t size, ValueKind kind)
    : ValueDecoder(data, size, {kind}) {}

ValueDecoder::ValueDecoder(const unsigned char* data, std::size_t size,
                           std::initializer_list<ValueKind> kinds)
    : reader_(data, size < kValueTrailerBytes ? 0 : size - kValueTrailerBytes) {
  // The short-circuit means memcmp reads the first 8 bytes only when the input is at least header
  // plus trailer long.
  if (size < kValueHeaderBytes + kValueTrailerBytes || std::memcmp(data, kMagic, 8) != 0)
    fail("from_bytes: not the byte form of a value (" + std::to_string(size) +
         " bytes without the magic tag or too short)");
  if (size % 8 != 0)
    fail("from_bytes: " + std::to_string(size) + " bytes is not a whole number of 8-byte words");
  // The tag was already compared byte by byte; this read only moves past it.
  get_u64("magic tag");
  const std::uint64_t version = get_u64("format version");
  if (version != kValueFormatVersion)
    fail("from_bytes: format version " + std::to_string(version) + ", this build reads " +
         std::to_string(kValueFormatVersion));
  const std::uint64_t stored_kind = get_u64("kind");
  const ValueKindRow* row = value_kind_row(stored_kind);
  bool wanted = false;
  // An unknown kind gives a null row, which matches nothing, so wanted stays false and the message
  // reports the raw number.
  for (ValueKind k : kinds) wanted = wanted || (row && row->kind == k);
  if (!wanted)
    fail("from_bytes: the bytes hold " +
         (row ? kind_text(*row) : "an unknown kind " + std::to_string(stored_kind)) + ", not " +
         kinds_text(kinds));
  // Here row is non-null, because a match above required it.
  kind_ = row->kind;
  const std::vector<std::uint64_t> params = parameter_words();
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::uint64_t v = get_u64(kParameterNames[i]);
    // Parameters are compared in layout order, and the first one that differs is named with both
    // values.
    if (v != params[i])
      fail(std::string("from_bytes: the value was made with another parameter set (") +
           kParameterNames[i] + " " + std::to_string(v) + ", this build uses " +
           std::to_string(params[i]) + ")");
  }
  modulus_ = reading([&] { return fhe::decode_modulus(reader_); });
  if (!(modulus_ == parameter_set().ciphertext_modulus))
    fail("from_bytes: the value was made with another ciphertext modulus");
  // The key set is read here but checked only in finish, where it is known whether the payload
  // holds any ciphertext.
  key_set_ = get_u64("key set");
  // The checksum last: a value of another kind or parameter set gets the message that
  // says so rather than a checksum mismatch.
  const std::size_t end = size - kValueTrailerBytes;
  // A separate reader reads the trailer, since reader_ ends before it; the checksum covers exactly
  // the first end bytes that the encoder hashed.
  if (fhe::ByteReader(data + end, kValueTrailerBytes).get_u64("checksum") != checksum(data, end))
    fail("from_bytes: checksum mismatch: the bytes of the " + std::string(value_kind_name(kind_)) +
         " were altered");
}

std::uint64_t ValueDecoder::get_u64(const char* what) {
  return reading([&] { return reader_.get_u64(what); });
}

std::size_t ValueDecoder::get_count(std::size_t min_elem_bytes, const char* what) {
  return reading([&] { return reader_.get_count(min_elem_bytes, what); });
}

std::vector<std::uint64_t> ValueDecoder::get_u64s(const char* what) {
  // The count is checked against the remaining bytes at 8 bytes each before the vector is sized,
  // so a damaged count fails without a huge allocation.
  std::vector<std::uint64_t> v(get_count(8, what));
  reading([&] { reader_.get_u64s(v.data(), v.size(), what); });
  return v;
}

LweShort ValueDecoder::get_ciphertext(std::size_t words, const char* what) {
  LweShort x;  // of a fixed size, so allocated before the read checks that the words are there
  x.data.resize(words);
  reading([&] { reader_.get_u64s(x.data.data(), words, what); });
  // Every decoded ciphertext takes the header's modulus and key set. any_ciphertext_ tells finish
  // that the key set must be checked.
  x.modulus = modulus_;
  x.key_set = key_set_;
  any_ciphertext_ = true;
  return x;
}

LweShort ValueDecoder::get_short() { return get_ciphertext(big_key_lwe_size(), "short ciphertext"); }

std::vector<LweShort> ValueDecoder::get_shorts(const char* what) {
  // Each element needs 8 bytes per word of the big key's LWE size, so a count that the remaining
  // bytes cannot hold fails before the vector is made.
  std::vector<LweShort> v(get_count(8 * big_key_lwe_size(), what));
  for (LweShort& x : v) x = get_short();
  return v;
}

std::vector<LweShort> ValueDecoder::get_small_ciphertexts(const char* what) {
  std::vector<LweShort> v(get_count(8 * small_key_lwe_size(), what));
  for (LweShort& x : v) x = get_ciphertext(small_key_lwe_size(), "small-key ciphertext");
  return v;
}

void ValueDecoder::finish(const KeySetSource& expected) {
  // Trailing payload bytes mean the value is not the kind the header claims, so they are refused
  // even though the checksum matched.
  if (remaining() != 0)
    fail("from_bytes: " + std::to_string(remaining()) + " bytes left over after the " +
         value_kind_name(kind_));
  // A value with no ciphertext must name key set 0, and expected is never called, so such a value
  // decodes in a process without keys.
  if (!any_ciphertext_) {
    if (key_set_ != 0)
      fail("from_bytes: " + the_kind(kind_, "names", "name") + " key set " + hex(key_set_) +
           " but holds no ciphertext");
    return;
  }
  // Key set 0 matches no real set, so ciphertexts that claim it are refused.
  if (key_set_ == 0) fail("from_bytes: " + the_kind(kind_, "names", "name") + " no key set");
  // This is the only call to expected, which may create the thread's key context.
  const KeySetName own = expected();
  if (key_set_ != own.fingerprint)
    fail("from_bytes: " + the_kind(kind_, "was", "were") + " made under another key set (key set " +
         hex(key_set_) + "); this process's keys are key set " + hex(own.fingerprint) + " in " +
         own.directory);
}

// ---------------------------------------------------------------------------------------
// Short, integer and packed values

void require_integer_shape(const LweInt& x, const char* op, const std::string& what) {
  // For example, bit size 5 needs ceil(5 / 2) = 3 digits and allows up to 6, while bit size 0
  // allows 0 or 1 digit.
  const std::size_t least = ceil_div(x.bit_size, kDigitBits);
  const std::size_t digits = x.v.size();
  // At most bit size + 1 digits, written so that bit size 2^64 - 1 does not wrap.
  if (digits < least || (digits != 0 && digits - 1 > x.bit_size))
    fail(std::string(op) + ": " + what + ": bit size " + std::to_string(x.bit_size) + " with " +
         std::to_string(digits) + " digits; an integer of that width has " + std::to_string(least) + " to " +
         (x.bit_size == ~std::size_t{0} ? std::string("2^64") : std::to_string(x.bit_size + 1)) + " digits");
}

void require_packed_shape(const LwePacked& x, const char* op, const std::string& what) {
  if (holds_calibrated_pieces(x))
    fail(std::string(op) + ": " + what + " holds calibrated pieces, not the digits of a packed integer" +
         (what.rfind("element", 0) == 0 ? "; a list of packed integers cannot carry them (each PyLwePacked of "
                                          "pieces has a byte form of its own)"
                                        : ""));
  // Packed integers have no slack: 9 bits need exactly ceil(9 / 4) = 3 packed ciphertexts, and 2
  // or 4 are refused.
  const std::size_t wanted = ceil_div(x.bit_size, kPackedBits);
  if (x.v.size() != wanted)
    fail(std::string(op) + ": " + what + ": bit size " + std::to_string(x.bit_size) + " with " +
         std::to_string(x.v.size()) + " packed ciphertexts, not " + std::to_string(wanted));
}

namespace {

// These overloads let the integer templates pick the check that matches their type.
void require_shape(const LweInt& x, const char* op, const std::string& what) { require_integer_shape(x, op, what); }
void require_shape(const LwePacked& x, const char* op, const std::string& what) { require_packed_shape(x, op, what); }

// "an integer", "a packed integer"; "element 3 of the list of integers" inside a list.
template <class I>
std::string integer_name(std::size_t index, bool in_list) {
  const std::string kind = std::is_same_v<I, LweInt> ? "integer" : "packed integer";
  return in_list ? "element " + std::to_string(index) + " of the list of " + kind + "s" : with_article(kind);
}

template <class I>  // LweInt or LwePacked
void put_integer(ValueEncoder& e, const I& x, const std::string& what) {
  // The shape is checked before the payload is written, so a value that the decoder would refuse
  // never reaches the bytes.
  require_shape(x, "to_bytes", what);
  e.put_u64(x.bit_size);
  e.put_shorts(x.v);
}

template <class I>
I get_integer(ValueDecoder& d, const std::string& what) {
  I x;
  x.bit_size = d.get_u64("bit size");
  x.v = d.get_shorts("digits");
  // The shape can only be checked after both fields are read, and it uses the same rule as
  // encoding.
  require_shape(x, "from_bytes", what);
  return x;
}

template <class I>
std::size_t integer_bytes(const I& x) {
  // 8 bytes for the bit-size word, plus the digit list with its count word.
  return 8 + ValueEncoder::shorts_bytes(x.v.size());
}

template <class I>
std::vector<unsigned char> integer_to_bytes(ValueKind kind, const I& x) {
  ValueEncoder e(kind, integer_bytes(x));
  put_integer(e, x, integer_name<I>(0, false));
  return e.finish();
}

template <class I>
std::vector<unsigned char> integers_to_bytes(ValueKind kind, const std::vector<I>& x) {
  // Starts from the 8 bytes of the list's count word.
  std::size_t bytes = 8;
  for (const I& i : x) bytes += integer_bytes(i);
  ValueEncoder e(kind, bytes);
  e.put_u64(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) put_integer(e, x[i], integer_name<I>(i, true));
  return e.finish();
}

template <class I>
void integer_from_bytes(const unsigned char* data, std::size_t size, ValueKind kind, I& out,
                        const KeySetSource& expected) {
  ValueDecoder d(data, size, kind);
  I x = get_integer<I>(d, integer_name<I>(0, false));
  d.finish(expected);
  // out is assigned only after finish has passed, so a failed decode leaves the caller's value
  // unchanged.
  out = std::move(x);
}

template <class I>
void integers_from_bytes(const unsigned char* data, std::size_t size, ValueKind kind,
                         std::vector<I>& out, const KeySetSource& expected) {
  ValueDecoder d(data, size, kind);
  // Each element has at least two words, its bit size and its digit count, hence the 16-byte
  // minimum that bounds the count.
  std::vector<I> v(d.get_count(16, "elements"));  // bit size and digit count at least
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = get_integer<I>(d, integer_name<I>(i, true));
  d.finish(expected);
  out = std::move(v);
}

}  // namespace

// The shape is checked here as well, but finish and the key-set check are left to the decoder of
// the enclosing kind.
LwePacked get_packed(ValueDecoder& d) { return get_integer<LwePacked>(d, integer_name<LwePacked>(0, false)); }

std::vector<unsigned char> to_bytes(const LweShort& x) {
  ValueEncoder e(ValueKind::Short, ValueEncoder::short_bytes());
  e.put_short(x);
  return e.finish();
}

std::vector<unsigned char> to_bytes(const std::vector<LweShort>& x) {
  ValueEncoder e(ValueKind::ShortArray, ValueEncoder::shorts_bytes(x.size()));
  e.put_shorts(x);
  return e.finish();
}

std::vector<unsigned char> to_bytes(const LweInt& x) { return integer_to_bytes(ValueKind::Int, x); }
std::vector<unsigned char> to_bytes(const LwePacked& x) { return integer_to_bytes(ValueKind::Packed, x); }

std::vector<unsigned char> to_bytes(const std::vector<LweInt>& x) {
  return integers_to_bytes(ValueKind::IntArray, x);
}

std::vector<unsigned char> to_bytes(const std::vector<LwePacked>& x) {
  return integers_to_bytes(ValueKind::PackedArray, x);
}

void from_bytes(const unsigned char* data, std::size_t size, LweShort& out,
                const KeySetSource& expected) {
  ValueDecoder d(data, size, ValueKind::Short);
  LweShort x = d.get_short();
  d.finish(expected);
  // Like the integer forms, out changes only once the whole frame has been accepted.
  out = std::move(x);
}

void from_bytes(const unsigned char* data, std::size_t size, std::vector<LweShort>& out,
                const KeySetSource& expected) {
  ValueDecoder d(data, size, ValueKind::ShortArray);
  std::vector<LweShort> v = d.get_shorts("elements");
  d.finish(expected);
  out = std::move(v);
}

void from_bytes(const unsigned char* data, std::size_t size, LweInt& out,
                const KeySetSource& expected) {
  integer_from_bytes(data, size, ValueKind::Int, out, expected);
}

void from_bytes(const unsigned char* data, std::size_t size, LwePacked& out,
                const KeySetSource& expected) {
  integer_from_bytes(data, size, ValueKind::Packed, out, expected);
}

void from_bytes(const unsigned char* data, std::size_t size, std::vector<LweInt>& out,
                const KeySetSource& expected) {
  integers_from_bytes(data, size, ValueKind::IntArray, out, expected);
}

void from_bytes(const unsigned char* data, std::size_t size, std::vector<LwePacked>& out,
                const KeySetSource& expected) {
  integers_from_bytes(data, size, ValueKind::PackedArray, out, expected);
}

}  // namespace molvar
