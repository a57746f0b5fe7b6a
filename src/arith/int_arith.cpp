#include "arith/int_arith.h"

#include <algorithm>
#include <string>

#include "arith/int_bits.h"
#include "arith/short_ops.h"
#include "arith/short_ops_each.h"
#include "arith/short_tables.h"
#include "keys/key_context.h"
#include "lookup/lookup.h"
#include "runtime/memory_budget.h"
#include "values/value_memory.h"

namespace molvar {

namespace {
// Digit i of an operand that counts as zero-extended: a copy of the thread's encryption of 0
// past its last digit.
const LweShort& digit_or_zero(const Digits& d, std::size_t i) { return i < d.size() ? d[i] : zero_ciphertext(); }

// The full adder or subtractor over the len(a) digits of a and the same digits of b, a b
// shorter than a counting as zero-extended and the digits of a longer b beyond len(a)
// unread (they cannot change the len(a) result digits).
template <typename Step>
std::pair<LweShort, Digits> ripple(const Digits& a, const Digits& b, Step step) {
  Digits out;
  out.reserve(a.size());
  LweShort running = zero_ciphertext();
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto [next, digit] = step(a[i], digit_or_zero(b, i), running);
    out.push_back(std::move(digit));
    running = std::move(next);
  }
  return {std::move(running), std::move(out)};
}

// The flag of a comparison carried through the digits that only the longer operand has (the
// other one is zero there): step(flag, digit), one lookup per digit.
template <typename Step>
LweShort through_extra_digits(LweShort flag, const Digits& a, const Digits& b, Step step) {
  const Digits& longer = a.size() > b.size() ? a : b;
  for (std::size_t i = std::min(a.size(), b.size()); i < longer.size(); ++i) flag = step(flag, longer[i]);
  return flag;
}

// The borrow of a - b as integers, the shorter operand zero-extended. The common digits run
// the full subtractor exactly as lwe_sub_int does (difference digits included), so operands
// of one digit count cost and compute what they always did; each extra digit adds one
// lookup, the borrow being all that is left to find there.
LweShort borrow_of(const Digits& a, const Digits& b) {
  const std::size_t common = std::min(a.size(), b.size());
  LweShort borrow = zero_ciphertext();
  for (std::size_t i = 0; i < common; ++i) borrow = full_subtractor(a[i], b[i], borrow).first;
  if (a.size() > b.size()) return through_extra_digits(std::move(borrow), a, b, borrow_through_minuend_digit);
  return through_extra_digits(std::move(borrow), a, b, borrow_through_subtrahend_digit);
}
}  // namespace

std::pair<LweShort, Digits> lwe_add_int(const Digits& a, const Digits& b) { return ripple(a, b, full_adder); }

std::pair<LweShort, Digits> lwe_sub_int(const Digits& a, const Digits& b) { return ripple(a, b, full_subtractor); }

Digits lwe_add_int_shift(const Digits& x, const Digits& y, std::size_t s) {
  const std::size_t len = std::max(x.size(), y.size() + s);
  Digits out;
  out.reserve(len + 1);
  for (std::size_t p = 0; p < s; ++p) out.push_back(at(x, p, "lwe_add_int_shift"));
  LweShort carry = zero_ciphertext();
  for (std::size_t p = s; p < len; ++p) {
    const LweShort& yd = p - s < y.size() ? y[p - s] : zero_ciphertext();
    const LweShort& xd = p < x.size() ? x[p] : zero_ciphertext();
    auto [c, d] = full_adder(yd, xd, carry);
    out.push_back(std::move(d));
    carry = std::move(c);
  }
  out.push_back(std::move(carry));
  return out;
}

LweShort lwe_eq_int(const Digits& a, const Digits& b) {
  LweShort acc = one_ciphertext();
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    LweShort e = short_eq(a[i], b[i]);
    acc = encrypted_table_lookup({zero_ciphertext(), std::move(e)}, acc);
  }
  // Equal values: every extra digit of the longer operand is 0.
  return through_extra_digits(std::move(acc), a, b, and_digit_is_zero);
}

LweShort lwe_neq_int(const Digits& a, const Digits& b) { return not_short(lwe_eq_int(a, b)); }
LweShort lwe_lt_int(const Digits& a, const Digits& b) { return borrow_of(a, b); }
LweShort lwe_gt_int(const Digits& a, const Digits& b) { return borrow_of(b, a); }
LweShort lwe_ge_int(const Digits& a, const Digits& b) { return not_short(lwe_lt_int(a, b)); }
LweShort lwe_le_int(const Digits& a, const Digits& b) { return not_short(lwe_gt_int(a, b)); }

Digits lwe_xor_int(const Digits& a, const Digits& b) {
  if (a.size() != b.size())
    fatal("lwe_xor_int: length mismatch " + std::to_string(a.size()) + " " + std::to_string(b.size()));
  // The digits are independent: one batch of lookups.
  return short_op_each(ShortOp::Xor, a, b, "lwe_xor_int");
}

Digits lwe_mod_int(const Digits& a, const Digits& b) {
  Digits out;
  out.push_back(short_mod(at(a, 0, "lwe_mod_int"), at(b, 0, "lwe_mod_int")));
  for (std::size_t i = 1; i < a.size(); ++i) out.push_back(zero_ciphertext());
  return out;
}

namespace {

// The additions acc_{j+1} = lwe_add_int_shift(acc_j, rows[j], j) for every j, acc_0 = x,
// run as a wavefront: each addition is a ripple of full adders, but a position of addition
// j only waits for its own carry and for the digit that addition j - 1 wrote there, so the
// full adders of several additions run side by side, each round's lookups as one batch.
// Every full adder gets exactly the inputs it gets when the additions run one after the
// other, so the digits are the same, word for word. Returns acc_J.
class ShiftedSums {
 public:
  ShiftedSums(Digits x, const std::vector<Digits>& rows) : rows_(rows), accs_(rows.size() + 1), state_(rows.size()) {
    accs_[0] = std::move(x);
    std::size_t size = accs_[0].size();
    for (std::size_t j = 0; j < rows.size(); ++j) {
      state_[j].len = std::max(size, rows[j].size() + j);
      state_[j].carry = zero_ciphertext();
      size = state_[j].len + 1;
      accs_[j + 1].reserve(size);
    }
  }

  Digits run() {
    while (!done()) {
      advance_without_lookups();
      round();
    }
    return std::move(accs_.back());
  }

 private:
  struct Addition {
    std::size_t len = 0;  // positions s .. len - 1 take a full adder, position len the carry
    std::size_t pos = 0;  // the next position to write
    LweShort carry;
  };

  bool done() const { return state_.empty() || state_.back().pos > state_.back().len; }

  // The digit of x = acc_j at position p, if written yet: x[p], or the zero extension.
  const LweShort* x_digit(std::size_t j, std::size_t p) const {
    const std::size_t final_size = j == 0 ? accs_[0].size() : state_[j - 1].len + 1;
    if (p >= final_size) return &zero_ciphertext();
    return p < accs_[j].size() ? &accs_[j][p] : nullptr;
  }

  // Copies of the low positions and the final carries, in order of j so that what addition
  // j writes is seen by addition j + 1 in the same pass.
  void advance_without_lookups() {
    for (std::size_t j = 0; j < state_.size(); ++j) {
      Addition& add = state_[j];
      // acc_j will have at least j digits (it is at least as long as rows[j - 1] moved by j - 1).
      while (add.pos < j && add.pos < accs_[j].size()) {
        accs_[j + 1].push_back(accs_[j][add.pos]);
        ++add.pos;
      }
      if (add.pos == add.len) {
        accs_[j + 1].push_back(std::move(add.carry));
        ++add.pos;
      }
    }
  }

  // One full adder of every addition whose next position has its inputs, as one batch.
  void round() {
    std::vector<std::size_t> ready;
    Digits sums;
    for (std::size_t j = 0; j < state_.size(); ++j) {
      const Addition& add = state_[j];
      if (add.pos < j || add.pos >= add.len) continue;
      const LweShort* xd = x_digit(j, add.pos);
      if (!xd) continue;
      const std::size_t k = add.pos - j;
      const LweShort& yd = k < rows_[j].size() ? rows_[j][k] : zero_ciphertext();
      sums.push_back(add0(add0(yd, *xd), add.carry));  // full_adder(yd, xd, carry)
      ready.push_back(j);
    }
    if (ready.empty()) {
      if (!done()) fatal("lwe_add_int_shift: no position ready");  // cannot happen: acc_0 is whole
      return;
    }
    std::vector<Digits> cd = lookups_each(sums, {carry_table(), digit_table()}, "lwe_mul_int");
    for (std::size_t r = 0; r < ready.size(); ++r) {
      Addition& add = state_[ready[r]];
      accs_[ready[r] + 1].push_back(std::move(cd[1][r]));
      add.carry = std::move(cd[0][r]);
      ++add.pos;
    }
  }

  const std::vector<Digits>& rows_;
  std::vector<Digits> accs_;
  std::vector<Addition> state_;
};

}  // namespace

Digits lwe_mul_int(const Digits& a, const Digits& b) {
  const std::uint64_t I = a.size(), J = b.size();
  if (J == 0) return Digits{zero_ciphertext()};
  // Held at once: the partial products (2IJ) with their inputs (IJ), the rows (J(I + 1)) and
  // every intermediate sum acc_1 .. acc_J (sizes I + 2 .. I + J + 1), plus a round's inputs.
  const std::uint64_t sums = add_bytes(bytes_for(J, I + 1), bytes_for(J, J + 3) / 2);
  const std::uint64_t peak = add_bytes(add_bytes(bytes_for(bytes_for(I, J), 3), bytes_for(J, I + 1)), add_bytes(sums, J));
  require_memory("lwe_mul_int", bytes_for(peak, kShortBytes),
                 "a product of " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + " digits");
  const u64 m = key_context().message_modulus;
  // Every partial product a[k] * b[j] at once: (high, low), as short_mulc.
  Digits inputs;
  inputs.reserve(I * J);
  for (std::size_t j = 0; j < J; ++j)
    for (std::size_t k = 0; k < I; ++k) inputs.push_back(combine(a[k], b[j]));
  std::vector<Digits> hl = lookups_each(inputs, {bivariate_table([m](u64 x, u64 y) { return x * y / m; }),
                                                 bivariate_table([m](u64 x, u64 y) { return x * y % m; })},
                                        "lwe_mul_int");
  inputs.clear();
  // The rows a * b[j]: a ripple each, the rows in lockstep, each step's full adders one batch.
  std::vector<Digits> rows(J);
  Digits carries(J, zero_ciphertext());
  for (std::size_t k = 0; k < I; ++k) {
    Digits t(J);
    for (std::size_t j = 0; j < J; ++j) t[j] = add0(add0(hl[1][j * I + k], carries[j]), zero_ciphertext());
    std::vector<Digits> cd = lookups_each(t, {carry_table(), digit_table()}, "lwe_mul_int");
    for (std::size_t j = 0; j < J; ++j) {
      rows[j].push_back(std::move(cd[1][j]));
      carries[j] = add0(hl[0][j * I + k], cd[0][j]);
    }
  }
  for (std::size_t j = 0; j < J; ++j) rows[j].push_back(std::move(carries[j]));
  hl.clear();
  return ShiftedSums(Digits{zero_ciphertext()}, rows).run();
}

LweInt int_add(const LweInt& a, const LweInt& b) { return {lwe_add_int(a.v, b.v).second, a.bit_size}; }
LweInt int_sub(const LweInt& a, const LweInt& b) { return {lwe_sub_int(a.v, b.v).second, a.bit_size}; }

std::pair<LweShort, LweInt> int_addc(const LweInt& a, const LweInt& b) {
  auto [carry, sum] = lwe_add_int(a.v, b.v);
  return {std::move(carry), LweInt{std::move(sum), a.bit_size}};
}

std::pair<LweShort, LweInt> int_subc(const LweInt& a, const LweInt& b) {
  auto [borrow, difference] = lwe_sub_int(a.v, b.v);
  return {std::move(borrow), LweInt{std::move(difference), a.bit_size}};
}

LweInt int_xor(const LweInt& a, const LweInt& b) { return {lwe_xor_int(a.v, b.v), a.bit_size}; }
LweInt int_mod(const LweInt& a, const LweInt& b) { return {lwe_mod_int(a.v, b.v), a.bit_size}; }

std::size_t product_bit_size(std::size_t a_bits, std::size_t b_bits) {
  std::size_t out = 0;
  if (__builtin_add_overflow(a_bits, b_bits, &out) || __builtin_add_overflow(out, 2, &out))
    fatal("LweInt::mul: bit_size " + std::to_string(a_bits) + " + " + std::to_string(b_bits) +
          " + 2 overflows");
  return out;
}

LweInt int_mul(const LweInt& a, const LweInt& b) {
  const std::size_t bit_size = product_bit_size(a.bit_size, b.bit_size);  // before any bootstrapping
  return {lwe_mul_int(a.v, b.v), bit_size};
}

LweInt mod_pow2(const LweInt& a, std::size_t k) {
  // ceil(k / 2) without the wrap of (k + 1) / 2 at k = 2^64 - 1, which made c 0 and then
  // wrote digit k / 2 of an empty copy.
  const std::size_t c = k / 2 + k % 2;
  if (a.v.size() < c)
    fatal("mod_pow2: range end " + std::to_string(c) + " out of range for " +
          std::to_string(a.v.size()) + " digits");
  LweInt out;
  out.bit_size = k;
  out.v.assign(a.v.begin(), a.v.begin() + static_cast<std::ptrdiff_t>(c));
  if (k % 2 == 1) out.v[k / 2] = short_mod(out.v[k / 2], constant_short(2));
  return out;
}

namespace {
LweInt shift(const LweInt& a, std::size_t s, bool left) {
  LweInt out;
  out.bit_size = a.bit_size;
  if (s % 2 == 0) {
    const std::size_t n = a.v.size(), d = s / 2;
    require_memory(left ? "lshift" : "rshift", bytes_for(n, kShortBytes), std::to_string(n) + " digits");
    out.v.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (left)
        out.v.push_back(i >= d ? a.v[i - d] : zero_ciphertext());
      else
        out.v.push_back(d < n - i ? a.v[i + d] : zero_ciphertext());
    }
    return out;
  }
  // The bits of every digit, the moved bits and their recomposition are held at once.
  const std::uint64_t peak = a.v.size() * kDigitBits + a.bit_size + ceil_div(a.bit_size, kDigitBits);
  require_memory(left ? "lshift" : "rshift", bytes_for(peak, kShortBytes),
                 "an odd shift of " + std::to_string(a.bit_size) + " bits");
  const std::vector<LweShort> bits = int_to_bits(a);
  const std::size_t n = bits.size();
  std::vector<LweShort> moved;
  moved.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (left)
      moved.push_back(i >= s ? bits[i - s] : zero_ciphertext());
    else
      moved.push_back(s < n - i ? bits[i + s] : zero_ciphertext());
  }
  out = bits_to_int(moved);
  out.bit_size = a.bit_size;
  return out;
}
}  // namespace

LweInt lshift(const LweInt& a, std::size_t s) { return shift(a, s, true); }
LweInt rshift(const LweInt& a, std::size_t s) { return shift(a, s, false); }

}  // namespace molvar
