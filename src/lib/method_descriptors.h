// Methods of the classes as genuine CPython method descriptors, so that inspect sees an
// unbound method on the class and a bound one on an instance, with the text signature as
// docstring.
//
// A method descriptor carries a plain C function and no closure, so each registered method
// is called through its own trampoline, a function made at compile time for one index that
// calls the body stored at that index. There are kMaxMethods trampolines for the whole
// module; registering one method more fails with a C++ exception that names the limit, which
// makes the import fail.
//
// Thread safety: methods are added once, at module initialisation, with the interpreter
// lock held; the stored bodies are only read afterwards.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <string>

namespace molvar::binding {

// The number of trampolines, hence of methods and operator slots over all classes.
inline constexpr std::size_t kMaxMethods = 1024;

// A method body: receiver, positional tuple and keyword dict (or null); returns a new
// reference, or null with a Python exception set.
using MethodBody = std::function<PyObject*(PyObject* self, PyObject* args, PyObject* kwargs)>;

// Adds `name` to `type` as a method descriptor whose docstring `doc` is its text signature.
// Throws std::length_error, naming kMaxMethods and the method, when every trampoline is
// taken; nothing is added then.
void add_method_descriptor(PyTypeObject* type, const char* name, std::string doc, MethodBody body);
// The same as a class method: the body receives the type object as `self`.
void add_class_method_descriptor(PyTypeObject* type, const char* name, std::string doc,
                                 MethodBody body);

}  // namespace molvar::binding
