// Operator operands that may be a plain Python int: `x + 3`, `3 - x`, `100 > x`.
//
// A plain operand is an int (not a bool) from 0 to a class's limit; any other int, negative
// or above the limit, is a ValueError naming the operator and the value. Objects of other
// types are not plain operands, so the operator answers NotImplemented for them as before.
// Only the conversion is here: the slot decides which encryption of the constant its
// operation uses.
//
// Thread safety: conversion reads Python objects and must run with the interpreter lock
// held. The kinds hold no state.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "lib/argument_kinds.h"
#include "lib/objects.h"

namespace molvar::binding {

// An int that is not a bool.
bool is_plain_int(PyObject* o);
// The value of a plain int o in [0, max], else ValueError "<class> <operator>: the int
// operand <value> is out of range; ...", the operator taken from the dunder that
// w.callable names ("PyLweInt.__radd__" gives "PyLweInt +").
std::uint64_t plain_constant(PyObject* o, std::uint64_t max, const Where& w);

// A plain int of at most Max (for the reflected slots, `3 + x`).
template <std::uint64_t Max>
struct PlainInt {
  using type = std::uint64_t;
  static type convert(PyObject* o, const Where& w) { return plain_constant(o, Max, w); }
  static bool accepts(PyObject* o) { return is_plain_int(o); }
};

// An instance of class C (read in place, as Ref<C>) or a plain int of at most Max.
template <class C, std::uint64_t Max>
struct ValueOrPlainInt {
  struct type {
    const typename C::Value* value;  // null for a constant
    std::uint64_t constant;
  };
  static type convert(PyObject* o, const Where& w) {
    if (is_instance<C>(o)) return {&value_of<C>(o), 0};
    return {nullptr, plain_constant(o, Max, w)};
  }
  static bool accepts(PyObject* o) { return is_instance<C>(o) || is_plain_int(o); }
};

}  // namespace molvar::binding
