/*
 * Registers class methods as CPython method descriptors backed by a fixed table of compile-time
 * trampolines. Each call takes the next free index and stores the body there. It then gives
 * CPython a PyMethodDef pointing at the trampoline of that index, so trampoline i calls the i-th
 * body registered. Names, docstrings and definitions live in deques that only grow, so pointers
 * handed to CPython stay valid.
 */
#include "lib/method_descriptors.h"

#include <pybind11/pybind11.h>

#include <array>
#include <deque>
#include <stdexcept>
#include <utility>

namespace molvar::binding {

namespace py = pybind11;

namespace {

std::deque<MethodBody>& method_bodies() {
  // A deque is used because push_back leaves references to existing bodies, and so the targets of
  // earlier trampolines, valid.
  static std::deque<MethodBody> bodies;
  return bodies;
}

template <std::size_t I>
PyObject* method_trampoline(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method_bodies()[I](self, args, kwargs);
}

template <std::size_t... I>
constexpr std::array<PyCFunctionWithKeywords, sizeof...(I)> make_trampolines(std::index_sequence<I...>) {
  return {&method_trampoline<I>...};
}

// Trampoline i calls body i; a body is stored only where a trampoline exists for its index.
constexpr auto kTrampolines = make_trampolines(std::make_index_sequence<kMaxMethods>{});

}  // namespace

namespace {

void add_descriptor(PyTypeObject* type, const char* name, std::string doc, MethodBody body,
                    bool class_method) {
  auto& bodies = method_bodies();
  const std::size_t index = bodies.size();
  // The limit is checked before anything is stored, so a refused method leaves every table
  // unchanged. With kMaxMethods at 1024, the 1025th method fails.
  if (index >= kTrampolines.size())
    throw std::length_error(std::string("binding layer: cannot add method ") + type->tp_name + "." +
                            name + ": all " + std::to_string(kMaxMethods) +
                            " method trampolines are in use (the limit is kMaxMethods)");
  static std::deque<std::string> texts;  // names and docstrings live as long as the process
  texts.emplace_back(name);
  const char* kept_name = texts.back().c_str();
  texts.push_back(std::move(doc));
  const char* kept_doc = texts.back().c_str();
  static std::deque<PyMethodDef> defs;
  defs.push_back(PyMethodDef{kept_name,
                             reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kTrampolines[index])),
                             METH_VARARGS | METH_KEYWORDS, kept_doc});
  bodies.push_back(std::move(body));
  PyObject* descriptor = class_method ? PyDescr_NewClassMethod(type, &defs.back())
                                     : PyDescr_NewMethod(type, &defs.back());
  if (descriptor == nullptr) throw py::error_already_set();
  const int rc = PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), kept_name, descriptor);
  // The type's attribute now holds its own reference to the descriptor.
  Py_DECREF(descriptor);
  if (rc != 0) throw py::error_already_set();
}

}  // namespace

void add_method_descriptor(PyTypeObject* type, const char* name, std::string doc, MethodBody body) {
  add_descriptor(type, name, std::move(doc), std::move(body), false);
}

void add_class_method_descriptor(PyTypeObject* type, const char* name, std::string doc,
                                 MethodBody body) {
  add_descriptor(type, name, std::move(doc), std::move(body), true);
}

}  // namespace molvar::binding
