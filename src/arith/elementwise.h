// Element-wise operations over lists of values: one operation applied to each element, or
// to the elements at the same position of two lists, in order.
//
// No partial result is ever returned: a list too short for the operation is refused before
// the operation runs on any element. There is an interruption point before every element
// (runtime/interruption.h): a list can be long and its operation cheap (a linear one). The functions hold no state and are safe to call from
// any thread that may run `f`.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/fatal_error.h"
#include "runtime/interruption.h"

namespace molvar {

// The fatal error of an index at or beyond the end of a list of `size` elements:
// "<operation>: index out of range: index <index> >= length <size>".
[[noreturn]] inline void index_out_of_range(const char* operation, std::uint64_t index,
                                            std::size_t size) {
  fatal(std::string(operation) + ": index out of range: index " + std::to_string(index) +
        " >= length " + std::to_string(size));
}

// f(a[i], b[i]) for every i of a, in order; surplus elements of b are ignored. A b shorter
// than a is refused at once (index len(b) of b is the first one missing): the operation
// would fail there anyway, after every bootstrapping before it.
template <class T, class U, class F>
auto elementwise(const std::vector<T>& a, const std::vector<U>& b, const char* operation, F f) {
  if (b.size() < a.size()) index_out_of_range(operation, b.size(), b.size());
  std::vector<std::decay_t<std::invoke_result_t<F&, const T&, const U&>>> out;
  out.reserve(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    interruption_point();
    out.push_back(f(a[i], b[i]));
  }
  return out;
}

// f(x) for every x of a, in order.
template <class T, class F>
auto each(const std::vector<T>& a, F f) {
  std::vector<std::decay_t<std::invoke_result_t<F&, const T&>>> out;
  out.reserve(a.size());
  for (const T& x : a) {
    interruption_point();
    out.push_back(f(x));
  }
  return out;
}

}  // namespace molvar
