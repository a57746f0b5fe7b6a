#include "values/value_codec.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "fhe/serialization.h"
#include "keys/key_context.h"
#include "runtime/word_hash.h"

namespace molvar {

namespace {

constexpr unsigned char kMagic[8] = {'M', 'O', 'L', 'V', 'A', 'R', 'V', '\0'};
constexpr std::size_t kFingerprintOffset = kValueHeaderBytes - 8;

[[noreturn]] void fail(const std::string& message) { throw ValueBytesError(message); }

std::string hex(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// The parameter set as the header records it: a value is usable only under the same one.
std::vector<std::uint64_t> parameter_words() {
  const ParameterSet& p = parameter_set();
  return {p.lwe_dimension, p.glwe_dimension,        p.polynomial_size,
          p.pbs_base_log,  p.pbs_level,             p.ks_base_log,
          p.ks_level,      p.param_message_modulus, p.param_carry_modulus};
}

const char* kParameterNames[9] = {"LWE dimension",     "GLWE dimension",      "polynomial size",
                                  "bootstrap base log", "bootstrap levels",    "keyswitch base log",
                                  "keyswitch levels",  "message modulus",     "carry modulus"};

std::size_t short_words() {
  const ParameterSet& p = parameter_set();
  return p.glwe_dimension * p.polynomial_size + 1;
}

std::uint64_t load_u64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

void store_u64(unsigned char* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// The frame is always a whole number of words.
std::uint64_t checksum(const unsigned char* data, std::size_t size) {
  return hash_le_words(kChecksumHash, 0, data, size / 8);
}

// "a network", "an integer": the kind names as a message reads them.
std::string with_article(const std::string& name) {
  return (name.find_first_of("aeiou") == 0 ? "an " : "a ") + name;
}

}  // namespace

const char* value_kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::Short: return "short ciphertext";
    case ValueKind::ShortArray: return "list of short ciphertexts";
    case ValueKind::Int: return "integer";
    case ValueKind::IntArray: return "list of integers";
    case ValueKind::Packed: return "packed integer";
    case ValueKind::PackedArray: return "list of packed integers";
    case ValueKind::Benes: return "network";
    case ValueKind::BenesArray: return "list of networks";
    case ValueKind::LargeLut: return "large lookup table";
  }
  return nullptr;
}

KeySetName calling_thread_key_set() {
  const KeyContext& ctx = key_context();
  return {ctx.fingerprint, ctx.key_directory};
}

// ---------------------------------------------------------------------------------------
// Encoding

ValueEncoder::ValueEncoder(ValueKind kind, std::size_t reserve_bytes) {
  out_.reserve(kValueHeaderBytes + reserve_bytes + kValueTrailerBytes);
  out_.insert(out_.end(), kMagic, kMagic + 8);
  put_u64(kValueFormatVersion);
  put_u64(static_cast<std::uint64_t>(kind));
  for (std::uint64_t w : parameter_words()) put_u64(w);
  fhe::ByteWriter w(out_);
  fhe::encode_modulus(w, parameter_set().ciphertext_modulus);
  put_u64(0);  // fingerprint, patched by finish
}

void ValueEncoder::put_u64(std::uint64_t v) { fhe::ByteWriter(out_).put_u64(v); }

void ValueEncoder::put_u64s(const std::vector<std::uint64_t>& v) {
  fhe::ByteWriter w(out_);
  w.put_u64(v.size());
  w.put_u64s(v.data(), v.size());
}

std::size_t ValueEncoder::short_bytes() { return 8 * short_words(); }

void ValueEncoder::put_short(const LweShort& x) {
  if (x.data.size() != short_words())
    fail("to_bytes: a short ciphertext of " + std::to_string(x.data.size()) + " words, not " +
         std::to_string(short_words()));
  if (!(x.modulus == parameter_set().ciphertext_modulus))
    fail("to_bytes: a short ciphertext with another ciphertext modulus");
  if (any_ciphertext_ && x.key_set != key_set_)
    fail("to_bytes: the value holds ciphertexts of different key sets (key set " + hex(key_set_) +
         ", key set " + hex(x.key_set) + ")");
  key_set_ = x.key_set;
  any_ciphertext_ = true;
  fhe::ByteWriter(out_).put_u64s(x.data.data(), x.data.size());
}

void ValueEncoder::put_shorts(const std::vector<LweShort>& v) {
  put_u64(v.size());
  for (const LweShort& x : v) put_short(x);
}

std::vector<unsigned char> ValueEncoder::finish() {
  store_u64(out_.data() + kFingerprintOffset, key_set_);
  put_u64(checksum(out_.data(), out_.size()));
  return std::move(out_);
}

// ---------------------------------------------------------------------------------------
// Decoding

ValueDecoder::ValueDecoder(const unsigned char* data, std::size_t size, ValueKind kind)
    : data_(data), kind_(kind) {
  const std::string name = value_kind_name(kind);
  if (size < kValueHeaderBytes + kValueTrailerBytes || std::memcmp(data, kMagic, 8) != 0)
    fail("from_bytes: not the byte form of a value (" + std::to_string(size) +
         " bytes without the magic tag or too short)");
  if (size % 8 != 0)
    fail("from_bytes: " + std::to_string(size) + " bytes is not a whole number of 8-byte words");
  end_ = size - kValueTrailerBytes;
  pos_ = 8;
  const std::uint64_t version = get_u64("format version");
  if (version != kValueFormatVersion)
    fail("from_bytes: format version " + std::to_string(version) + ", this build reads " +
         std::to_string(kValueFormatVersion));
  const std::uint64_t stored_kind = get_u64("kind");
  if (stored_kind != static_cast<std::uint64_t>(kind)) {
    const char* other = stored_kind >= 1 && stored_kind <= 9
                            ? value_kind_name(static_cast<ValueKind>(stored_kind))
                            : nullptr;
    fail("from_bytes: the bytes hold " +
         (other ? with_article(other) : "an unknown kind " + std::to_string(stored_kind)) + ", not " +
         with_article(name));
  }
  const std::vector<std::uint64_t> params = parameter_words();
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::uint64_t v = get_u64(kParameterNames[i]);
    if (v != params[i])
      fail(std::string("from_bytes: the value was made with another parameter set (") +
           kParameterNames[i] + " " + std::to_string(v) + ", this build uses " +
           std::to_string(params[i]) + ")");
  }
  fhe::ByteReader r(data_ + pos_, end_ - pos_);
  try {
    modulus_ = fhe::decode_modulus(r);
  } catch (const std::exception& e) {
    fail(std::string("from_bytes: ") + e.what());
  }
  pos_ += r.position();
  if (!(modulus_ == parameter_set().ciphertext_modulus))
    fail("from_bytes: the value was made with another ciphertext modulus");
  key_set_ = get_u64("key set");
  // The checksum last: a value of another kind or parameter set gets the message that
  // says so rather than a checksum mismatch.
  const std::uint64_t stored = load_u64(data + end_);
  if (stored != checksum(data, end_))
    fail("from_bytes: checksum mismatch: the bytes of the " + name + " were altered");
}

const unsigned char* ValueDecoder::need(std::size_t bytes, const char* what) {
  if (bytes > end_ - pos_)
    fail(std::string("from_bytes: truncated reading ") + what + ": " + std::to_string(bytes) +
         " bytes needed at offset " + std::to_string(pos_) + ", " + std::to_string(end_ - pos_) +
         " remain");
  const unsigned char* p = data_ + pos_;
  pos_ += bytes;
  return p;
}

std::uint64_t ValueDecoder::get_u64(const char* what) { return load_u64(need(8, what)); }

std::size_t ValueDecoder::get_count(std::size_t min_elem_bytes, const char* what) {
  const std::size_t at = pos_;
  const std::uint64_t n = get_u64(what);
  if (min_elem_bytes != 0 && n > remaining() / min_elem_bytes)
    fail(std::string("from_bytes: bad count of ") + what + ": " + std::to_string(n) +
         " at offset " + std::to_string(at) + ", only " + std::to_string(remaining()) +
         " bytes remain");
  return static_cast<std::size_t>(n);
}

std::vector<std::uint64_t> ValueDecoder::get_u64s(const char* what) {
  std::vector<std::uint64_t> v(get_count(8, what));
  for (std::uint64_t& w : v) w = load_u64(need(8, what));
  return v;
}

LweShort ValueDecoder::get_short() {
  const std::size_t n = short_words();
  const unsigned char* p = need(8 * n, "short ciphertext");
  LweShort x;
  x.data.resize(n);
  if constexpr (std::endian::native == std::endian::little)
    std::memcpy(x.data.data(), p, 8 * n);
  else
    for (std::size_t i = 0; i < n; ++i) x.data[i] = load_u64(p + 8 * i);
  x.modulus = modulus_;
  x.key_set = key_set_;
  any_ciphertext_ = true;
  return x;
}

std::vector<LweShort> ValueDecoder::get_shorts(const char* what) {
  std::vector<LweShort> v(get_count(8 * short_words(), what));
  for (LweShort& x : v) x = get_short();
  return v;
}

void ValueDecoder::finish(const KeySetSource& expected) {
  const std::string name = value_kind_name(kind_);
  if (pos_ != end_)
    fail("from_bytes: " + std::to_string(end_ - pos_) + " bytes left over after the " + name);
  if (!any_ciphertext_) {
    if (key_set_ != 0)
      fail("from_bytes: the " + name + " holds no ciphertext but names key set " + hex(key_set_));
    return;
  }
  if (key_set_ == 0) fail("from_bytes: the " + name + " names no key set");
  const KeySetName own = expected();
  if (key_set_ != own.fingerprint)
    fail("from_bytes: the " + name + " was made under another key set (key set " + hex(key_set_) +
         "); this process's keys are key set " + hex(own.fingerprint) + " in " + own.directory);
}

// ---------------------------------------------------------------------------------------
// Short, integer and packed values

namespace {

template <class I>  // LweInt or LwePacked
void put_integer(ValueEncoder& e, const I& x) {
  e.put_u64(x.bit_size);
  e.put_shorts(x.v);
}

template <class I>
I get_integer(ValueDecoder& d) {
  I x;
  x.bit_size = d.get_u64("bit size");
  x.v = d.get_shorts("digits");
  return x;
}

template <class I>
std::size_t integer_bytes(const I& x) {
  return 8 + ValueEncoder::shorts_bytes(x.v.size());
}

template <class I>
std::vector<unsigned char> integers_to_bytes(ValueKind kind, const std::vector<I>& x) {
  std::size_t bytes = 8;
  for (const I& i : x) bytes += integer_bytes(i);
  ValueEncoder e(kind, bytes);
  e.put_u64(x.size());
  for (const I& i : x) put_integer(e, i);
  return e.finish();
}

template <class I>
void integers_from_bytes(const unsigned char* data, std::size_t size, ValueKind kind,
                         std::vector<I>& out, const KeySetSource& expected) {
  ValueDecoder d(data, size, kind);
  std::vector<I> v(d.get_count(16, "elements"));  // bit size and digit count at least
  for (I& i : v) i = get_integer<I>(d);
  d.finish(expected);
  out = std::move(v);
}

}  // namespace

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

std::vector<unsigned char> to_bytes(const LweInt& x) {
  ValueEncoder e(ValueKind::Int, integer_bytes(x));
  put_integer(e, x);
  return e.finish();
}

std::vector<unsigned char> to_bytes(const LwePacked& x) {
  ValueEncoder e(ValueKind::Packed, integer_bytes(x));
  put_integer(e, x);
  return e.finish();
}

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
  ValueDecoder d(data, size, ValueKind::Int);
  LweInt x = get_integer<LweInt>(d);
  d.finish(expected);
  out = std::move(x);
}

void from_bytes(const unsigned char* data, std::size_t size, LwePacked& out,
                const KeySetSource& expected) {
  ValueDecoder d(data, size, ValueKind::Packed);
  LwePacked x = get_integer<LwePacked>(d);
  d.finish(expected);
  out = std::move(x);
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
