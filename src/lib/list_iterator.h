// The iterator over a list-like object: yields the wrapped element at index 0, 1, ... and
// stops at the first index that has no element.
//
// Thread safety: iterators are Python objects, used with the interpreter lock held.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

namespace molvar::binding {

namespace py = pybind11;

// Returns the wrapped element of `list` at `index`, or an empty object when the index has
// reached the end.
using NextElement = py::object (*)(PyObject* list, std::size_t index);

// A new iterator over `list` (kept alive by the iterator until it is exhausted); each step
// runs through the call boundary, failures named after `callable`, a string that outlives
// the iterator.
py::object make_list_iterator(py::handle list, NextElement next, const char* callable);

}  // namespace molvar::binding
