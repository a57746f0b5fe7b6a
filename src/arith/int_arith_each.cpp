#include "arith/int_arith_each.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "arith/elementwise.h"
#include "arith/int_arith.h"
#include "arith/short_ops.h"
#include "arith/short_tables.h"
#include "keys/key_context.h"
#include "lookup/lookup.h"
#include "lookup/lookup_batch.h"
#include "lookup/pool.h"
#include "values/value_memory.h"

namespace molvar {

namespace {

// Digit i of an operand that counts as zero-extended: the thread's encryption of 0 past its
// last digit (as the single operations read it).
const LweShort& digit_or_zero(const Digits& d, std::size_t i) { return i < d.size() ? d[i] : zero_ciphertext(); }

// One step of one element's ripple: its lookup input, and either plain tables shared by the
// elements (one output each, in order) or one encrypted table of `entries` (one output).
struct Step {
  LweShort input;
  const Accumulator* tables[2] = {nullptr, nullptr};
  std::size_t count = 0;
  std::vector<LweShort> entries;

  std::size_t outputs() const { return entries.empty() ? count : 1; }
};

// The ripples of n elements in lockstep: round k runs step k of every element that has one,
// and all of the round's lookups as one batch. A variant is its steps and its tables:
//   std::size_t steps(std::size_t e) const            how many steps element e takes;
//   void prepare(std::size_t e, std::size_t k, Step&) its step k (on the calling thread, in
//                                                     order of e: it may draw constants);
//   void take(std::size_t e, std::size_t k, LweShort* out)  that step's outputs.
// Every step gets the inputs it gets when the elements run one after the other, and each
// lookup of the batch is word for word the single lookup, so the outputs are too.
template <class Variant>
void run_lockstep(Variant& v, std::size_t n) {
  std::size_t rounds = 0;
  for (std::size_t e = 0; e < n; ++e) rounds = std::max(rounds, v.steps(e));
  std::vector<Step> steps(n);
  std::vector<Accumulator> encrypted(n);
  std::vector<std::size_t> active, with_entries;
  std::vector<LookupJob> jobs;
  for (std::size_t k = 0; k < rounds; ++k) {
    active.clear();
    with_entries.clear();
    jobs.clear();
    for (std::size_t e = 0; e < n; ++e) {
      if (k >= v.steps(e)) continue;
      steps[e] = Step{};
      v.prepare(e, k, steps[e]);
      active.push_back(e);
      if (!steps[e].entries.empty()) with_entries.push_back(e);
    }
    // The packings of the encrypted tables are independent of each other too.
    parallel_stoppable(with_entries.size(), [&](std::size_t j) {
      const Step& s = steps[with_entries[j]];
      encrypted[with_entries[j]] = encrypted_table_accumulator(s.entries, s.input);
    });
    for (std::size_t e : active) {
      const Step& s = steps[e];
      if (!s.entries.empty()) {
        jobs.push_back({&s.input, &encrypted[e]});
        continue;
      }
      for (std::size_t t = 0; t < s.count; ++t) jobs.push_back({&s.input, s.tables[t]});
    }
    std::vector<LweShort> out = lookup_batch(jobs);
    std::size_t first = 0;
    for (std::size_t e : active) {
      v.take(e, k, &out[first]);
      first += steps[e].outputs();
    }
  }
}

std::uint64_t accumulator_bytes() {
  const KeyContext& ctx = key_context();
  return bytes_for(bytes_for(ctx.glwe_dimension + 1, ctx.polynomial_size), sizeof(u64));
}

// Held at once besides the operands: `held` short ciphertexts for the whole operation and,
// per element, its running carry, borrow or flag, one step's input and up to two outputs,
// and with encrypted tables the table and its two entries.
void require_lockstep(const char* operation, std::size_t n, std::uint64_t held, bool encrypted) {
  const std::uint64_t per_element = encrypted ? 6 : 4;
  std::uint64_t bytes = bytes_for(add_bytes(held, bytes_for(n, per_element)), kShortBytes);
  if (encrypted) bytes = add_bytes(bytes, bytes_for(n, accumulator_bytes()));
  require_memory(operation, bytes, "the ripples of " + std::to_string(n) + " elements");
}

// The plain tables of the steps, generated once per operation.
struct StepTables {
  Accumulator carry = generate_lut_plain(carry_table());
  Accumulator digit = generate_lut_plain(digit_table());
};

// int_add or int_sub of every element: the full adder or subtractor over the digits of
// a[e], b[e] read as zero-extended and its digits beyond a[e] unread.
class Ripples {
 public:
  Ripples(const Ints& a, const Ints& b, std::size_t n, bool subtract)
      : a_(a), b_(b), subtract_(subtract), running_(n, zero_ciphertext()), digits_(n) {
    for (std::size_t e = 0; e < n; ++e) digits_[e].reserve(a[e].v.size());
  }

  std::size_t steps(std::size_t e) const { return a_[e].v.size(); }

  void prepare(std::size_t e, std::size_t k, Step& s) {
    const LweShort& x = a_[e].v[k];
    const LweShort& y = digit_or_zero(b_[e].v, k);
    s.input = subtract_ ? subtractor_input(x, y, running_[e]) : add0(add0(x, y), running_[e]);
    s.tables[0] = &tables_.carry;
    s.tables[1] = &tables_.digit;
    s.count = 2;
  }

  void take(std::size_t e, std::size_t, LweShort* out) {
    running_[e] = subtract_ ? subtractor_borrow(out[0]) : std::move(out[0]);
    digits_[e].push_back(std::move(out[1]));
  }

  Ints results() {
    Ints out(digits_.size());
    for (std::size_t e = 0; e < out.size(); ++e) out[e] = {std::move(digits_[e]), a_[e].bit_size};
    return out;
  }

 private:
  const Ints& a_;
  const Ints& b_;
  const bool subtract_;
  const StepTables tables_;
  Shorts running_;
  std::vector<Digits> digits_;
};

// The borrow of x[e] - y[e] as integers (lwe_lt_int): the full subtractor over the common
// digits, its difference digits computed and dropped as the single operation does, then one
// lookup per digit that only the longer operand has.
class Borrows {
 public:
  Borrows(const Ints& x, const Ints& y, std::size_t n) : x_(x), y_(y), borrow_(n, zero_ciphertext()) {}

  std::size_t steps(std::size_t e) const { return std::max(x_[e].v.size(), y_[e].v.size()); }

  void prepare(std::size_t e, std::size_t k, Step& s) {
    const Digits &x = x_[e].v, &y = y_[e].v;
    if (k < std::min(x.size(), y.size())) {
      s.input = subtractor_input(x[k], y[k], borrow_[e]);
      s.tables[0] = &tables_.carry;
      s.tables[1] = &tables_.digit;
      s.count = 2;
      return;
    }
    const bool minuend_longer = x.size() > y.size();
    s.input = combine(borrow_[e], minuend_longer ? x[k] : y[k]);
    s.tables[0] = minuend_longer ? &through_minuend_ : &through_subtrahend_;
    s.count = 1;
  }

  void take(std::size_t e, std::size_t k, LweShort* out) {
    const bool common = k < std::min(x_[e].v.size(), y_[e].v.size());
    borrow_[e] = common ? subtractor_borrow(out[0]) : std::move(out[0]);
  }

  Shorts results() { return std::move(borrow_); }

 private:
  const Ints& x_;
  const Ints& y_;
  const StepTables tables_;
  const Accumulator through_minuend_ = generate_lut_plain(borrow_through_minuend_table());
  const Accumulator through_subtrahend_ = generate_lut_plain(borrow_through_subtrahend_table());
  Shorts borrow_;
};

// Whether a[e] and b[e] are equal as integers (lwe_eq_int): the flag, 1 at first, goes
// through the encrypted table {0, [a_i = b_i]} at every common digit, then through
// flag AND [digit = 0] at every digit only the longer operand has. The equalities of the
// digits do not depend on the flag; they are found beforehand, all in one batch.
class Equalities {
 public:
  Equalities(const Ints& a, const Ints& b, std::size_t n, Shorts equal, std::vector<std::size_t> first)
      : a_(a), b_(b), equal_(std::move(equal)), first_(std::move(first)), flag_(n, one_ciphertext()) {}

  std::size_t steps(std::size_t e) const { return std::max(a_[e].v.size(), b_[e].v.size()); }

  void prepare(std::size_t e, std::size_t k, Step& s) {
    const Digits &a = a_[e].v, &b = b_[e].v;
    if (k < std::min(a.size(), b.size())) {
      s.input = flag_[e];
      s.entries = {zero_ciphertext(), std::move(equal_[first_[e] + k])};
      return;
    }
    s.input = combine(flag_[e], a.size() > b.size() ? a[k] : b[k]);
    s.tables[0] = &and_zero_;
    s.count = 1;
  }

  void take(std::size_t e, std::size_t, LweShort* out) { flag_[e] = std::move(out[0]); }

  Shorts results() { return std::move(flag_); }

 private:
  const Ints& a_;
  const Ints& b_;
  Shorts equal_;                   // [a_i = b_i] of every common digit, element after element
  std::vector<std::size_t> first_;  // where each element's equalities start in equal_
  const Accumulator and_zero_ = generate_lut_plain(and_digit_is_zero_table());
  Shorts flag_;
};

Ints ripple_each(const Ints& a, const Ints& b, bool subtract, const char* operation) {
  if (b.size() < a.size()) index_out_of_range(operation, b.size(), b.size());
  const std::size_t n = a.size();
  std::uint64_t digits = 0;
  for (std::size_t e = 0; e < n; ++e) digits = add_bytes(digits, a[e].v.size());
  require_lockstep(operation, n, digits, false);
  Ripples ripples(a, b, n, subtract);
  run_lockstep(ripples, n);
  return ripples.results();
}

Shorts borrow_each(const Ints& x, const Ints& y, std::size_t n, const char* operation) {
  require_lockstep(operation, n, 0, false);
  Borrows borrows(x, y, n);
  run_lockstep(borrows, n);
  return borrows.results();
}

Shorts equal_each(const Ints& a, const Ints& b, std::size_t n, const char* operation) {
  std::uint64_t common = 0;
  for (std::size_t e = 0; e < n; ++e) common = add_bytes(common, std::min(a[e].v.size(), b[e].v.size()));
  // The common digits of both operands side by side, and their equalities.
  require_lockstep(operation, n, bytes_for(common, 3), true);
  Shorts xs, ys;
  xs.reserve(common);
  ys.reserve(common);
  std::vector<std::size_t> first(n);
  for (std::size_t e = 0; e < n; ++e) {
    first[e] = xs.size();
    for (std::size_t i = 0; i < std::min(a[e].v.size(), b[e].v.size()); ++i) {
      xs.push_back(a[e].v[i]);
      ys.push_back(b[e].v[i]);
    }
  }
  Shorts equal = short_op_each(ShortOp::Eq, xs, ys, operation);
  Shorts().swap(xs);
  Shorts().swap(ys);
  Equalities equalities(a, b, n, std::move(equal), std::move(first));
  run_lockstep(equalities, n);
  return equalities.results();
}

}  // namespace

Ints int_add_each(const Ints& a, const Ints& b, const char* operation) { return ripple_each(a, b, false, operation); }
Ints int_sub_each(const Ints& a, const Ints& b, const char* operation) { return ripple_each(a, b, true, operation); }

Shorts int_compare_each(IntCompare op, const Ints& a, const Ints& b, const char* operation) {
  if (b.size() < a.size()) index_out_of_range(operation, b.size(), b.size());
  const std::size_t n = a.size();
  Shorts flags;
  switch (op) {
    case IntCompare::Eq:
    case IntCompare::Neq: flags = equal_each(a, b, n, operation); break;
    case IntCompare::Lt:
    case IntCompare::Ge: flags = borrow_each(a, b, n, operation); break;
    case IntCompare::Gt:
    case IntCompare::Le: flags = borrow_each(b, a, n, operation); break;
  }
  if (op == IntCompare::Neq || op == IntCompare::Ge || op == IntCompare::Le)
    for (LweShort& f : flags) f = not_short(f);
  return flags;
}

}  // namespace molvar
