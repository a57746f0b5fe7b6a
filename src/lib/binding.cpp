/*
 * Supplies the shared pieces of the Python binding layer: raising Python exceptions from C++, the
 * process-wide FatalError type and its stderr report, argument conversion and binding, method
 * descriptors that reach C++ closures through fixed trampolines, heap type creation, and an
 * iterator over list-like objects. Strings that a type object or method definition points at are
 * kept in function-local deques that are never cleared, so those pointers outlive every
 * registration. Registration and conversion run under the interpreter lock; the static holders
 * have no other guard.
 */
#include "lib/binding.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <iostream>

#include "algorithms/fatal_error.h"

namespace molvar::binding {

// ---------------------------------------------------------------------------------------
// Failures

void raise(PyObject* exception_type, const std::string& message) {
  // The error is set first so that pybind11's error_already_set captures it and hands it back to
  // Python when the exception leaves the binding.
  PyErr_SetString(exception_type, message.c_str());
  throw py::error_already_set();
}

PyObject* fatal_error_type() {
  // Created once and kept for the life of the process; the module only ever lives in one
  // interpreter.
  static PyObject* type = nullptr;
  if (type == nullptr)
    type = PyErr_NewException("binding_runtime.FatalError", PyExc_BaseException, nullptr);
  return type;
}

void set_fatal_error(const char* callable, const std::string& message) {
  PyObject* type = fatal_error_type();
  if (type == nullptr) return;  // the creation failure is the exception that is set
  py::object text = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
      message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) return;
  std::string report = std::string("_molvar_tfhe: fatal error in ") + callable + ": " + message;
  if (report.back() != '\n') report += '\n';
  // stdout is flushed before the report goes to stderr, so the report follows any pending output.
  std::fflush(stdout);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  // The exception's argument is the decoded message alone; the prefix naming the callable goes
  // only to stderr.
  PyErr_SetObject(type, text.ptr());
}

void not_available(const char* what) {
  throw FatalError(std::string(what) + ": not available in this build");
}

void flush_output() {
  // Progress lines written from C++ reach the terminal or pipe at the end of each call, in
  // order with what Python prints afterwards.
  std::cout.flush();
  std::fflush(stdout);
}

void index_out_of_range(const char* operation, std::uint64_t index, std::size_t size) {
  // For example "get: index out of range: index 5 >= length 3".
  throw FatalError(std::string(operation) + ": index out of range: index " +
                   std::to_string(index) + " >= length " + std::to_string(size));
}

const char* type_name(PyObject* o) {
  const char* name = Py_TYPE(o)->tp_name;
  // Only the part after the last dot is kept: "numpy.bool_" becomes "bool_", and a name with no
  // dot is returned whole.
  const char* dot = std::strrchr(name, '.');
  return dot ? dot + 1 : name;
}

// ---------------------------------------------------------------------------------------
// Argument kinds

namespace {

std::string prefix(const Where& w) {
  return std::string(w.callable) + "() argument '" + w.argument + "'";
}

std::string repr(PyObject* o) {
  py::object r = py::reinterpret_steal<py::object>(PyObject_Repr(o));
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
  // PyIndex_Check accepts any object with __index__, bool included, so True converts as 1.
  if (!PyIndex_Check(o)) raise_wrong_type(w, "an integer", o);
  py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(o));
  if (!i) throw py::error_already_set();
  return i;
}

// An integer object converted as uint64; `what` names it in the OverflowError.
std::uint64_t to_u64(PyObject* integer, const std::string& what) {
  unsigned long long v = PyLong_AsUnsignedLongLong(integer);
  // The converter returns all ones with an error set on failure; negatives also raise
  // OverflowError, so they are reported against [0, 2**64) with their repr.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
    PyErr_Clear();
    raise_out_of_range(what, "[0, 2**64)", integer);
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
  if (PyUnicode_Check(o) || !PySequence_Check(o)) raise_wrong_type(w, expected, o);
  Py_ssize_t n = PySequence_Size(o);
  if (n < 0) throw py::error_already_set();
  return n;
}

U32::type U32::convert(PyObject* o, const Where& w) {
  py::object i = as_index(o, w);
  // A negative value is reported against [0, 2**64) by to_u64, while a value above UINT32_MAX is
  // reported against [0, 2**32).
  std::uint64_t v = to_u64(i.ptr(), prefix(w));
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
  // Overflow comes through the flag, not an exception; -1 with an error pending means another
  // failure.
  long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
  if (overflow != 0) raise_out_of_range(prefix(w), "[-2**63, 2**63)", i.ptr());
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

bool I64::accepts(PyObject* o) { return PyIndex_Check(o); }

Bool::type Bool::convert(PyObject* o, const Where& w) {
  if (o == Py_True) return true;
  if (o == Py_False) return false;
  // NumPy booleans are matched by type name, so NumPy need not be imported; an int falls through
  // to the TypeError.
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
  type out;
  // The length the sequence reports is reserved before any item is read.
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t k = 0; k < n; ++k) {
    py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(o, k));
    if (!item) throw py::error_already_set();
    if (!PyIndex_Check(item.ptr())) raise_wrong_item(w, "an integer", k, item.ptr());
    py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
    if (!i) throw py::error_already_set();
    out.push_back(to_u64(i.ptr(), prefix(w) + " item " + std::to_string(k)));
  }
  return out;
}

bool U64List::accepts(PyObject* o) { return !PyUnicode_Check(o) && PySequence_Check(o); }

// ---------------------------------------------------------------------------------------
// Calls

const Signature* keep_signature(std::string callable, std::vector<std::string> params) {
  // Each Signature stays in place as more are added, so pointers handed out earlier stay valid.
  static std::deque<Signature> kept;
  kept.push_back(Signature{std::move(callable), std::move(params)});
  return &kept.back();
}

namespace {

// CPython method descriptors carry a plain C function and no closure, so each registered
// method gets its own trampoline, an instantiation that calls the body stored at its index.
constexpr std::size_t kMaxMethods = 1024;

std::deque<MethodBody>& method_bodies() {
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

// 1024 separate instantiations are built at compile time; the one at index i serves the i-th
// registered method.
constexpr auto kTrampolines = make_trampolines(std::make_index_sequence<kMaxMethods>{});

}  // namespace

void add_method_descriptor(PyTypeObject* type, const char* name, std::string doc, MethodBody body) {
  auto& bodies = method_bodies();
  // Checked before anything is stored, so all types together hold at most 1024 methods.
  if (bodies.size() >= kMaxMethods) throw std::length_error("too many methods for the binding layer");
  static std::deque<std::string> texts;  // names and docstrings live as long as the process
  texts.emplace_back(name);
  const char* kept_name = texts.back().c_str();
  texts.push_back(std::move(doc));
  const char* kept_doc = texts.back().c_str();
  static std::deque<PyMethodDef> defs;
  // The trampoline is picked by the body count before this body is pushed, so trampoline i calls
  // exactly this body. The pointer is cast through void(*)() to PyCFunction, and METH_KEYWORDS
  // makes CPython pass the keyword dict as a third argument.
  defs.push_back(PyMethodDef{kept_name,
                             reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kTrampolines[bodies.size()])),
                             METH_VARARGS | METH_KEYWORDS, kept_doc});
  bodies.push_back(std::move(body));
  // The descriptor keeps a pointer to the PyMethodDef, which is why the defs live in a deque that
  // never moves its elements.
  PyObject* descriptor = PyDescr_NewMethod(type, &defs.back());
  if (descriptor == nullptr) throw py::error_already_set();
  const int rc = PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), kept_name, descriptor);
  // SetAttr holds its own reference, so the local one is dropped whether or not it succeeded.
  Py_DECREF(descriptor);
  if (rc != 0) throw py::error_already_set();
}

std::string text_signature(const std::string& name, const std::vector<std::string>& params,
                           bool method) {
  std::string s = name + "(";
  bool first = true;
  if (method) {
    s += "$self";
    first = false;
  }
  for (const auto& p : params) {
    if (!first) s += ", ";
    s += p;
    first = false;
  }
  return s + ")\n--\n\n";
}

std::vector<PyObject*> bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs) {
  const std::size_t n = sig.params.size();
  const std::string& c = sig.callable;
  std::vector<PyObject*> bound(n, nullptr);
  // A null args counts as no positional arguments.
  const std::size_t given = args ? static_cast<std::size_t>(PyTuple_GET_SIZE(args)) : 0;
  if (given > n)
    raise(PyExc_TypeError, c + "() takes " + std::to_string(n) + " positional argument" +
                               (n == 1 ? "" : "s") + " but " + std::to_string(given) +
                               (given == 1 ? " was" : " were") + " given");
  for (std::size_t i = 0; i < given; ++i) bound[i] = PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i));
  // Keywords are matched only after positional arguments, so a keyword for a position already
  // filled fails as multiple values.
  if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) raise(PyExc_TypeError, c + "() keywords must be strings");
      const char* k = PyUnicode_AsUTF8(key);
      if (k == nullptr) throw py::error_already_set();
      std::size_t j = 0;
      while (j < n && sig.params[j] != k) ++j;
      if (j == n) raise(PyExc_TypeError, c + "() got an unexpected keyword argument '" + k + "'");
      if (bound[j] != nullptr)
        raise(PyExc_TypeError, c + "() got multiple values for argument '" + k + "'");
      bound[j] = value;
    }
  }
  // The reported position counts from 1, so a missing first parameter reads "(pos 1)".
  for (std::size_t j = 0; j < n; ++j)
    if (bound[j] == nullptr)
      raise(PyExc_TypeError, c + "() missing required argument '" + sig.params[j] + "' (pos " +
                                 std::to_string(j + 1) + ")");
  return bound;
}

void publish(py::module_& m, const char* name, py::handle object) {
  // __all__ is created empty on the first publish, so a star import sees the published names.
  if (!py::hasattr(m, "__all__")) m.attr("__all__") = py::list();
  py::list all = m.attr("__all__");
  all.append(py::str(name));
  m.attr(name) = object;
}

// ---------------------------------------------------------------------------------------
// Classes

PyTypeObject* create_type(const char* name, const std::string& doc, Py_ssize_t basicsize,
                          newfunc tp_new, destructor tp_dealloc) {
  // The type object points at its name string, which therefore lives as long as the process.
  static std::deque<std::string> names;
  // Each type name gets the module prefix, as in "_molvar_tfhe.PyLweShort".
  names.push_back(std::string("_molvar_tfhe.") + name);
  PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(tp_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(tp_dealloc)},
      {Py_tp_doc, const_cast<char*>(doc.c_str())},
      {0, nullptr},
  };
  // Only Py_TPFLAGS_DEFAULT is set, so the type cannot be subclassed from Python and has no
  // garbage-collector support; basicsize is the caller's instance layout.
  PyType_Spec shape{names.back().c_str(), static_cast<int>(basicsize), 0, Py_TPFLAGS_DEFAULT,
                    slots};
  PyObject* type = PyType_FromSpec(&shape);
  if (type == nullptr) throw py::error_already_set();
  return reinterpret_cast<PyTypeObject*>(type);
}

// ---------------------------------------------------------------------------------------
// List iteration

namespace {

// Holds a strong reference to the list while iterating; next is given the list and the current
// index, and returns a new reference or null.
struct ListIterator {
  PyObject_HEAD
  PyObject* list;  // null once exhausted
  std::size_t index;
  NextElement next;
  const char* callable;
};

PyObject* iterator_next(PyObject* self) {
  auto* it = reinterpret_cast<ListIterator*>(self);
  if (it->list == nullptr) return nullptr;
  PyObject* r = guarded(it->callable, [&]() { return it->next(it->list, it->index); });
  // A null without an error marks the end, and the list reference is released so later calls stop
  // at once. A null with an error leaves the index and the list as they were, so the next call
  // retries the same element.
  if (r != nullptr)
    ++it->index;
  else if (!PyErr_Occurred())
    Py_CLEAR(it->list);
  return r;
}

void iterator_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // A heap type's instances hold a reference to their type, which is released only after the
  // memory is freed.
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
    // Disallowing instantiation keeps Python code from creating iterators directly; they come only
    // from make_list_iterator.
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
  // tp_alloc returns zeroed memory holding one reference, which the returned object takes over.
  PyObject* o = type->tp_alloc(type, 0);
  if (o == nullptr) throw py::error_already_set();
  auto* it = reinterpret_cast<ListIterator*>(o);
  it->list = list.inc_ref().ptr();
  it->index = 0;
  it->next = next;
  // callable is stored as a raw pointer and passed to guarded on every next call, so its text must
  // stay valid for as long as the iterator lives.
  it->callable = callable;
  return py::reinterpret_steal<py::object>(o);
}

}  // namespace molvar::binding
