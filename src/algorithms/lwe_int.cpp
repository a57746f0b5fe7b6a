#include "algorithms/lwe_int.h"

#include <algorithm>

#include "algorithms/key_context.h"
#include "algorithms/lookup.h"
#include "algorithms/memory_budget.h"
#include "algorithms/value_bytes.h"

namespace molvar {

static_assert(u64{1} << kDigitBits == kMessageModulus, "a digit holds one message value");
static_assert(u64{1} << kPackedBits == kMessageCarrySpace,
              "a packed element holds one value of the message-and-carry space");

namespace {
// Fatal error unless `count` new short ciphertexts fit in memory. The counts passed below
// cannot overflow: each is at most a few times the length of a vector that exists, or comes
// from ceil_div.
void require_shorts(const char* operation, std::uint64_t count, const std::string& what) {
  require_memory(operation, bytes_for(count, kShortBytes),
                 what + " (" + std::to_string(count) + " ciphertexts of " + std::to_string(kShortBytes) + " bytes)");
}

template <typename T>
T encrypt_elements(std::uint32_t v, std::size_t bit_size, std::size_t w, const char* operation) {
  const std::size_t n = ceil_div(bit_size, w);
  require_shorts(operation, n, "bit_size " + std::to_string(bit_size));
  T out;
  out.bit_size = bit_size;
  out.v.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t i = j * w;
    const std::uint32_t part = i < 32 ? (v >> i) & ((1u << w) - 1) : 0;
    out.v.push_back(encrypt_short(part));
  }
  return out;
}

std::uint64_t decrypt_elements(const std::vector<LweShort>& v, std::size_t bit_size, std::size_t w,
                               std::uint64_t q, const char* op) {
  const std::size_t n = ceil_div(bit_size, w);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t d = decrypt_short(at(v, i, op)) % q;
    if (w * i < 64) value += d << (w * i);
  }
  return value;
}

std::vector<std::uint64_t> bit_table(std::size_t entries, std::size_t b) {
  std::vector<std::uint64_t> t(entries);
  for (std::size_t y = 0; y < entries; ++y) t[y] = (y >> b) & 1;
  return t;
}
}  // namespace

LweInt encrypt_int(std::uint32_t v, std::size_t bit_size) {
  return encrypt_elements<LweInt>(v, bit_size, kDigitBits, "LweInt::encrypt");
}

LwePacked encrypt_packed(std::uint32_t v, std::size_t bit_size) {
  return encrypt_elements<LwePacked>(v, bit_size, kPackedBits, "LwePacked::encrypt");
}

std::uint64_t decrypt_int(const LweInt& x) {
  return decrypt_elements(x.v, x.bit_size, kDigitBits, key_context().message_modulus, "LweInt::dec");
}

std::uint64_t decrypt_packed(const LwePacked& x) {
  const KeyContext& ctx = key_context();
  return decrypt_elements(x.v, x.bit_size, kPackedBits, ctx.message_modulus * ctx.carry_modulus,
                          "LwePacked::dec");
}

LweShort int_geti(const LweInt& x, std::size_t i) {
  if (i >= x.bit_size) fatal("LweInt::geti: i " + std::to_string(i) + "\n");
  const LweShort& digit = at(x.v, i / kDigitBits, "LweInt::geti");
  return table_lookup(digit, bit_table(std::size_t{1} << kDigitBits, i % kDigitBits));
}

LweShort packed_geti(const LwePacked& x, std::size_t i) {
  if (i >= x.bit_size) fatal("LwePacked::geti: i " + std::to_string(i) + "\n");
  const LweShort& packed = at(x.v, i / kPackedBits, "LwePacked::geti");
  return table_lookup(packed, bit_table(std::size_t{1} << kPackedBits, i % kPackedBits));
}

LweInt int_slice(const LweInt& x, std::size_t start, std::size_t end) {
  if (start >= end || end > x.bit_size)
    fatal("LweInt::slice: start " + std::to_string(start) + " end " + std::to_string(end) + "\n");
  // The bits, then their recomposition.
  require_shorts("LweInt::slice", end - start + ceil_div(end - start, kDigitBits),
                 "a slice of " + std::to_string(end - start) + " bits");
  std::vector<LweShort> bits;
  bits.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) bits.push_back(int_geti(x, i));
  return bits_to_int(bits);
}

namespace {

// The bits of x's digits in order (kDigitBits per digit, a table B of the lowest bit and a
// halving table H per step), stopping once `count` bits are made: a bit past count costs no
// lookup, nor does the halving only it would read. The bit and the halving of one value
// read the same input, so one keyswitch serves both.
std::vector<LweShort> digit_bits(const LweInt& x, std::size_t count) {
  const KeyContext& ctx = key_context();
  const std::size_t p = ctx.message_modulus * ctx.carry_modulus;
  std::vector<std::uint64_t> low(p), half(p);
  for (std::size_t y = 0; y < p; ++y) {
    low[y] = y & 1;
    half[y] = (y % p) >> 1;
  }
  const Accumulator low_acc = generate_lut_plain(low);
  const Accumulator half_acc = generate_lut_plain(half);
  std::vector<LweShort> bits;
  for (const LweShort& digit : x.v) {
    LweShort cur = digit;
    for (std::size_t t = 0; t < kDigitBits && bits.size() < count; ++t) {
      if (t + 1 < kDigitBits && bits.size() + 1 < count) {
        std::vector<LweShort> bit_and_half = bootstrapped_lookups(cur, {&low_acc, &half_acc});
        bits.push_back(std::move(bit_and_half[0]));
        cur = std::move(bit_and_half[1]);
      } else {
        bits.push_back(bootstrapped_lookup(cur, low_acc));
      }
    }
  }
  return bits;
}

void require_bits(std::size_t available, std::size_t count) {
  if (available < count)
    fatal("LweInt::to_bit: " + std::to_string(available) + " bits for bit_size " + std::to_string(count));
}

}  // namespace

std::vector<LweShort> int_to_bits(const LweInt& x) {
  // Every digit is decomposed, also those beyond bit_size.
  require_shorts("LweInt::to_bit", x.v.size() * kDigitBits, "bit_size " + std::to_string(x.bit_size));
  std::vector<LweShort> bits = digit_bits(x, x.v.size() * kDigitBits);
  require_bits(bits.size(), x.bit_size);
  bits.resize(x.bit_size);
  return bits;
}

std::vector<LweShort> int_to_first_bits(const LweInt& x, std::size_t count) {
  require_bits(x.v.size() * kDigitBits, count);  // before any lookup
  require_shorts("LweInt::to_bit", count, "bit_size " + std::to_string(count));
  return digit_bits(x, count);
}

std::vector<LweShort> packed_to_bits(const LwePacked& x) {
  // One lookup per bit reads all four bits of a packed ciphertext, the top one included; a
  // halving table would lose it, since lookup outputs are reduced to two bits.
  if (x.bit_size != 0) at(x.v, (x.bit_size - 1) / kPackedBits, "LwePacked::to_bit");
  require_shorts("LwePacked::to_bit", x.bit_size, "bit_size " + std::to_string(x.bit_size));
  std::vector<LweShort> bits;
  bits.reserve(x.bit_size);
  for (std::size_t i = 0; i < x.bit_size; ++i) {
    const LweShort& packed = at(x.v, i / kPackedBits, "LwePacked::to_bit");
    bits.push_back(table_lookup(packed, bit_table(std::size_t{1} << kPackedBits, i % kPackedBits)));
  }
  return bits;
}

LweInt bits_to_int(const std::vector<LweShort>& bits) {
  LweInt out;
  out.bit_size = bits.size();
  LweShort acc = zero_ciphertext();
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

LweShort int_to_short(const LweInt& x) { return at(x.v, 0, "LweInt::to_short"); }

LweInt short_to_int(const LweShort& s, std::size_t bit_size) {
  const std::size_t n = std::max<std::size_t>(1, ceil_div(bit_size, kDigitBits));
  require_shorts("LweShort::to_int", n, "bitsize " + std::to_string(bit_size));
  LweInt out;
  out.bit_size = bit_size;
  out.v.reserve(n);
  out.v.push_back(s);
  for (std::size_t i = 1; i < n; ++i) out.v.push_back(zero_ciphertext());
  return out;
}

LwePacked int_to_packed(const LweInt& x) {
  // Made here if this thread has none yet, as by every other conversion, even when x has no
  // digits and nothing below needs it.
  (void)key_context();
  const std::size_t k = kPackedBits / kDigitBits;
  const std::size_t f = ceil_div(x.bit_size, kDigitBits);
  const std::size_t p = ceil_div(x.bit_size, kPackedBits);
  LwePacked out;
  out.bit_size = x.bit_size;
  for (std::size_t j = 0; j < p; ++j) {
    LweShort acc = zero_ciphertext();
    for (std::size_t t = k; t-- > 0;) {
      const std::size_t g = j * k + t;
      if (g >= f) continue;
      acc = add0(scalar_mul_short(acc, u64{1} << kDigitBits), at(x.v, g, "LweInt::to_packed"));
    }
    out.v.push_back(std::move(acc));
  }
  return out;
}

LweInt packed_to_int(const LwePacked& x) {
  const KeyContext& ctx = key_context();
  const std::size_t entries = std::size_t{1} << kPackedBits;
  std::vector<std::uint64_t> div(entries), mod(entries);
  for (std::size_t y = 0; y < entries; ++y) {
    div[y] = y / ctx.message_modulus;
    mod[y] = y % ctx.message_modulus;
  }
  const Accumulator div_acc = generate_lut_plain(div);
  const Accumulator mod_acc = generate_lut_plain(mod);
  const std::size_t p = ceil_div(x.bit_size, kPackedBits);
  const std::size_t per = ceil_div(kPackedBits, kDigitBits);
  require_shorts("LwePacked::to_int", std::min(p, x.v.size()) * per, "bit_size " + std::to_string(x.bit_size));
  LweInt out;
  out.bit_size = x.bit_size;
  for (std::size_t j = 0; j < p; ++j) {
    LweShort cur = at(x.v, j, "LwePacked::to_int");
    if (per == 1) {
      out.v.push_back(std::move(cur));
      continue;
    }
    for (std::size_t t = 0; t + 1 < per; ++t) {
      if (j * kPackedBits + t * kDigitBits > x.bit_size + kDigitBits - 1) break;
      out.v.push_back(bootstrapped_lookup(cur, mod_acc));
      cur = bootstrapped_lookup(cur, div_acc);
    }
    out.v.push_back(std::move(cur));
  }
  return out;
}

}  // namespace molvar
