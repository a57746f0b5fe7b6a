// The module initialiser: creates _molvar_tfhe and registers its classes and functions.
//
// The initialiser is written against the CPython API rather than pybind11's module macro
// because that macro makes a module that CPython copies into a second (sub-)interpreter
// without calling the initialiser again, and our type objects and per-thread key contexts
// belong to one interpreter. With m_size 0 CPython calls the initialiser for every import
// from a fresh interpreter, and it refuses every interpreter but the main one.
#include <cstdint>
#include <exception>
#include <string>

#include "lib/byte_form.h"
#include "lib/classes.h"
#include "runtime/thread_limit.h"

#ifndef MOLVAR_VERSION
#error "MOLVAR_VERSION (from the VERSION file) must be defined by the build"
#endif

namespace molvar::binding {
namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_molvar_tfhe",  // m_name
    "",              // m_doc: empty
    0,               // m_size: see above
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyObject* the_module = nullptr;   // strong reference, kept for the life of the process
std::int64_t owner_interpreter = -1;

// A class with its methods and slots, then its byte form (to_bytes, from_bytes, pickling
// and copying), which every class has.
template <class Tag>
void register_class(py::module_& m) {
  Tag::define(m);
  Class<Tag> cls;
  add_byte_form(cls);
}

template <class... Tags>
void register_classes(py::module_& m, ClassList<Tags...>) {
  (register_class<Tags>(m), ...);  // in the order of the list
}

void register_all(py::module_& m) {
  // Our signatures are the docstrings: "name($self, a)\n--\n\n" is what CPython reads as
  // __text_signature__, and pybind11 must not prepend its own.
  py::options options;
  options.disable_function_signatures();

  register_classes(m, ModuleClasses{});
  for (auto register_function : kModuleFunctions) register_function(m);
  register_benes_levels(m);
  // Set directly rather than published: a dunder is not one of the public names in __all__.
  m.attr("__version__") = MOLVAR_VERSION;
}

PyObject* init_module() {
  PyInterpreterState* state = PyInterpreterState_Get();
  const std::int64_t interpreter = PyInterpreterState_GetID(state);
  if (interpreter < 0) return nullptr;
  // Only the main interpreter: pybind11 sets up its shared state through the GIL-state API,
  // which deadlocks inside a sub-interpreter.
  if (state != PyInterpreterState_Main() ||
      (the_module != nullptr && interpreter != owner_interpreter)) {
    PyErr_SetString(PyExc_ImportError,
                    "_molvar_tfhe can only be imported in one interpreter per process "
                    "(the main interpreter)");
    return nullptr;
  }
  if (the_module != nullptr) {
    // A repeated import (after removal from sys.modules) gets the module made first.
    Py_INCREF(the_module);
    return the_module;
  }
  {
    const char* compiled = PYBIND11_TOSTRING(PY_MAJOR_VERSION) "." PYBIND11_TOSTRING(PY_MINOR_VERSION) ".";
    if (std::string(Py_GetVersion()).rfind(compiled, 0) != 0) {
      PyErr_Format(PyExc_ImportError, "_molvar_tfhe was built for Python %s but runs under %s",
                   compiled, Py_GetVersion());
      return nullptr;
    }
  }
  try {
    apply_thread_limit_from_environment();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  }
  PyObject* raw = PyModule_Create(&module_def);
  if (raw == nullptr) return nullptr;
  py::module_ m = py::reinterpret_steal<py::module_>(raw);
  try {
    pybind11::detail::get_internals();
    register_runtime_module();
    register_all(m);
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  }
  the_module = m.inc_ref().ptr();
  owner_interpreter = interpreter;
  return m.release().ptr();
}

}  // namespace
}  // namespace molvar::binding

extern "C" PYBIND11_EXPORT PyObject* PyInit__molvar_tfhe() { return molvar::binding::init_module(); }
