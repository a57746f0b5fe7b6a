#include "benes/benes_construct.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>

#include "arith/selection.h"
#include "arith/short_ops.h"
#include "arith/short_ops_each.h"
#include "lookup/lookup.h"
#include "lookup/pool.h"
#include "lookup/thread_choice.h"
#include "runtime/memory_budget.h"
#include "values/lwe_int.h"
#include "values/value_memory.h"

namespace molvar {

namespace {
// One whole line per call, so that lines from parallel constructions never mix.
void trace(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// a XOR t for bits, by the encrypted table (t, NOT t) indexed by a.
LweShort xor_by_table(const LweShort& a, const LweShort& t) {
  return encrypted_table_lookup({t, not_short(t)}, a);
}

// p XOR (NOT q): associative, so any chunking of the scan gives the same values.
LweShort scan_op(const LweShort& p, const LweShort& q) { return short_xor(p, not_short(q)); }

// (x[2k], x[2k+1]) through the conditional swap of switches[k], the column as one batch.
std::vector<LweShort> apply_column(const std::vector<LweShort>& switches, const std::vector<LweShort>& x) {
  return conditional_swap_pairs(switches, x, "benes_construct_sub");
}

void check_power_of_two(const char* operation, std::size_t n) {
  if (!is_power_of_two(n)) fatal(std::string(operation) + ": " + std::to_string(n) + " bits, not a power of two");
}
}  // namespace

void parity_scan(std::vector<LweShort>& y, const LweShort& e0, std::size_t chunks) {
  const std::size_t n = y.size();
  if (n == 0) return;
  chunks = std::clamp<std::size_t>(chunks, 1, n);
  const std::size_t per = (n + chunks - 1) / chunks;
  const std::size_t count = (n + per - 1) / per;  // every chunk non-empty
  parallel_stoppable(count, [&](std::size_t c) {
    const std::size_t b = c * per, e = std::min(n, b + per);
    for (std::size_t i = b + 1; i < e; ++i) y[i] = scan_op(y[i - 1], y[i]);
  });
  std::vector<LweShort> offsets{e0};
  for (std::size_t c = 0; c + 1 < count; ++c) offsets.push_back(scan_op(offsets[c], y[(c + 1) * per - 1]));
  std::vector<LweShort> firsts(n), nots(n);
  for (std::size_t i = 0; i < n; ++i) std::tie(firsts[i], nots[i]) = std::pair(offsets[i / per], not_short(y[i]));
  y = short_op_each(ShortOp::Xor, firsts, nots, "parity_scan");  // scan_op of each
}

std::pair<Benes, std::vector<LweShort>> benes_construct_sub(const std::vector<LweShort>& x) {
  const std::size_t n = x.size();
  trace("benes_construct_sub n = " + std::to_string(n) + "\n");
  check_power_of_two("benes_construct_sub", n);
  if (n < 4) {
    const LweShort& x1 = at(x, 1, "benes_construct_sub");
    Benes leaf;
    leaf.kind = Benes::Kind::Leaf;
    leaf.switch_c.push_back(short_and(x[0], not_short(x1)));
    std::vector<LweShort> sorted = x;
    swap_short_elements(leaf.switch_c[0], sorted, 0, 1);
    return {std::move(leaf), std::move(sorted)};
  }
  const LweShort e0 = encrypt_short(0);
  const LweShort e1 = encrypt_short(1);
  const std::size_t half = n / 2;

  // First column: switch_l[k] = parity of x[0..2k]; a = parity of all bits, negated.
  Benes node;
  node.kind = Benes::Kind::Inner;
  node.switch_l.resize(half);
  LweShort a;
  if (n < 32) {
    a = e1;
    for (std::size_t k = 0; k < half; ++k) {
      a = xor_by_table(a, not_short(x[2 * k]));
      node.switch_l[k] = a;
      a = xor_by_table(a, not_short(x[2 * k + 1]));
    }
  } else {
    std::vector<LweShort> y = x;
    y[0] = not_short(x[0]);
    // y[i] = parity(x[0..i]) XOR (i mod 2)
    parity_scan(y, e0, step_tasks());
    for (std::size_t k = 0; k < half; ++k) node.switch_l[k] = y[2 * k];
    a = y[n - 1];
  }

  const std::vector<LweShort> y = apply_column(node.switch_l, x);
  std::vector<LweShort> upper(half), lower(half);
  for (std::size_t k = 0; k < half; ++k) {
    upper[k] = y[2 * k];
    lower[k] = y[2 * k + 1];
  }
  std::pair<Benes, std::vector<LweShort>> left, right;
  if (n < 8) {
    left = benes_construct_sub(upper);
    right = benes_construct_sub(lower);
  } else {
    parallel_stoppable_pair([&] { left = benes_construct_sub(upper); },
                            [&] { right = benes_construct_sub(lower); });
  }
  std::vector<LweShort> out(n);
  for (std::size_t k = 0; k < half; ++k) {
    out[2 * k] = left.second[k];
    out[2 * k + 1] = right.second[k];
  }
  // Last column: with this rule the upper half never holds fewer zeros than the lower half
  // and at most one more, so the interleaved bits are already sorted and the column is not
  // applied to them.
  node.switch_r.resize(half);
  std::vector<LweShort> evens(half);
  for (std::size_t k = 0; k < half; ++k) evens[k] = out[2 * k];
  node.switch_r = short_op_each(ShortOp::And, std::vector<LweShort>(half, a), evens, "benes_construct_sub");
  node.children.push_back(std::move(left.first));
  node.children.push_back(std::move(right.first));
  return {std::move(node), std::move(out)};
}

Benes gencycle_benes_construct_sub(const std::vector<LweShort>& x) {
  const std::size_t n = x.size();
  trace("gencycle_benes_construct_sub n = " + std::to_string(n) + "\n");
  check_power_of_two("gencycle_benes_construct_sub", n);
  if (n < 4) {
    Benes leaf;
    leaf.kind = Benes::Kind::Leaf;
    leaf.switch_c.push_back(short_and(x[0], x[0]));
    trace("c: " + std::to_string(decrypt_short(leaf.switch_c[0])) + "\n");
    return leaf;
  }
  // Fresh encryptions drawn as in the partition construction (their values are not used).
  encrypt_short(0);
  encrypt_short(1);
  const std::size_t half = n / 2;
  Benes node;
  node.kind = Benes::Kind::Inner;
  node.switch_l.resize(half);
  std::vector<LweShort> nots(half), odds(half);
  for (std::size_t k = 0; k < half; ++k) std::tie(nots[k], odds[k]) = std::pair(not_short(x[2 * k]), x[2 * k + 1]);
  node.switch_l = short_op_each(ShortOp::And, nots, odds, "gencycle_benes_construct_sub");
  for (std::size_t k = 0; k < half; ++k) node.switch_r.push_back(x[2 * k + 1]);
  const std::vector<LweShort> y = apply_column(node.switch_l, x);
  std::vector<LweShort> upper(half);
  for (std::size_t k = 0; k < half; ++k) upper[k] = y[2 * k];
  node.children.push_back(gencycle_benes_construct_sub(upper));
  node.children.emplace_back();  // the right subnetwork is empty
  return node;
}

namespace {
// Before x grows to a power of two: the filled bits, the network as a tree and as a flat
// form (`switches` each), and the sorted bits must fit.
void require_network_memory(const char* operation, std::size_t bits, std::uint64_t switches_per_wire) {
  const std::size_t n = next_power_of_two(bits);
  const std::uint64_t switches =
      switches_per_wire == 0 ? full_network_switches(std::max<std::size_t>(n, 2)) : bytes_for(n, switches_per_wire);
  require_memory(operation, bytes_for(add_bytes(bytes_for(switches, 2), 2 * n), kShortBytes),
                 "a network on " + std::to_string(n) + " wires");
}

void fill_with_ones(std::vector<LweShort>& x) {
  const std::size_t n = next_power_of_two(x.size());
  if (x.size() < n) {
    const LweShort one = encrypt_short(1);
    x.resize(n, one);
  }
}
}  // namespace

std::pair<BenesFlat, std::vector<LweShort>> benes_construct(std::vector<LweShort> x) {
  // The smallest network, a leaf, switches two wires.
  if (x.size() < 2)
    fatal("Benes_construct: a network is built from at least 2 bits, got " + std::to_string(x.size()));
  require_network_memory("Benes_construct", x.size(), 0);
  fill_with_ones(x);
  auto [net, sorted] = benes_construct_sub(x);
  return {flatten(net), std::move(sorted)};
}

BenesFlat gencycle_benes_construct(std::vector<LweShort> x) {
  // Two columns of n/2, n/4, ... switches: fewer than 2n.
  require_network_memory("Gencycle_Benes_construct", x.size(), 2);
  fill_with_ones(x);
  return flatten(gencycle_benes_construct_sub(x));
}

}  // namespace molvar
