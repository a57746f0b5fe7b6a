#include "arith/selection.h"

#include "lookup/lookup.h"
#include "runtime/fatal_error.h"

namespace molvar {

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

}  // namespace molvar
