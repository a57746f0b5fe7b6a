// Benes networks with encrypted switches, and their flat form.
//
// An inner node on n wires: the first column switch_l acts on pairs (2k, 2k+1); wire 2k
// then goes to wire k of the upper half (left subnetwork) and 2k+1 to wire k of the lower
// half (right subnetwork); after them wire k of the upper half returns to 2k and of the
// lower half to 2k+1; the last column switch_r acts on pairs (2k, 2k+1). A switch bit
// encrypting 1 exchanges its pair.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/fatal_error.h"
#include "runtime/memory_budget.h"
#include "values/lwe_short.h"
#include "values/value_memory.h"

namespace molvar {

// A network node. A tree decoded from a flat form nests as deep as its header says (up to
// a sixth of the header's length), so nothing that walks a tree of unknown origin recurses:
// the destructor releases the subnetworks from a work list, and unflatten and switch_lines
// walk with explicit stacks. The recursive walks (application, construction, flatten) only
// meet trees whose depth is at most log2 of a wire count that exists in memory.
//
// Thread safety: a value type; concurrent reads of one node are safe.
struct Benes {
  enum class Kind { Empty, Leaf, Inner };
  Kind kind = Kind::Empty;
  std::vector<LweShort> switch_l, switch_r;  // inner node
  std::vector<LweShort> switch_c;            // leaf
  std::vector<Benes> children;               // inner node: left, right

  Benes() = default;
  Benes(const Benes&) = default;
  Benes(Benes&&) noexcept = default;
  Benes& operator=(const Benes&) = default;
  Benes& operator=(Benes&&) noexcept = default;
  ~Benes();
};

// Flat form: the switches in pre-order, the shape header, the number of wires.
struct BenesFlat {
  std::vector<LweShort> v;
  std::vector<std::uint64_t> len;
  std::uint64_t n = 0;
};

// The flat form of switches v and header len, whose wire count is twice len[0]: the first
// column of a network switches pairs of wires (a leaf's header is [1], its two wires). An
// empty header is the fatal error of index 0 out of range, naming `operation`.
BenesFlat make_flat(std::vector<LweShort> v, std::vector<std::uint64_t> len, const char* operation);

// Bytes of a flat form in memory (its switches and header), for memory checks.
inline std::uint64_t bytes_of(const BenesFlat& x) {
  return add_bytes(add_bytes(sizeof x, bytes_of(x.v)), bytes_for(x.len.size(), sizeof(std::uint64_t)));
}

BenesFlat flatten(const Benes& node);
// The flat form of an inner node from its two columns and the flat forms of its two
// subnetworks: flatten's rule for one node, without the tree.
BenesFlat join_flat(std::vector<LweShort> switch_l, std::vector<LweShort> switch_r, const BenesFlat& left,
                    const BenesFlat& right);
// The top node of a flat form and the flat forms of its subnetworks, the inverse of
// join_flat: kind, columns (a leaf's switch in switch_l), subnetworks (empty for a leaf or
// the empty network). A form that unflatten refuses fails the same way.
struct FlatNode {
  Benes::Kind kind = Benes::Kind::Empty;
  std::vector<LweShort> switch_l, switch_r;
  BenesFlat left, right;
};
FlatNode split_flat(const BenesFlat& flat);
// Fatal error when a range of the header leaves v or the header.
Benes unflatten(const BenesFlat& flat);

// The network's switches as printed, decrypted, walking the flat form as unflatten does:
// for an inner node "switch_l: " and "switch_r: " lines, then its left and right
// subnetworks; for a form whose header has at most five entries one "switch_c: " line of
// every switch of its v. Each decrypted switch is followed by one space, each line by a
// newline. A form that unflatten refuses fails the same way, before any text is made.
std::string switch_lines(const BenesFlat& flat);

inline bool is_power_of_two(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }
// Smallest power of two >= c (1 for c <= 1); a c above the largest power of two of the
// machine word is a fatal error (the doubling would wrap to 0 and never reach it).
inline std::size_t next_power_of_two(std::size_t c) {
  if (c > (std::size_t{1} << 63)) fatal("next_power_of_two: " + std::to_string(c) + " has none in 64 bits");
  std::size_t n = 1;
  while (n < c) n <<= 1;
  return n;
}

// Switches of a full network on n = 2^m wires (n >= 2): n * m - n / 2.
inline std::uint64_t full_network_switches(std::size_t n) {
  std::uint64_t m = 0;
  while ((std::size_t{1} << m) < n) ++m;
  return n * m - n / 2;  // n is at most next_power_of_two of a vector's size (< 2^58)
}

}  // namespace molvar
