#include "arith/int_bits.h"

#include "arith/short_tables.h"
#include "keys/key_context.h"
#include "lookup/lookup.h"
#include "lookup/lookup_batch.h"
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
  // The bits are independent lookups: one batch.
  Accumulator tables[kDigitBits];
  for (std::size_t t = 0; t < kDigitBits; ++t) tables[t] = generate_lut_plain(bit_table(std::size_t{1} << kDigitBits, t));
  std::vector<LookupJob> jobs;
  jobs.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) jobs.push_back({&at(x.v, i / kDigitBits, "LweInt::geti"), &tables[i % kDigitBits]});
  const std::vector<LweShort> bits = lookup_batch(jobs);
  return bits_to_int(bits);
}

namespace {

// The bits of x's digits in order, kDigitBits per digit, the first `count` of them: bit t of
// a digit is one lookup of (y >> t) & 1 over the whole message-and-carry space, all of them
// independent, so they run as one batch. Over [0, 16) each table reads what the old chain
// of a low-bit table and halving tables read (bit 0 through the very same table), and a
// digit whose padding bit is set gives the same negated bits as that chain did.
std::vector<LweShort> digit_bits(const LweInt& x, std::size_t count) {
  Accumulator tables[kDigitBits];
  for (std::size_t t = 0; t < kDigitBits; ++t) tables[t] = generate_lut_plain(bit_of_table(static_cast<unsigned>(t)));
  std::vector<LookupJob> jobs;
  jobs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) jobs.push_back({&x.v[i / kDigitBits], &tables[i % kDigitBits]});
  return lookup_batch(jobs);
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
  Accumulator tables[kPackedBits];
  for (std::size_t t = 0; t < kPackedBits; ++t) tables[t] = generate_lut_plain(bit_table(std::size_t{1} << kPackedBits, t));
  std::vector<LookupJob> jobs;
  jobs.reserve(x.bit_size);
  for (std::size_t i = 0; i < x.bit_size; ++i) jobs.push_back({&x.v[i / kPackedBits], &tables[i % kPackedBits]});
  return lookup_batch(jobs);
}

LweInt packed_to_int(const LwePacked& x) {
  static_assert(kPackedBits == 2 * kDigitBits, "a packed element splits into a low and a high digit");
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
  if (p != 0) at(x.v, p - 1, "LwePacked::to_int");  // before any lookup
  require_shorts("LwePacked::to_int", 2 * p, "bit_size " + std::to_string(x.bit_size));
  // Both digits of a packed element are read from the element itself: all independent.
  std::vector<LookupJob> jobs;
  jobs.reserve(2 * p);
  for (std::size_t j = 0; j < p; ++j) {
    jobs.push_back({&x.v[j], &mod_acc});
    jobs.push_back({&x.v[j], &div_acc});
  }
  return {lookup_batch(jobs), x.bit_size};
}

namespace {
// Fatal error of packed_geti unless bit i of every element exists, before any lookup.
void require_packed_bit(const std::vector<LwePacked>& xs, std::size_t i) {
  for (const LwePacked& x : xs) {
    if (i >= x.bit_size) fatal("LwePacked::geti: i " + std::to_string(i) + "\n");
    at(x.v, i / kPackedBits, "LwePacked::geti");
  }
}
}  // namespace

std::vector<LweShort> packed_geti_each(const std::vector<LwePacked>& xs, std::size_t i) {
  require_packed_bit(xs, i);
  require_shorts("LwePacked::geti", xs.size(), "bit " + std::to_string(i) + " of " + std::to_string(xs.size()) + " elements");
  const Accumulator table = generate_lut_plain(bit_table(std::size_t{1} << kPackedBits, i % kPackedBits));
  std::vector<LookupJob> jobs;
  jobs.reserve(xs.size());
  for (const LwePacked& x : xs) jobs.push_back({&x.v[i / kPackedBits], &table});
  return lookup_batch(jobs);
}

std::vector<std::vector<LweShort>> packed_bit_planes(const std::vector<LwePacked>& xs, std::size_t planes,
                                                     const char* operation) {
  require_shorts(operation, static_cast<std::uint64_t>(planes) * xs.size(),
                 std::to_string(planes) + " bit planes of " + std::to_string(xs.size()) + " bits");
  if (planes == 0) return {};
  for (const LwePacked& x : xs)
    if (x.bit_size != 0) at(x.v, (std::min(planes, x.bit_size) - 1) / kPackedBits, "LwePacked::geti");
  Accumulator tables[kPackedBits];
  for (std::size_t t = 0; t < kPackedBits; ++t) tables[t] = generate_lut_plain(bit_table(std::size_t{1} << kPackedBits, t));
  std::vector<LookupJob> jobs;
  for (std::size_t b = 0; b < planes; ++b)
    for (const LwePacked& x : xs)
      if (b < x.bit_size) jobs.push_back({&x.v[b / kPackedBits], &tables[b % kPackedBits]});
  std::vector<LweShort> bits = lookup_batch(jobs);
  std::vector<std::vector<LweShort>> out(planes);
  std::size_t next = 0;
  for (std::size_t b = 0; b < planes; ++b) {
    out[b].reserve(xs.size());
    for (const LwePacked& x : xs) out[b].push_back(b < x.bit_size ? std::move(bits[next++]) : zero_ciphertext());
  }
  return out;
}

}  // namespace molvar
