// Failures at the Python boundary: raising Python exceptions, the fatal-error exception
// type and its report, and the call boundary every call from Python enters, which turns
// each C++ failure into one of them.
//
// The boundary also makes the call interruptible: between its lookups an operation runs
// the interpreter's pending signal handlers, and stops when one raises (KeyboardInterrupt
// for Ctrl-C), leaving that exception as the call's result. A handler that calls the module
// again gets working calls, except that changing a value in place is refused with
// RuntimeError while an operation waits for it: the waiting operation may be reading it.
//
// Thread safety: every function here touches the interpreter and must be called with the
// interpreter lock held, from the thread that holds it.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <string>
#include <utility>

#include "runtime/interruption.h"

namespace molvar::binding {

namespace py = pybind11;

// Sets a Python exception of the given type and unwinds to the call boundary, which hands
// it to the interpreter unchanged.
[[noreturn]] void raise(PyObject* exception_type, const std::string& message);

// The fatal-error exception type, binding_runtime.FatalError (base BaseException), created
// on first use. Borrowed reference; never null unless creation failed (Python error set).
PyObject* fatal_error_type();

// Creates the fatal-error type and a module binding_runtime holding it as FatalError, and
// registers that module in sys.modules (unless a module of that name is there already), so
// that `from binding_runtime import FatalError` works and pickle finds the type by its
// dotted name: a fatal error raised in a worker process reaches the parent whole. Called at
// every initialisation of _molvar_tfhe; throws py::error_already_set on failure.
void register_runtime_module();

// bool() of an encrypted value: its truth is encrypted, so it is refused with a TypeError
// that names the class and points to dec() and to the encrypted selections.
[[noreturn]] void refuse_truth_value(const char* class_name);

// Sets the fatal-error exception with `message` as its single argument and writes a report
// naming the callable to standard error.
void set_fatal_error(const char* callable, const std::string& message);

// For a class or function whose operation this build does not contain yet: fails with the
// fatal error "<what>: not available in this build".
[[noreturn]] void not_available(const char* what);

// The interruption hook of every call: runs the pending signal handlers; true when one
// raised, with its exception set.
bool python_signal_raised();

// Raises RuntimeError naming `callable` while an operation waits for a signal handler.
// Every method that changes a value in place calls it first.
void refuse_change_during_signal_handler(const char* callable);

// Flushes what C++ code wrote to standard output, so that it reaches the terminal or pipe
// in order with what Python prints after the call.
void flush_output();

// Runs one call from Python: every C++ exception becomes the fatal-error exception, Python
// exceptions (argument conversion, NotImplementedError, MemoryError of the interpreter,
// what a signal handler raised during the operation) pass through. Returns a new reference, or null with a Python exception set; an empty
// result object means "null without an exception" (an exhausted iterator).
template <class F>
PyObject* guarded(const char* callable, F&& f) noexcept {
  PyObject* result = nullptr;
  InterruptibleScope interruptible(&python_signal_raised);
  try {
    py::object r = f();
    result = r.release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const Interrupted&) {
    // The handler's exception is set; without one, a stop was requested by nobody we know.
    if (!PyErr_Occurred()) set_fatal_error(callable, "operation interrupted");
  } catch (const std::exception& e) {
    set_fatal_error(callable, e.what());
  } catch (...) {
    set_fatal_error(callable, "unknown C++ exception");
  }
  flush_output();
  return result;
}

// The same boundary inside a pybind11 function: failures leave as error_already_set.
template <class F>
py::object guarded_object(const char* callable, F&& f) {
  PyObject* r = guarded(callable, std::forward<F>(f));
  if (r == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::object();
  }
  return py::reinterpret_steal<py::object>(r);
}

}  // namespace molvar::binding
