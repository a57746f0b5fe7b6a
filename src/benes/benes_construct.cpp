#include "benes/benes_construct.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>

#include "arith/short_ops.h"
#include "arith/short_ops_each.h"
#include "benes/benes_levels.h"
#include "keys/key_context.h"
#include "lookup/pool.h"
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

// The text of a switch in a trace line: its value in decimal, or "?" in a process that holds
// evaluation keys only, which cannot decrypt it (the line is still written, so that the
// trace has the same lines in either kind of process).
std::string switch_trace_value(const LweShort& s) {
  return key_context().evaluation_only ? std::string("?") : std::to_string(decrypt_short(s));
}

void check_power_of_two(const char* operation, std::size_t n) {
  if (!is_power_of_two(n)) fatal(std::string(operation) + ": " + std::to_string(n) + " bits, not a power of two");
}
}  // namespace

std::pair<Benes, std::vector<LweShort>> benes_construct_sub(const std::vector<LweShort>& x) {
  const std::size_t n = x.size();
  trace("benes_construct_sub n = " + std::to_string(n) + "\n");
  check_power_of_two("benes_construct_sub", n);
  if (n < 4) return partition_leaf(x);
  const LweShort e0 = constant_short(0);
  const LweShort e1 = constant_short(1);

  // First column: switch_l[k] = parity of x[0..2k]; a = parity of all bits, negated.
  Benes node;
  node.kind = Benes::Kind::Inner;
  FirstColumn first = first_column(x, e0, e1);
  node.switch_l = std::move(first.switches);
  Halves<LweShort> halves = split_bits(node.switch_l, x, "benes_construct_sub");
  std::pair<Benes, std::vector<LweShort>> left, right;
  if (n < 8) {
    left = benes_construct_sub(halves.upper);
    right = benes_construct_sub(halves.lower);
  } else {
    parallel_stoppable_pair([&] { left = benes_construct_sub(halves.upper); },
                            [&] { right = benes_construct_sub(halves.lower); });
  }
  node.switch_r = last_column(first.a, left.second);
  std::vector<LweShort> out = shuffle(std::move(left.second), std::move(right.second));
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
    trace("c: " + switch_trace_value(leaf.switch_c[0]) + "\n");
    return leaf;
  }
  // Constants drawn as in the partition construction (their values are not used).
  constant_short(0);
  constant_short(1);
  const std::size_t half = n / 2;
  Benes node;
  node.kind = Benes::Kind::Inner;
  node.switch_l.resize(half);
  std::vector<LweShort> nots(half), odds(half);
  for (std::size_t k = 0; k < half; ++k) std::tie(nots[k], odds[k]) = std::pair(not_short(x[2 * k]), x[2 * k + 1]);
  node.switch_l = short_op_each(ShortOp::And, nots, odds, "gencycle_benes_construct_sub");
  for (std::size_t k = 0; k < half; ++k) node.switch_r.push_back(x[2 * k + 1]);
  const std::vector<LweShort> upper = split_bits(node.switch_l, x, "gencycle_benes_construct_sub").upper;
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

}  // namespace

std::pair<BenesFlat, std::vector<LweShort>> benes_construct(std::vector<LweShort> x) {
  // The smallest network, a leaf, switches two wires.
  if (x.size() < 2)
    fatal("Benes_construct: a network is built from at least 2 bits, got " + std::to_string(x.size()));
  require_network_memory("Benes_construct", x.size(), 0);
  fill_with_ones(x, next_power_of_two(x.size()));
  auto [net, sorted] = benes_construct_sub(x);
  return {flatten(net), std::move(sorted)};
}

BenesFlat gencycle_benes_construct(std::vector<LweShort> x) {
  // Two columns of n/2, n/4, ... switches: fewer than 2n.
  require_network_memory("Gencycle_Benes_construct", x.size(), 2);
  fill_with_ones(x, next_power_of_two(x.size()));
  return flatten(gencycle_benes_construct_sub(x));
}

}  // namespace molvar
