#include "lib/errors.h"

#include <cstdio>
#include <iostream>

#include "runtime/fatal_error.h"

namespace molvar::binding {

void raise(PyObject* exception_type, const std::string& message) {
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

void register_runtime_module() {
  PyObject* type = fatal_error_type();
  if (type == nullptr) throw py::error_already_set();
  // Made once, like the type, and kept for the life of the process.
  static PyObject* runtime = nullptr;
  if (runtime == nullptr) {
    py::object m = py::reinterpret_steal<py::object>(PyModule_New("binding_runtime"));
    if (!m) throw py::error_already_set();
    if (PyObject_SetAttrString(m.ptr(), "FatalError", type) != 0) throw py::error_already_set();
    m.attr("__all__") = py::make_tuple("FatalError");
    runtime = m.release().ptr();
  }
  PyObject* modules = PyImport_GetModuleDict();
  if (PyDict_GetItemString(modules, "binding_runtime") == nullptr &&
      PyDict_SetItemString(modules, "binding_runtime", runtime) != 0)
    throw py::error_already_set();
}

void refuse_truth_value(const char* class_name) {
  raise(PyExc_TypeError,
        std::string("the truth value of a ") + class_name +
            " is encrypted, so Python cannot test it: decrypt it with dec() (as in "
            "`if (a < b).dec():`), or select between encrypted values without decrypting "
            "with the conditional swap cmux, cmux_int or cmux_packed of a PyLweShort bit");
}

void set_fatal_error(const char* callable, const std::string& message) {
  PyObject* type = fatal_error_type();
  if (type == nullptr) return;  // the creation failure is the exception that is set
  py::object text = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
      message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) return;
  std::string report = std::string("_molvar_tfhe: fatal error in ") + callable + ": " + message;
  if (report.back() != '\n') report += '\n';
  std::fflush(stdout);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  PyErr_SetObject(type, text.ptr());
}

namespace {
// Operations now waiting for a signal handler to return, on any Python thread (a handler
// may let other threads run). Read and written only with the interpreter lock held.
int g_waiting_for_handler = 0;
}  // namespace

bool python_signal_raised() {
  ++g_waiting_for_handler;
  const int status = PyErr_CheckSignals();
  --g_waiting_for_handler;
  return status != 0;
}

void refuse_change_during_signal_handler(const char* callable) {
  if (g_waiting_for_handler > 0)
    raise(PyExc_RuntimeError, std::string(callable) +
                                  ": cannot change a value while an interrupted operation "
                                  "waits for a signal handler");
}

void not_available(const char* what) {
  throw FatalError(std::string(what) + ": not available in this build");
}

void flush_output() {
  // Progress lines are written through both C++ streams and C stdio.
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace molvar::binding
