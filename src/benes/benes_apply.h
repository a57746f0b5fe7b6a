// Applying Benes networks to lists of packed integers; radix sort and permutations.
#pragma once
#include <cstddef>
#include <utility>
#include <vector>

#include "benes/benes.h"
#include "values/lwe_int.h"

namespace molvar {

// The data permuted by the network (inverse: the inverse permutation). Data shorter than
// the network's wire count are padded with encryptions of 0 (padding_filler) and cut back
// afterwards.
std::vector<LwePacked> apply_network(const std::vector<LwePacked>& data, const Benes& node, bool inverse);
// Networks applied first to last, or last to first each inverted.
std::vector<LwePacked> apply_networks(const std::vector<BenesFlat>& nets,
                                      const std::vector<LwePacked>& data, bool inverse);
// Bit j of every element, in order (one lookup per element).
std::vector<LweShort> bit_plane(const std::vector<LwePacked>& data, std::size_t j);
// The planes of bits 0 .. bit_size(data[0]) - 1, least significant first. An empty list is
// the fatal error of index 0 out of range, naming `operation`.
std::vector<std::vector<LweShort>> bit_planes(const std::vector<LwePacked>& data, const char* operation);
// The list as the passes of radix_sort take it: the elements in order, their number of
// passes the bit_size of the first. An empty list is the fatal error of index 0 out of range.
std::vector<LwePacked> radix_sort_input(std::vector<LwePacked> data);
// Least-significant-bit-first oblivious sort by the bit_size of data[0]: (networks, sorted).
std::pair<std::vector<BenesFlat>, std::vector<LwePacked>> radix_sort(std::vector<LwePacked> data);
// The networks that move element i to position p[i].
std::vector<BenesFlat> to_benes(const std::vector<LwePacked>& p);
// Encryptions of 0 .. n-1 passed through the networks.
std::vector<LwePacked> to_perm(const std::vector<BenesFlat>& nets, bool inverse);

}  // namespace molvar
