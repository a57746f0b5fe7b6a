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

}  // namespace molvar
