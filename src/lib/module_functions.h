// Module attributes and module functions: publishing a name in the module (and in its
// __all__, in registration order), and functions whose arguments convert by their kinds.
// A function is a pybind11 cpp_function whose docstring is its text signature; it parses
// its arguments itself, so that every conversion error names the argument.
//
// Thread safety: registration runs once, at module initialisation, with the interpreter
// lock held; a registered function runs its calls through the call boundary.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <string>
#include <utility>

#include "lib/argument_binding.h"
#include "lib/errors.h"

namespace molvar::binding {

namespace py = pybind11;

// Appends `name` to the module's __all__ (created on first use) and sets the attribute.
void publish(py::module_& m, const char* name, py::handle object);

// The callable of a module function `name(params)` whose arguments convert by the kinds K.
template <class... K, class F>
py::cpp_function make_function(py::module_& m, const char* name,
                               const std::array<const char*, sizeof...(K)>& params, F f) {
  const Signature* sig = keep_signature(name, names_of(params));
  std::string doc = text_signature(name, sig->params, false);
  return py::cpp_function(
      [sig, f](py::args args, py::kwargs kwargs) mutable -> py::object {
        return guarded_object(sig->callable.c_str(), [&]() -> py::object {
          auto bound = bind_arguments(*sig, args.ptr(), kwargs.ptr());
          return convert_and_call<K...>(*sig, bound, f, std::index_sequence_for<K...>{});
        });
      },
      py::name(name), py::scope(m), py::sibling(py::none()), doc.c_str());
}

// A module function `name(params)` whose arguments convert by the kinds K, published.
template <class... K, class F>
void function(py::module_& m, const char* name, const std::array<const char*, sizeof...(K)>& params,
              F f) {
  publish(m, name, make_function<K...>(m, name, params, std::move(f)));
}

// The same for an internal function (a name with a leading underscore, for the module's own
// Python package): a module attribute, but not one of the public names of __all__.
template <class... K, class F>
void internal_function(py::module_& m, const char* name,
                       const std::array<const char*, sizeof...(K)>& params, F f) {
  m.attr(name) = make_function<K...>(m, name, params, std::move(f));
}

}  // namespace molvar::binding
