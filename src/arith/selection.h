// Encrypted selection under a condition bit.
#pragma once
#include <cstddef>
#include <utility>
#include <vector>

#include "values/lwe_int.h"
#include "values/lwe_short.h"

namespace molvar {

// (x, y) for a condition encrypting 0, (y, x) for 1. One encrypted-table lookup.
std::pair<LweShort, LweShort> conditional_swap(const LweShort& c, const LweShort& x, const LweShort& y);
std::pair<LweInt, LweInt> cmux_int(const LweShort& c, const LweInt& x, const LweInt& y);
std::pair<LwePacked, LwePacked> cmux_packed(const LweShort& c, const LwePacked& x, const LwePacked& y);
// Swap v[i] and v[j] under c; indices are checked before anything changes.
void swap_short_elements(const LweShort& c, std::vector<LweShort>& v, std::size_t i, std::size_t j);
void swap_packed_elements(const LweShort& c, std::vector<LwePacked>& v, std::size_t i, std::size_t j);

// Many selections at once. Each result is, word for word, what the single form gives; the
// encrypted tables of all the swaps are built side by side on the pool (pool.h, stoppable)
// and their lookups run as one batch (lookup/lookup_batch.h). Every index and length is
// checked before any lookup; an interrupted call changes nothing it was given.

// One conditional swap of a list: conditional_swap(*c, *x, *y). No pointer may be null.
struct SwapJob {
  const LweShort* c = nullptr;
  const LweShort* x = nullptr;
  const LweShort* y = nullptr;
};
std::vector<std::pair<LweShort, LweShort>> conditional_swap_each(const std::vector<SwapJob>& jobs,
                                                                 const char* operation);
// A column of switches over adjacent pairs: element (2k, 2k+1) of the result is
// conditional_swap(c[k], x[2k], x[2k+1]), for 2k + 1 < x.size(). Fatal error naming
// `operation` when c has fewer than x.size() / 2 switches.
std::vector<LweShort> conditional_swap_pairs(const std::vector<LweShort>& c, const std::vector<LweShort>& x,
                                             const char* operation);
// The same over packed elements, in place: (v[2k], v[2k+1]) = cmux_packed(c[k], v[2k],
// v[2k+1]) for every k < v.size() / 2. Every pair is checked (y as long as x, cmux_packed's
// condition) before any lookup.
void cmux_packed_pairs(const std::vector<LweShort>& c, std::vector<LwePacked>& v, const char* operation);

}  // namespace molvar
