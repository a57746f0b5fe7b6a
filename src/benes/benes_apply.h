// Applying Benes networks to lists of packed integers; radix sort and permutations.
#pragma once
#include <cstddef>
#include <utility>
#include <vector>

#include "benes/benes.h"
#include "values/lwe_int.h"

namespace molvar {

// The data permuted by the network (inverse: the inverse permutation). A network on m wires
// takes m / 2 + 1 to m elements (fatal error otherwise): data shorter than m are padded
// with encryptions of 0 (padding_filler) and cut back afterwards. The empty network leaves
// any data as they are. Elements of different widths all come back at the widest one (narrower ones
// zero-extended): where an element lands is secret, so no position can keep its width.
std::vector<LwePacked> apply_network(const std::vector<LwePacked>& data, const Benes& node, bool inverse);
// Every element at the widest bit_size of the list: narrower ones get encryptions of 0
// (zero_ciphertext) as their missing packed ciphertexts. A network moves elements
// obliviously, so the width of a position cannot follow the element that lands there; at
// one width no element loses bits on the way. apply_network and radix_sort widen so.
void widen_to_widest(std::vector<LwePacked>& data, const char* operation);
// Networks applied first to last, or last to first each inverted.
std::vector<LwePacked> apply_networks(const std::vector<BenesFlat>& nets,
                                      const std::vector<LwePacked>& data, bool inverse);
// Bit j of every element, in order (one lookup per element).
std::vector<LweShort> bit_plane(const std::vector<LwePacked>& data, std::size_t j);
// The planes of bits 0 .. w - 1, least significant first, w the widest bit_size of the
// elements; a bit beyond an element's own width is an encryption of 0 (no lookup). An
// empty list is the fatal error of index 0 out of range, naming `operation`.
std::vector<std::vector<LweShort>> bit_planes(const std::vector<LwePacked>& data, const char* operation);
// The list as the passes of radix_sort take it: every element widened to the widest
// bit_size w (as below), w the number of passes. Fatal error naming `operation` for fewer
// than 2 elements (the empty list always; one element when w > 0).
std::vector<LwePacked> radix_sort_input(std::vector<LwePacked> data, const char* operation = "radix_sort");
// Least-significant-bit-first oblivious sort by the widest bit_size w of the elements, a
// narrower element's missing bits counting as 0: (networks, sorted), every sorted element
// of width w. Fewer than 2 elements is a fatal error naming `operation` (the empty list
// always; one element when w > 0, as no network is built from one bit).
std::pair<std::vector<BenesFlat>, std::vector<LwePacked>> radix_sort(std::vector<LwePacked> data,
                                                                     const char* operation = "radix_sort");
// The networks that move element i to position p[i].
std::vector<BenesFlat> to_benes(const std::vector<LwePacked>& p);
// Encryptions of 0 .. n-1 passed through the networks.
std::vector<LwePacked> to_perm(const std::vector<BenesFlat>& nets, bool inverse);

}  // namespace molvar
