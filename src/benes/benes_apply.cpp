#include "benes/benes_apply.h"

#include <algorithm>
#include <string>

#include "arith/elementwise.h"
#include "arith/int_bits.h"
#include "arith/selection.h"
#include "benes/benes_construct.h"
#include "benes/benes_levels.h"
#include "runtime/bit_math.h"
#include "runtime/memory_budget.h"
#include "values/value_memory.h"

namespace molvar {

namespace {
// Recursion depth is bounded by log2(data.size()): every inner level halves the wires, and
// an inner node on two wires or fewer is refused.
void apply_recursive(std::vector<LwePacked>& data, const Benes& node, bool inverse) {
  const std::size_t n = data.size();
  if (!is_power_of_two(n))
    fatal("apply_network: " + std::to_string(n) + " wires, not a power of two");
  if (node.kind == Benes::Kind::Inner) {
    if (n <= 2)
      fatal("apply_network: a subnetwork with a column of " + std::to_string(node.switch_l.size()) +
            " switches meets " + std::to_string(n) + " wires (such a node needs at least 4)");
    const auto& first = inverse ? node.switch_r : node.switch_l;
    const auto& last = inverse ? node.switch_l : node.switch_r;
    Halves<LwePacked> halves = column_then_unshuffle(first, std::move(data), "apply_network");
    apply_recursive(halves.upper, node.children.at(0), inverse);
    apply_recursive(halves.lower, node.children.at(1), inverse);
    data = shuffle_then_column(last, std::move(halves.upper), std::move(halves.lower), "apply_network");
  } else if (node.kind == Benes::Kind::Leaf) {
    // A leaf switches two wires; met by any other count, the network does not fit the data.
    if (n != 2)
      fatal("apply_network: a leaf subnetwork (2 wires) meets " + std::to_string(n) + " wires");
    swap_packed_elements(at(node.switch_c, 0, "apply_network"), data, 0, 1);
  }
}

// The wires a decoded network permutes: two for a leaf, twice its first column for an
// inner node. The empty network has none and leaves any list as it is.
std::size_t wires_of(const Benes& node) {
  return node.kind == Benes::Kind::Leaf ? 2 : 2 * node.switch_l.size();
}

// The widest bit_size of the elements (0 for none).
std::size_t widest(const std::vector<LwePacked>& data) {
  std::size_t w = 0;
  for (const LwePacked& e : data) w = std::max(w, e.bit_size);
  return w;
}


// A network is built from at least two bits, so passes over fewer elements cannot run.
void check_sortable(std::size_t count, std::size_t passes, const char* operation) {
  if (passes > 0 && count < 2)
    fatal(std::string(operation) + ": a list of " + std::to_string(count) +
          " element cannot be sorted; a sort needs at least 2 elements");
}

// One pass per bit: extract the bit plane, build its partition network, apply it.
std::pair<std::vector<BenesFlat>, std::vector<LwePacked>> sort_passes(std::vector<LwePacked> data,
                                                                      std::size_t passes, const char* operation) {
  check_sortable(data.size(), passes, operation);
  // Kept: one network per pass. Held during a pass besides: its bits, the network as a tree,
  // and the data before and after the application.
  const std::uint64_t switches = full_network_switches(next_power_of_two(std::max<std::size_t>(data.size(), 2)));
  require_memory(operation,
                 add_bytes(bytes_for(add_bytes(bytes_for(passes, switches), add_bytes(bytes_for(switches, 2), data.size())), kShortBytes),
                           bytes_for(bytes_of(data), 2)),
                 std::to_string(passes) + " networks on " + std::to_string(data.size()) + " elements");
  std::vector<BenesFlat> nets;
  for (std::size_t j = 0; j < passes; ++j) {
    BenesFlat net = benes_construct(bit_plane(data, j)).first;
    data = apply_network(data, unflatten(net), false);
    nets.push_back(std::move(net));
  }
  return {std::move(nets), std::move(data)};
}
}  // namespace

void widen_to_widest(std::vector<LwePacked>& data, const char* operation) {
  const std::size_t w = widest(data);
  const std::size_t words = ceil_div(w, kPackedBits);
  std::uint64_t missing = 0;
  for (const LwePacked& e : data) missing += words - std::min(words, e.v.size());
  require_shorts(operation, missing, "widening " + std::to_string(data.size()) + " elements to bit_size " + std::to_string(w));
  for (LwePacked& e : data) {
    while (e.v.size() < words) e.v.push_back(zero_ciphertext());
    e.bit_size = w;
  }
}

std::vector<LwePacked> apply_network(const std::vector<LwePacked>& data, const Benes& node, bool inverse) {
  at(data, 0, "apply_network");
  const std::size_t len = data.size();
  const std::size_t m = next_power_of_two(len);
  if (node.kind != Benes::Kind::Empty && wires_of(node) != m) {
    const std::size_t wires = wires_of(node);
    std::string message = "apply_network: a network on " + std::to_string(wires) + " wires cannot permute " +
                          std::to_string(len) + (len == 1 ? " element" : " elements");
    if (wires >= 2) message += " (it takes " + std::to_string(wires / 2 + 1) + " to " + std::to_string(wires) + ")";
    fatal(message);
  }
  std::vector<LwePacked> work = data;
  widen_to_widest(work, "apply_network");
  if (len < m) {
    LwePacked filler = padding_filler(work[0]);
    require_memory("apply_network", bytes_for(m - len, bytes_of(filler)),
                   std::to_string(m - len) + " filler elements of bit_size " + std::to_string(filler.bit_size));
    work.resize(m, filler);
  }
  apply_recursive(work, node, inverse);
  work.resize(len);
  return work;
}

std::vector<LwePacked> apply_networks(const std::vector<BenesFlat>& nets,
                                      const std::vector<LwePacked>& data, bool inverse) {
  std::vector<LwePacked> out = data;
  if (!inverse) {
    for (const BenesFlat& net : nets) out = apply_network(out, unflatten(net), false);
  } else {
    for (auto it = nets.rbegin(); it != nets.rend(); ++it) out = apply_network(out, unflatten(*it), true);
  }
  return out;
}

std::vector<LweShort> bit_plane(const std::vector<LwePacked>& data, std::size_t j) {
  return packed_geti_each(data, j);
}

std::vector<std::vector<LweShort>> bit_planes(const std::vector<LwePacked>& data, const char* operation) {
  if (data.empty()) index_out_of_range(operation, 0, 0);
  const std::size_t w = widest(data);
  require_memory(operation, bytes_for(bytes_for(w, data.size()), kShortBytes),
                 std::to_string(w) + " bit planes of " + std::to_string(data.size()) + " bits");
  return packed_bit_planes(data, w, operation);
}

std::vector<LwePacked> radix_sort_input(std::vector<LwePacked> data, const char* operation) {
  if (data.empty()) fatal(std::string(operation) + ": the list is empty; a sort needs at least 2 elements");
  widen_to_widest(data, operation);
  check_sortable(data.size(), data[0].bit_size, operation);
  return data;
}

std::pair<std::vector<BenesFlat>, std::vector<LwePacked>> radix_sort(std::vector<LwePacked> data, const char* operation) {
  data = radix_sort_input(std::move(data), operation);
  const std::size_t w = data[0].bit_size;
  return sort_passes(std::move(data), w, operation);
}

std::vector<BenesFlat> to_benes(const std::vector<LwePacked>& p) {
  at(p, 0, "to_Benes");
  return sort_passes(p, bit_length(p.size() - 1), "to_Benes").first;
}

std::vector<LwePacked> to_perm(const std::vector<BenesFlat>& nets, bool inverse) {
  // A malformed first network fails here, before any index is encrypted; n = 0 (the empty
  // network) leaves no data, which apply_network refuses.
  unflatten(at(nets, 0, "to_Perm"));
  const std::size_t n = nets[0].n;
  const std::size_t w = n ? bit_length(n - 1) : 0;
  require_memory("to_Perm", bytes_for(n, bytes_for(ceil_div(w, kPackedBits), kShortBytes)),
                 std::to_string(n) + " indices of " + std::to_string(w) + " bits");
  std::vector<LwePacked> data;
  data.reserve(n);
  // The indices are public: fresh encryptions with the secret keys, trivial ones without.
  for (std::size_t i = 0; i < n; ++i) data.push_back(constant_packed(static_cast<std::uint32_t>(i), w));
  return apply_networks(nets, data, inverse);
}

}  // namespace molvar
