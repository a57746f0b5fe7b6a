// Argument binding: matching a call's positional and keyword arguments to a fixed list of
// parameter names, converting them by their kinds in signature order, and the text
// signatures made from the same names.
//
// Thread safety: signatures are kept for the life of the process and are only read after
// registration; binding and conversion touch Python objects and run with the interpreter
// lock held.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/argument_kinds.h"

namespace molvar::binding {

namespace py = pybind11;

// One callable's name and parameters, kept for the life of the module.
struct Signature {
  std::string callable;             // "PyLweShort", "PyLweShort.dec", "getparams"
  std::vector<std::string> params;  // names, in order
};

// Stores a signature for the life of the process (referenced by the callables).
const Signature* keep_signature(std::string callable, std::vector<std::string> params);

// Text signature docstrings: "name(a, b)\n--\n\n" and "name($self, a, b)\n--\n\n".
std::string text_signature(const std::string& name, const std::vector<std::string>& params,
                           bool method);

// Matches positional `args` (a tuple) and keyword `kwargs` (a dict or null) to the
// parameters; missing, surplus, duplicated or unknown arguments raise TypeError. The
// returned references are borrowed from args / kwargs.
std::vector<PyObject*> bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs);

template <std::size_t N>
std::vector<std::string> names_of(const std::array<const char*, N>& names) {
  std::vector<std::string> out;
  for (const char* n : names) out.emplace_back(n ? n : "");
  return out;
}

// Converts the bound arguments by their kinds, strictly in signature order, and calls f
// with `lead...` followed by the converted values. Results: void gives None, anything else
// must convert to a Python object.
template <class... K, class F, class... Lead, std::size_t... I>
py::object convert_and_call(const Signature& sig, const std::vector<PyObject*>& bound, F& f,
                            std::index_sequence<I...>, Lead&&... lead) {
  // Braced initialisation evaluates the conversions left to right.
  std::tuple<typename K::type...> values{
      K::convert(bound[I], Where{sig.callable.c_str(), sig.params[I].c_str()})...};
  using R = decltype(f(std::forward<Lead>(lead)..., std::forward<typename K::type>(std::get<I>(values))...));
  if constexpr (std::is_void_v<R>) {
    f(std::forward<Lead>(lead)..., std::forward<typename K::type>(std::get<I>(values))...);
    return py::none();
  } else {
    return py::object(f(std::forward<Lead>(lead)..., std::forward<typename K::type>(std::get<I>(values))...));
  }
}

}  // namespace molvar::binding
