/*
 * Converts Python arguments into fixed-width integers, booleans and integer lists, raising
 * TypeError or OverflowError with messages that start "<callable>() argument '<name>'". Integer
 * kinds go through __index__ via as_index and are then range-checked by the PyLong converters.
 * List conversion checks the reported length against memory first, then reads and converts the
 * items one by one.
 */
#include "lib/argument_kinds.h"

#include <cstdint>
#include <cstring>

#include "lib/errors.h"

namespace molvar::binding {

namespace {

std::string prefix(const Where& w) {
  return std::string(w.callable) + "() argument '" + w.argument + "'";
}

std::string repr(PyObject* o) {
  py::object r = py::reinterpret_steal<py::object>(PyObject_Repr(o));
  // A failing repr is cleared and shown as "?", so the OverflowError about to be raised is not
  // replaced by the repr's own error.
  if (!r) {
    PyErr_Clear();
    return "?";
  }
  const char* s = PyUnicode_AsUTF8(r.ptr());
  if (s == nullptr) {
    PyErr_Clear();
    return "?";
  }
  return s;
}

[[noreturn]] void raise_out_of_range(const std::string& what, const char* range, PyObject* value) {
  raise(PyExc_OverflowError, what + " must be in range " + range + ", got " + repr(value));
}

py::object as_index(PyObject* o, const Where& w) {
  if (!PyIndex_Check(o)) raise_wrong_type(w, "an integer", o);
  // PyNumber_Index accepts anything with __index__, so True converts as 1 and NumPy integers are
  // taken.
  py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(o));
  if (!i) throw py::error_already_set();
  return i;
}

// An integer object converted as uint64; `what` names it and `range` gives the range of its
// kind in the OverflowError.
std::uint64_t to_u64(PyObject* integer, const std::string& what, const char* range = "[0, 2**64)") {
  // On failure the converter returns all ones with an exception set, and a negative value also
  // raises OverflowError. So -1 passed as argument 'v' of f reports "f() argument 'v' must be in
  // range [0, 2**64), got -1", while any other exception propagates.
  unsigned long long v = PyLong_AsUnsignedLongLong(integer);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
    PyErr_Clear();
    raise_out_of_range(what, range, integer);
  }
  return v;
}

bool is_numpy_bool(PyObject* o) {
  const char* name = Py_TYPE(o)->tp_name;
  return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

}  // namespace

void raise_wrong_type(const Where& w, const char* expected, PyObject* got) {
  raise(PyExc_TypeError, prefix(w) + " must be " + expected + ", not " + type_name(got));
}

void raise_wrong_item(const Where& w, const char* expected, Py_ssize_t index, PyObject* got) {
  raise(PyExc_TypeError, prefix(w) + " item " + std::to_string(index) + " must be " + expected +
                             ", not " + type_name(got));
}

Py_ssize_t sequence_length(PyObject* o, const Where& w, const char* expected) {
  // str is a Python sequence but is refused here, so "abc" is not read as three items.
  if (PyUnicode_Check(o) || !PySequence_Check(o)) raise_wrong_type(w, expected, o);
  Py_ssize_t n = PySequence_Size(o);
  if (n < 0) throw py::error_already_set();
  return n;
}

std::string argument_name(const Where& w) { return prefix(w); }

void require_list_memory(const Where& w, Py_ssize_t count, std::uint64_t item_bytes) {
  require_memory(prefix(w), bytes_for(static_cast<std::uint64_t>(count), item_bytes),
                 "a list of " + std::to_string(count) + " items");
}

U32::type U32::convert(PyObject* o, const Where& w) {
  py::object i = as_index(o, w);
  // Passing the 32-bit range to to_u64 gives negative and too-large values the same message.
  std::uint64_t v = to_u64(i.ptr(), prefix(w), "[0, 2**32)");
  if (v > UINT32_MAX) raise_out_of_range(prefix(w), "[0, 2**32)", i.ptr());
  return static_cast<std::uint32_t>(v);
}

bool U32::accepts(PyObject* o) { return PyIndex_Check(o); }

U64::type U64::convert(PyObject* o, const Where& w) {
  py::object i = as_index(o, w);
  return to_u64(i.ptr(), prefix(w));
}

bool U64::accepts(PyObject* o) { return PyIndex_Check(o); }

I64::type I64::convert(PyObject* o, const Where& w) {
  py::object i = as_index(o, w);
  int overflow = 0;
  // Overflow is signalled through the flag rather than an exception, so only a -1 with an error
  // pending means some other failure.
  long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
  if (overflow != 0) raise_out_of_range(prefix(w), "[-2**63, 2**63)", i.ptr());
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

bool I64::accepts(PyObject* o) { return PyIndex_Check(o); }

Bool::type Bool::convert(PyObject* o, const Where& w) {
  if (o == Py_True) return true;
  if (o == Py_False) return false;
  // NumPy's boolean scalar is recognised by either type name without importing NumPy; any other
  // object, including an int, falls through to the TypeError.
  if (is_numpy_bool(o)) {
    int truth = PyObject_IsTrue(o);
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
  }
  raise_wrong_type(w, "bool", o);
}

bool Bool::accepts(PyObject* o) { return PyBool_Check(o) || is_numpy_bool(o); }

U64List::type U64List::convert(PyObject* o, const Where& w) {
  Py_ssize_t n = sequence_length(o, w, "a sequence of integers");
  // The length is checked before any item is read, so a sequence that reports a huge length fails
  // before anything is allocated.
  require_list_memory(w, n, sizeof(std::uint64_t));
  type out;
  for (Py_ssize_t k = 0; k < n; ++k) {
    py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(o, k));
    if (!item) throw py::error_already_set();
    if (!PyIndex_Check(item.ptr())) raise_wrong_item(w, "an integer", k, item.ptr());
    py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
    if (!i) throw py::error_already_set();
    // An out-of-range item is reported as "item k" of the argument, with k counting from 0.
    out.push_back(to_u64(i.ptr(), prefix(w) + " item " + std::to_string(k)));
  }
  return out;
}

bool U64List::accepts(PyObject* o) { return !PyUnicode_Check(o) && PySequence_Check(o); }

}  // namespace molvar::binding
