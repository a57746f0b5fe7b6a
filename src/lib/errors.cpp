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
