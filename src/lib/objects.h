// Instances: the CPython object layout of a class, access to the value it owns, and the
// wrapping of C++ values into new Python objects.
//
// Each Python class wraps exactly one owned C++ value (Tag::Value), built before the object
// is allocated, so no instance without a value exists. A class is described by a tag type
// (see classes.h).
//
// Thread safety: the functions here touch Python objects and must be called with the
// interpreter lock held. ClassState<Tag>::type is written once, at module initialisation.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace molvar::binding {

namespace py = pybind11;

template <class Tag>
struct Object {
  PyObject_HEAD
  typename Tag::Value value;
};

// Per-class registration state: the type object, created once at module initialisation.
template <class Tag>
struct ClassState {
  static inline PyTypeObject* type = nullptr;
};

template <class Tag>
bool is_instance(PyObject* o) {
  return ClassState<Tag>::type != nullptr && PyObject_TypeCheck(o, ClassState<Tag>::type);
}

// The value of `o`, which is_instance<Tag> has accepted.
template <class Tag>
typename Tag::Value& value_of(PyObject* o) {
  return reinterpret_cast<Object<Tag>*>(o)->value;
}

// A new Python object of class Tag owning `value`.
template <class Tag>
py::object wrap(typename Tag::Value&& value) {
  PyTypeObject* type = ClassState<Tag>::type;
  PyObject* o = type->tp_alloc(type, 0);
  if (o == nullptr) throw py::error_already_set();
  new (&reinterpret_cast<Object<Tag>*>(o)->value) typename Tag::Value(std::move(value));
  return py::reinterpret_steal<py::object>(o);
}

template <class Tag>
py::object wrap(const typename Tag::Value& value) {
  return wrap<Tag>(typename Tag::Value(value));
}

// A Python list of new objects of class Tag, in order.
template <class Tag>
py::list wrap_list(std::vector<typename Tag::Value>&& values) {
  py::list out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), wrap<Tag>(std::move(values[i])).release().ptr());
  return out;
}

const char* type_name(PyObject* o);  // the type's name without its module, for messages

}  // namespace molvar::binding
