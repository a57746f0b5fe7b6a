/*
 * Runs the short operations over lists by laying out each element's linear steps exactly as
 * short_ops.cpp does, then sending every element's lookups through lookups_each as one batch.
 * short_op_each picks the layout per operation; subtract_each serves Sub and all four ordered
 * comparisons, keeping the borrow or the digit. Lengths and memory are checked before any lookup.
 */
#include "arith/short_ops_each.h"

#include <string>
#include <utility>

#include "arith/elementwise.h"
#include "lookup/lookup.h"
#include "lookup/lookup_batch.h"
#include "values/value_memory.h"

namespace molvar {

std::vector<Shorts> lookups_each(const Shorts& inputs, const std::vector<Table>& tables, const char* operation) {
  const std::size_t n = inputs.size(), k = tables.size();
  require_shorts(operation, static_cast<std::uint64_t>(n) * k,
                 std::to_string(k) + " lookups of each of " + std::to_string(n) + " elements");
  std::vector<Accumulator> accs;
  accs.reserve(k);
  // Each table becomes one accumulator shared by all inputs.
  for (const Table& t : tables) accs.push_back(generate_lut_plain(t));
  // Input-major: the lookups of one input sit side by side in the batch.
  std::vector<LookupJob> jobs;
  jobs.reserve(n * k);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t t = 0; t < k; ++t) jobs.push_back({&inputs[i], &accs[t]});
  std::vector<LweShort> flat = lookup_batch(jobs);
  // The flat result is transposed to table-major: with 3 inputs and 2 tables, flat[5] is input 2
  // through table 1 and lands in out[1][2].
  std::vector<Shorts> out(k, Shorts(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t t = 0; t < k; ++t) out[t][i] = std::move(flat[i * k + t]);
  return out;
}

namespace {

// The bivariate operations of one lookup: their table over m*a + b.
Table one_lookup_table(ShortOp op) {
  switch (op) {
    case ShortOp::And: return bivariate_table([](u64 x, u64 y) { return x & y; });
    case ShortOp::Or: return bivariate_table([](u64 x, u64 y) { return x | y; });
    case ShortOp::Xor: return bivariate_table([](u64 x, u64 y) { return x ^ y; });
    case ShortOp::Eq: return bivariate_table([](u64 x, u64 y) -> u64 { return x == y; });
    case ShortOp::Neq: return bivariate_table([](u64 x, u64 y) -> u64 { return x != y; });
    case ShortOp::Mod: return bivariate_table([](u64 x, u64 y) -> u64 { return y ? x % y : 0; });
    // Add, Sub, the comparisons and Mul need other layouts; short_op_each handles them before
    // reaching its default.
    default: fatal("short_op_each: not a one-lookup operation");
  }
}

// full_subtractor(x, y, zero) for every element, both outputs: (borrows, digits).
std::pair<Shorts, Shorts> subtract_each(const Shorts& x, const Shorts& y, std::size_t n, const char* operation) {
  Shorts t(n);
  for (std::size_t i = 0; i < n; ++i)
    t[i] = sub_short(sub_short(add0(x[i], constant_short(4)), y[i]), zero_ciphertext());
  std::vector<Shorts> cd = lookups_each(t, {carry_table(), digit_table()}, operation);
  Shorts borrows(n);
  for (std::size_t i = 0; i < n; ++i) borrows[i] = sub_short(constant_short(1), cd[0][i]);
  return {std::move(borrows), std::move(cd[1])};
}

}  // namespace

Shorts short_op_each(ShortOp op, const Shorts& a, const Shorts& b, const char* operation) {
  // Refused before anything is computed; surplus elements of b are ignored since only a's size is
  // used.
  if (b.size() < a.size()) index_out_of_range(operation, b.size(), b.size());
  const std::size_t n = a.size();
  // The lookup inputs of every element are held beside the outputs.
  require_shorts(operation, n, "the lookup inputs of " + std::to_string(n) + " elements");
  switch (op) {
    case ShortOp::Add: {
      Shorts t(n);
      // Mirrors full_adder with a zero carry-in; both the carry and the digit lookups run, as in
      // short_add, and only the digits are returned.
      for (std::size_t i = 0; i < n; ++i) t[i] = add0(add0(a[i], b[i]), zero_ciphertext());
      return std::move(lookups_each(t, {carry_table(), digit_table()}, operation)[1]);
    }
    case ShortOp::Sub: return subtract_each(a, b, n, operation).second;
    case ShortOp::Lt: return subtract_each(a, b, n, operation).first;
    case ShortOp::Gt: return subtract_each(b, a, n, operation).first;
    case ShortOp::Ge:
    case ShortOp::Le: {
      // Ge negates the borrow of a - b and Le that of b - a, as short_ge and short_le negate
      // short_lt and short_gt.
      Shorts borrows = op == ShortOp::Ge ? subtract_each(a, b, n, operation).first
                                         : subtract_each(b, a, n, operation).first;
      for (LweShort& x : borrows) x = not_short(x);
      return borrows;
    }
    case ShortOp::Mul: {
      Shorts t(n);
      for (std::size_t i = 0; i < n; ++i) t[i] = combine(a[i], b[i]);
      const u64 m = key_context().message_modulus;
      Table high = bivariate_table([m](u64 x, u64 y) { return x * y / m; });
      Table low = bivariate_table([m](u64 x, u64 y) { return x * y % m; });
      // High and low are both looked up, as short_mulc does for short_mul, and only the low half
      // is kept.
      return std::move(lookups_each(t, {std::move(high), std::move(low)}, operation)[1]);
    }
    default: {
      Shorts t(n);
      for (std::size_t i = 0; i < n; ++i) t[i] = combine(a[i], b[i]);
      return std::move(lookups_each(t, {one_lookup_table(op)}, operation)[0]);
    }
  }
}

Shorts short_low_bit_each(const Shorts& x, const char* operation) {
  return std::move(lookups_each(x, {bit_of_table(0)}, operation)[0]);
}

}  // namespace molvar
