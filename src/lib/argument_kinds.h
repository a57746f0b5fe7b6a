// Argument kinds. Each kind converts one Python argument into what the operation receives
// (`type`) or raises TypeError / OverflowError naming the argument; `accepts` tells the
// operator slots whether an operand is of the kind at all (otherwise NotImplemented).
//
// Thread safety: conversion reads Python objects and must run with the interpreter lock
// held. The kinds themselves hold no state.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/objects.h"
#include "runtime/memory_budget.h"
#include "values/value_memory.h"

namespace molvar::binding {

namespace py = pybind11;

// Where an argument is converted, for error messages: "PyLweShort() argument 'v' ...".
struct Where {
  const char* callable;  // e.g. "PyLweShort", "PyLweShortArray.__getitem__", "getparams"
  const char* argument;  // the argument's name
};

struct U32 {
  using type = std::uint32_t;
  static type convert(PyObject* o, const Where& w);
  static bool accepts(PyObject* o);
};

struct U64 {
  using type = std::uint64_t;
  static type convert(PyObject* o, const Where& w);
  static bool accepts(PyObject* o);
};

struct I64 {
  using type = std::int64_t;
  static type convert(PyObject* o, const Where& w);
  static bool accepts(PyObject* o);
};

// True or False, or a NumPy boolean scalar; an int is refused.
struct Bool {
  using type = bool;
  static type convert(PyObject* o, const Where& w);
  static bool accepts(PyObject* o);
};

// A sequence other than str of integers, each converted as uint64. The length the sequence
// reports is a claim, checked against memory (fatal error) but never reserved: the list
// grows with the items actually read.
struct U64List {
  using type = std::vector<std::uint64_t>;
  static type convert(PyObject* o, const Where& w);
  static bool accepts(PyObject* o);
};

// Any object, unconverted (borrowed for the call).
struct Any {
  using type = PyObject*;
  static type convert(PyObject* o, const Where&) { return o; }
  static bool accepts(PyObject*) { return true; }
};

[[noreturn]] void raise_wrong_type(const Where& w, const char* expected, PyObject* got);
[[noreturn]] void raise_wrong_item(const Where& w, const char* expected, Py_ssize_t index,
                                   PyObject* got);
// A sequence other than str, else TypeError naming the argument. Returns its length.
Py_ssize_t sequence_length(PyObject* o, const Where& w, const char* expected);
// "<callable>() argument '<argument>'", naming the argument in fatal errors.
std::string argument_name(const Where& w);
// Fatal error unless a list of `count` items of `item_bytes` each could fit in memory: the
// check of a reported length before any item is read.
void require_list_memory(const Where& w, Py_ssize_t count, std::uint64_t item_bytes);

// An instance of class C: a read-only view of its value for the duration of the call.
template <class C>
struct Ref {
  using type = const typename C::Value&;
  static type convert(PyObject* o, const Where& w) {
    if (!is_instance<C>(o)) raise_wrong_type(w, C::name, o);
    return value_of<C>(o);
  }
  static bool accepts(PyObject* o) { return is_instance<C>(o); }
};

// An instance of class C, taken: a deep copy of its value.
template <class C>
struct Take {
  using type = typename C::Value;
  static type convert(PyObject* o, const Where& w) { return Ref<C>::convert(o, w); }
  static bool accepts(PyObject* o) { return is_instance<C>(o); }
};

// A sequence other than str whose items are all instances of C: deep copies, in order.
// The items are read and type-checked first, holding references and adding up the size of
// their values; the copies are made only when all of them fit in memory (fatal error
// otherwise). The reported length is checked but never reserved, as for U64List.
template <class C>
struct ListOf {
  using type = std::vector<typename C::Value>;
  static type convert(PyObject* o, const Where& w) {
    static const std::string expected = std::string("a sequence of ") + C::name;
    Py_ssize_t n = sequence_length(o, w, expected.c_str());
    require_list_memory(w, n, sizeof(typename C::Value));
    std::vector<py::object> items;
    std::uint64_t bytes = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
      py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(o, i));
      if (!item) throw py::error_already_set();
      if (!is_instance<C>(item.ptr())) raise_wrong_item(w, C::name, i, item.ptr());
      bytes = add_bytes(bytes, bytes_of(value_of<C>(item.ptr())));
      items.push_back(std::move(item));
    }
    require_memory(argument_name(w), bytes, "copies of " + std::to_string(items.size()) + " items");
    type out;
    out.reserve(items.size());
    for (const py::object& item : items) out.push_back(value_of<C>(item.ptr()));
    return out;
  }
  static bool accepts(PyObject* o) { return !PyUnicode_Check(o) && PySequence_Check(o); }
};

}  // namespace molvar::binding
