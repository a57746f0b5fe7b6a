/*
 * Converts between plain integers and ciphertext integers split into fixed-width elements, with
 * element 0 holding the lowest bits: digits of kDigitBits and packed elements of kPackedBits.
 * Encryption and trivial encoding take element j from bits j*w upward, and check the element count
 * before reserving. Decryption reduces each element modulo its space and adds it back at its
 * shift. The other functions regroup ciphertexts homomorphically: bits into digits, a short into
 * an integer padded with zero ciphertexts, and digits into packed elements by multiply-and-add.
 */
#include "values/lwe_int.h"

#include <algorithm>

#include "keys/key_context.h"
#include "runtime/interruption.h"
#include "runtime/memory_budget.h"
#include "values/value_memory.h"

namespace molvar {

// These equalities tie each element width to its modulus, so a change that breaks one fails to
// compile rather than mis-splitting values.
static_assert(u64{1} << kDigitBits == kMessageModulus, "a digit holds one message value");
static_assert(u64{1} << kPackedBits == kMessageCarrySpace,
              "a packed element holds one value of the message-and-carry space");

namespace {
template <typename T>
T encrypt_elements(std::uint32_t v, std::size_t bit_size, std::size_t w, const char* operation) {
  // Example: bit_size 10 with w = 4 gives n = 3 elements.
  const std::size_t n = ceil_div(bit_size, w);
  // Called before reserve, so the element count is judged before anything is allocated.
  require_shorts(operation, n, "bit_size " + std::to_string(bit_size));
  T out;
  out.bit_size = bit_size;
  out.v.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    interruption_point();  // bit_size may ask for all the memory there is
    const std::size_t i = j * w;
    // v has no bits at 32 or above, and shifting a 32-bit value by 32 or more is undefined, so
    // those elements encrypt 0.
    const std::uint32_t part = i < 32 ? (v >> i) & ((1u << w) - 1) : 0;
    out.v.push_back(encrypt_short(part));
  }
  return out;
}

std::uint64_t decrypt_elements(const std::vector<LweShort>& v, std::size_t bit_size, std::size_t w,
                               std::uint64_t q, const char* op) {
  const std::size_t n = ceil_div(bit_size, w);
  // A product with an empty integer has fewer digits than its width: nothing to read them from.
  if (v.size() < n)
    fatal(std::string(op) + ": bit size " + std::to_string(bit_size) + " needs " + std::to_string(n) +
          " ciphertexts of " + std::to_string(w) + " bits, the value has " + std::to_string(v.size()));
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The % q drops anything beyond the element's space, so a digit decrypting to q + 1 counts as
    // 1.
    const std::uint64_t d = decrypt_short(v[i]) % q;
    // Elements starting at bit 64 or above cannot show in the result and are skipped, not shifted
    // by an undefined amount.
    if (w * i < 64) value += d << (w * i);
  }
  return value;
}

}  // namespace

LweInt encrypt_int(std::uint32_t v, std::size_t bit_size) {
  return encrypt_elements<LweInt>(v, bit_size, kDigitBits, "LweInt::encrypt");
}

LwePacked encrypt_packed(std::uint32_t v, std::size_t bit_size) {
  return encrypt_elements<LwePacked>(v, bit_size, kPackedBits, "LwePacked::encrypt");
}

LweInt trivial_int(std::uint64_t v, std::size_t bit_size) {
  const std::size_t n = ceil_div(bit_size, kDigitBits);
  require_shorts("LweInt::trivial", n, "bit_size " + std::to_string(bit_size));
  LweInt out;
  out.bit_size = bit_size;
  out.v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t shift = i * kDigitBits;
    // As in encrypt_elements: digits at or past bit 64 encode 0 rather than shifting v out of
    // range.
    out.v.push_back(trivial_short(shift < 64 ? (v >> shift) & (kMessageModulus - 1) : 0));
  }
  return out;
}

std::uint64_t decrypt_int(const LweInt& x) {
  return decrypt_elements(x.v, x.bit_size, kDigitBits, key_context().message_modulus, "LweInt::dec");
}

std::uint64_t decrypt_packed(const LwePacked& x) {
  const KeyContext& ctx = key_context();
  // Packed elements hold message and carry together, so they are reduced modulo the product of the
  // two.
  return decrypt_elements(x.v, x.bit_size, kPackedBits, ctx.message_modulus * ctx.carry_modulus,
                          "LwePacked::dec");
}

LweInt bits_to_int(const std::vector<LweShort>& bits) {
  LweInt out;
  out.bit_size = bits.size();
  LweShort acc = zero_ciphertext();
  // Bits are taken from the highest index down, doubling acc before each one is added, and a digit
  // is closed whenever t reaches a multiple of kDigitBits. Example with kDigitBits = 2 and three
  // bits: bit 2 alone forms one digit, then 2*b1 + b0 forms the next. That produces digits from
  // high to low, hence the reverse; no bits gives no digits.
  for (std::size_t t = bits.size(); t-- > 0;) {
    acc = add0(add0(acc, acc), bits[t]);
    if (t % kDigitBits == 0) {
      out.v.push_back(std::move(acc));
      acc = zero_ciphertext();
    }
  }
  std::reverse(out.v.begin(), out.v.end());
  return out;
}

// Only the lowest digit is returned; an integer with no digits is a fatal error from at().
LweShort int_to_short(const LweInt& x) { return at(x.v, 0, "LweInt::to_short"); }

LweInt short_to_int(const LweShort& s, std::size_t bit_size) {
  // At least one element even for bit_size 0, since s itself must be kept as element 0.
  const std::size_t n = std::max<std::size_t>(1, ceil_div(bit_size, kDigitBits));
  require_shorts("LweShort::to_int", n, "bitsize " + std::to_string(bit_size));
  LweInt out;
  out.bit_size = bit_size;
  out.v.reserve(n);
  out.v.push_back(s);
  for (std::size_t i = 1; i < n; ++i) {
    interruption_point();  // as in encrypt_elements
    out.v.push_back(zero_ciphertext());
  }
  return out;
}

LwePacked int_to_packed(const LweInt& x) {
  // Made here if this thread has none yet, as by every other conversion, even when x has no
  // digits and nothing below needs it.
  (void)key_context();
  // k digits per packed element: element j collects digits j*k to j*k + k - 1.
  const std::size_t k = kPackedBits / kDigitBits;
  const std::size_t f = ceil_div(x.bit_size, kDigitBits);
  const std::size_t p = ceil_div(x.bit_size, kPackedBits);
  LwePacked out;
  out.bit_size = x.bit_size;
  for (std::size_t j = 0; j < p; ++j) {
    LweShort acc = zero_ciphertext();
    // Digits are added from the highest down, and the sum is multiplied by 2^kDigitBits before
    // each one, so digit j*k + t ends at weight 2^(t*kDigitBits). Digits at or past f are skipped,
    // leaving zero at the top of the last element. Example with k = 2: d1*2^kDigitBits + d0.
    for (std::size_t t = k; t-- > 0;) {
      const std::size_t g = j * k + t;
      if (g >= f) continue;
      acc = add0(scalar_mul_short(acc, u64{1} << kDigitBits), at(x.v, g, "LweInt::to_packed"));
    }
    out.v.push_back(std::move(acc));
  }
  return out;
}

}  // namespace molvar
