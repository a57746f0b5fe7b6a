/*
 * Chooses between encrypted values under an encrypted condition bit, each selection resting on
 * conditional_swap, whose one encrypted-table lookup picks an operand while the other comes
 * linearly from the sum minus that pick. The integer and packed forms apply it digit by digit. The
 * list forms gather SwapJobs for conditional_swap_each, which builds every encrypted table in
 * parallel, runs one batch of lookups and then finishes each pair linearly, after checking
 * pointers and memory.
 */
#include "arith/selection.h"

#include <string>

#include "keys/key_context.h"
#include "lookup/lookup.h"
#include "lookup/lookup_batch.h"
#include "lookup/pool.h"
#include "runtime/fatal_error.h"
#include "values/value_memory.h"

namespace molvar {

// The lookup result r is x under a condition of 0 and y under 1; o = x + y - r is then the other
// operand, e.g. x = 2, y = 3, c = 1 gives r = 3 and o = 5 - 3 = 2.
std::pair<LweShort, LweShort> conditional_swap(const LweShort& c, const LweShort& x, const LweShort& y) {
  LweShort r = encrypted_table_lookup({x, y}, c);
  LweShort o = sub_short(add0(x, y), r);
  return {std::move(r), std::move(o)};
}

namespace {
template <typename T>
std::pair<T, T> cmux_elements(const LweShort& c, const T& x, const T& y, const char* name) {
  T first, second;
  first.bit_size = second.bit_size = x.bit_size;
  // Walks x's digits: y must have at least as many (at fails otherwise, naming `name`), extra
  // digits of y are ignored, and both results take x's bit_size.
  for (std::size_t t = 0; t < x.v.size(); ++t) {
    const LweShort& yt = at(y.v, t, name);
    auto [f, s] = conditional_swap(c, x.v[t], yt);
    first.v.push_back(std::move(f));
    second.v.push_back(std::move(s));
  }
  return {std::move(first), std::move(second)};
}

void check_indices(std::size_t size, std::size_t i, std::size_t j, const char* name) {
  if (i >= size || j >= size)
    fatal(std::string(name) + ": index out of range: " + std::to_string(i >= size ? i : j) +
          " >= " + std::to_string(size));
}
}  // namespace

std::pair<LweInt, LweInt> cmux_int(const LweShort& c, const LweInt& x, const LweInt& y) {
  return cmux_elements(c, x, y, "cmux_int");
}

std::pair<LwePacked, LwePacked> cmux_packed(const LweShort& c, const LwePacked& x, const LwePacked& y) {
  return cmux_elements(c, x, y, "cmux_packed");
}

void swap_short_elements(const LweShort& c, std::vector<LweShort>& v, std::size_t i, std::size_t j) {
  check_indices(v.size(), i, j, "swap_short_elements");
  auto [a, b] = conditional_swap(c, v[i], v[j]);
  v[i] = std::move(a);
  v[j] = std::move(b);
}

void swap_packed_elements(const LweShort& c, std::vector<LwePacked>& v, std::size_t i, std::size_t j) {
  check_indices(v.size(), i, j, "swap_packed_elements");
  auto [a, b] = cmux_packed(c, v[i], v[j]);
  v[i] = std::move(a);
  v[j] = std::move(b);
}

std::vector<std::pair<LweShort, LweShort>> conditional_swap_each(const std::vector<SwapJob>& jobs,
                                                                 const char* operation) {
  const std::size_t n = jobs.size();
  // Every pointer is checked before any table is built, so a null one stops the call with nothing
  // spent.
  for (std::size_t k = 0; k < n; ++k)
    if (!jobs[k].c || !jobs[k].x || !jobs[k].y) fatal(std::string(operation) + ": swap " + std::to_string(k) + " has no operand");
  // Held at once: an encrypted table per swap (a GLWE ciphertext, 2 polynomials) and two
  // outputs and a sum per swap.
  const KeyContext& ctx = key_context();
  const std::uint64_t table_bytes = bytes_for(bytes_for(ctx.glwe_dimension + 1, ctx.polynomial_size), sizeof(u64));
  require_memory(operation, add_bytes(bytes_for(n, table_bytes), bytes_for(bytes_for(n, 3), kShortBytes)),
                 std::to_string(n) + " conditional swaps");
  std::vector<Accumulator> tables(n);
  // The tables are built side by side on the pool and the inputs are only read, so an interruption
  // here or in the batch leaves the caller's values untouched.
  parallel_stoppable(n, [&](std::size_t k) { tables[k] = encrypted_table_accumulator({*jobs[k].x, *jobs[k].y}, *jobs[k].c); });
  std::vector<LookupJob> lookups(n);
  for (std::size_t k = 0; k < n; ++k) lookups[k] = {jobs[k].c, &tables[k]};
  std::vector<LweShort> r = lookup_batch(lookups);
  std::vector<std::pair<LweShort, LweShort>> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    LweShort o = sub_short(add0(*jobs[k].x, *jobs[k].y), r[k]);  // as conditional_swap
    out[k] = {std::move(r[k]), std::move(o)};
  }
  return out;
}

namespace {
void require_switches(std::size_t switches, std::size_t elements, const char* operation) {
  if (switches < elements / 2)
    fatal(std::string(operation) + ": index out of range: column of " + std::to_string(switches) +
          " switches for " + std::to_string(elements) + " wires");
}
}  // namespace

std::vector<LweShort> conditional_swap_pairs(const std::vector<LweShort>& c, const std::vector<LweShort>& x,
                                             const char* operation) {
  // A column needs one switch per pair: 5 wires need 2 switches, the last wire passing through.
  require_switches(c.size(), x.size(), operation);
  const std::size_t half = x.size() / 2;
  std::vector<SwapJob> jobs(half);
  for (std::size_t k = 0; k < half; ++k) jobs[k] = {&c[k], &x[2 * k], &x[2 * k + 1]};
  std::vector<std::pair<LweShort, LweShort>> swapped = conditional_swap_each(jobs, operation);
  std::vector<LweShort> y(x.size());
  for (std::size_t k = 0; k < half; ++k) {
    y[2 * k] = std::move(swapped[k].first);
    y[2 * k + 1] = std::move(swapped[k].second);
  }
  // With an odd count the unpaired last element is copied unchanged.
  if (x.size() % 2) y.back() = x.back();
  return y;
}

void cmux_packed_pairs(const std::vector<LweShort>& c, std::vector<LwePacked>& v, const char* operation) {
  require_switches(c.size(), v.size(), operation);
  const std::size_t half = v.size() / 2;
  std::vector<SwapJob> jobs;
  for (std::size_t k = 0; k < half; ++k) {
    const LwePacked &x = v[2 * k], &y = v[2 * k + 1];
    // The jobs point into v, so v must stay unchanged until the batch is done; at checks y's
    // digits here, before any lookup.
    for (std::size_t t = 0; t < x.v.size(); ++t) jobs.push_back({&c[k], &x.v[t], &at(y.v, t, "cmux_packed")});
  }
  std::vector<std::pair<LweShort, LweShort>> swapped = conditional_swap_each(jobs, operation);
  // Only now, with every result at hand, are the elements replaced.
  std::size_t next = 0;
  for (std::size_t k = 0; k < half; ++k) {
    LwePacked first, second;
    first.bit_size = second.bit_size = v[2 * k].bit_size;
    // next walks swapped in the order the jobs were pushed, pair by pair and digit by digit, so
    // each result returns to its digit; both elements take the left one's bit_size.
    for (std::size_t t = 0; t < v[2 * k].v.size(); ++t, ++next) {
      first.v.push_back(std::move(swapped[next].first));
      second.v.push_back(std::move(swapped[next].second));
    }
    v[2 * k] = std::move(first);
    v[2 * k + 1] = std::move(second);
  }
}

}  // namespace molvar
