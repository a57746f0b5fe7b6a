/*
 * Defines a hidden Python iterator type that walks a list-like object by index, asking a
 * NextElement function for each element. make_list_iterator builds an instance that holds a
 * reference to the list. iterator_next calls next at the stored index inside the call boundary,
 * advances on success and drops the list at the end, and iterator_dealloc releases the list and
 * the heap type.
 */
#include "lib/list_iterator.h"

#include "lib/errors.h"

namespace molvar::binding {

namespace {

struct ListIterator {
  PyObject_HEAD
  PyObject* list;  // null once exhausted
  std::size_t index;
  NextElement next;
  const char* callable;
};

PyObject* iterator_next(PyObject* self) {
  auto* it = reinterpret_cast<ListIterator*>(self);
  // An exhausted iterator stays exhausted and never calls next again.
  if (it->list == nullptr) return nullptr;
  PyObject* r = guarded(it->callable, [&]() { return it->next(it->list, it->index); });
  // A null result with no pending error is the end. A null with an error keeps the list and index
  // unchanged, so the failure propagates to the caller.
  if (r != nullptr)
    ++it->index;
  else if (!PyErr_Occurred())
    Py_CLEAR(it->list);
  return r;
}

void iterator_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Py_CLEAR(reinterpret_cast<ListIterator*>(self)->list);
  type->tp_free(self);
  Py_DECREF(type);
}

PyTypeObject* iterator_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    PyType_Slot slots[] = {
        {Py_tp_iter, reinterpret_cast<void*>(&PyObject_SelfIter)},
        {Py_tp_iternext, reinterpret_cast<void*>(&iterator_next)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&iterator_dealloc)},
        {0, nullptr},
    };
    static PyType_Spec shape{"_molvar_tfhe.ListIterator", sizeof(ListIterator), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&shape));
    if (type == nullptr) throw py::error_already_set();
  }
  return type;
}

}  // namespace

py::object make_list_iterator(py::handle list, NextElement next, const char* callable) {
  PyTypeObject* type = iterator_type();
  PyObject* o = type->tp_alloc(type, 0);
  if (o == nullptr) throw py::error_already_set();
  auto* it = reinterpret_cast<ListIterator*>(o);
  it->list = list.inc_ref().ptr();
  it->index = 0;
  it->next = next;
  it->callable = callable;
  return py::reinterpret_steal<py::object>(o);
}

}  // namespace molvar::binding
