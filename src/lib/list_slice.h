// The slice of the list classes' `slice` method.
//
// Thread safety: a pure function of its arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/fatal_error.h"

namespace molvar::binding {

// Python-style slice of a list: negative bounds count once from the end; step 1 copies a
// checked range; any other step walks from start while the index stays below end, each index
// checked as it is reached. A zero step would never leave start, so it is refused.
template <class T>
std::vector<T> slice_list(const std::vector<T>& v, std::int64_t start, std::int64_t end,
                          std::int64_t step, const char* operation) {
  const auto n = static_cast<std::int64_t>(v.size());
  if (start < 0) start += n;
  if (end < 0) end += n;
  std::vector<T> out;
  if (step == 1) {
    const auto ustart = static_cast<std::uint64_t>(start), uend = static_cast<std::uint64_t>(end);
    if (ustart > uend || uend > v.size())
      fatal(std::string(operation) + ": slice range start " + std::to_string(start) + " end " +
            std::to_string(end) + " for length " + std::to_string(v.size()));
    out.assign(v.begin() + start, v.begin() + end);
    return out;
  }
  if (start >= end) return out;
  if (step == 0)
    fatal(std::string(operation) + ": step 0 never advances from start " + std::to_string(start) +
          " to end " + std::to_string(end));
  for (std::int64_t i = start; i < end;) {
    if (i < 0 || i >= n)
      fatal(std::string(operation) + ": index out of range: index " + std::to_string(i) +
            " for length " + std::to_string(v.size()));
    out.push_back(v[static_cast<std::size_t>(i)]);
    // An index that would pass the largest int64 is past end as well.
    if (__builtin_add_overflow(i, step, &i)) break;
  }
  return out;
}

}  // namespace molvar::binding
