#include "arith/int_bits.h"

#include "keys/key_context.h"
#include "lookup/lookup.h"
#include "values/value_memory.h"

namespace molvar {

namespace {
std::vector<std::uint64_t> bit_table(std::size_t entries, std::size_t b) {
  std::vector<std::uint64_t> t(entries);
  for (std::size_t y = 0; y < entries; ++y) t[y] = (y >> b) & 1;
  return t;
}
}  // namespace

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
