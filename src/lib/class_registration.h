// Classes: the CPython heap type of a class tag and the registration of its constructor,
// methods and operator slots.
//
// The type objects are plain CPython heap types (PyType_FromSpec): the value is built in
// tp_new before the instance is allocated, so no instance without a value can exist; the
// only base is `object`; the classes cannot be subclassed; and tp_doc carries the exact text
// signature. Methods are method descriptors (method_descriptors.h) that parse their
// arguments themselves, so that every conversion error names the argument.
//
//   auto cls = Class<PyLweShort>::define<U32>(m, {"v"}, [](std::uint32_t v) { ... });
//   cls.method<Ref<PyLweShort>>("add0", {"other"},
//       [](const LweShort& self, const LweShort& other) { return wrap<PyLweShort>(...); });
//
// Thread safety: a class is defined once, at module initialisation, with the interpreter
// lock held; its type object and constructor are only read afterwards.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <functional>
#include <string>
#include <utility>

#include "lib/argument_binding.h"
#include "lib/errors.h"
#include "lib/method_descriptors.h"
#include "lib/module_functions.h"
#include "lib/objects.h"

namespace molvar::binding {

namespace py = pybind11;

// Creates the heap type "_molvar_tfhe.<name>" with the given constructor and tp_doc.
PyTypeObject* create_type(const char* name, const std::string& doc, Py_ssize_t basicsize,
                          newfunc tp_new, destructor tp_dealloc);

// A registered class: adds methods and slots to its type object.
template <class Tag>
class Class {
 public:
  using Value = typename Tag::Value;

  // Creates and publishes the class; `make` builds the value from the constructor's
  // arguments (kinds K, names `params`), before the instance is allocated.
  template <class... K, class F>
  static Class define(py::module_& m, const std::array<const char*, sizeof...(K)>& params, F make) {
    const Signature* sig = keep_signature(Tag::name, names_of(params));
    constructor() = [sig, make](PyObject* args, PyObject* kwargs) mutable -> py::object {
      auto bound = bind_arguments(*sig, args, kwargs);
      auto build = [&make](auto&&... a) -> py::object {
        return wrap<Tag>(Value(make(std::forward<decltype(a)>(a)...)));
      };
      return convert_and_call<K...>(*sig, bound, build, std::index_sequence_for<K...>{});
    };
    PyTypeObject* type = create_type(Tag::name, text_signature(Tag::name, sig->params, false),
                                     sizeof(Object<Tag>), &tp_new, &tp_dealloc);
    ClassState<Tag>::type = type;
    publish(m, Tag::name, reinterpret_cast<PyObject*>(type));
    return Class();
  }

  // A method reading the receiver: f(const Value& self, K::type...).
  template <class... K, class F>
  Class& method(const char* name, const std::array<const char*, sizeof...(K)>& params, F f) {
    return add<K...>(name, params, [f](py::handle, Value& self, auto&&... a) mutable {
      return f(static_cast<const Value&>(self), std::forward<decltype(a)>(a)...);
    });
  }

  // A method changing the receiver in place: f(Value& self, K::type...). Refused while an
  // operation, which may be reading the receiver, waits for a signal handler.
  template <class... K, class F>
  Class& mutating_method(const char* name, const std::array<const char*, sizeof...(K)>& params,
                         F f) {
    std::string callable = std::string(Tag::name) + "." + name;
    return add<K...>(name, params,
                     [f, callable](py::handle, Value& self, auto&&... a) mutable {
                       refuse_change_during_signal_handler(callable.c_str());
                       return f(self, std::forward<decltype(a)>(a)...);
                     });
  }

  // A method that also needs the receiver's Python object: f(py::handle, const Value&, ...).
  template <class... K, class F>
  Class& method_with_object(const char* name, const std::array<const char*, sizeof...(K)>& params,
                            F f) {
    return add<K...>(name, params, [f](py::handle obj, Value& self, auto&&... a) mutable {
      return f(obj, static_cast<const Value&>(self), std::forward<decltype(a)>(a)...);
    });
  }

  // A binary operator slot (e.g. "__add__", "__lt__"): f(const Value& self, K::type other).
  // Returns NotImplemented when either operand is not of the kinds it takes.
  template <class K, class F>
  Class& binary_operator(const char* dunder, F f) {
    const Signature* sig = keep_signature(std::string(Tag::name) + "." + dunder, {"other"});
    add_method_descriptor(
        ClassState<Tag>::type, dunder, text_signature(dunder, sig->params, true),
        [sig, f](PyObject* self, PyObject* args, PyObject* kwargs) mutable -> PyObject* {
          return guarded(sig->callable.c_str(), [&]() -> py::object {
            auto bound = bind_arguments(*sig, args, kwargs);
            if (!is_instance<Tag>(self) || !K::accepts(bound[0]))
              return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            return convert_and_call<K>(*sig, bound, f, std::index_sequence_for<K>{},
                                       static_cast<const Value&>(value_of<Tag>(self)));
          });
        });
    return *this;
  }

 private:
  using Maker = std::function<py::object(PyObject*, PyObject*)>;
  static Maker& constructor() {
    static Maker m;
    return m;
  }

  static PyObject* tp_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return guarded(Tag::name, [&]() -> py::object { return constructor()(args, kwargs); });
  }

  static void tp_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<Object<Tag>*>(self)->value.~Value();
    type->tp_free(self);
    Py_DECREF(type);
  }

  template <class... K, class G>
  Class& add(const char* name, const std::array<const char*, sizeof...(K)>& params, G g) {
    const Signature* sig = keep_signature(std::string(Tag::name) + "." + name, names_of(params));
    add_method_descriptor(
        ClassState<Tag>::type, name, text_signature(name, sig->params, true),
        [sig, g, name](PyObject* self, PyObject* args, PyObject* kwargs) mutable -> PyObject* {
          return guarded(sig->callable.c_str(), [&]() -> py::object {
            if (!is_instance<Tag>(self))
              raise(PyExc_TypeError, std::string("descriptor '") + name + "' for '" + Tag::name +
                                         "' objects doesn't apply to a '" + type_name(self) +
                                         "' object");
            auto bound = bind_arguments(*sig, args, kwargs);
            return convert_and_call<K...>(*sig, bound, g, std::index_sequence_for<K...>{},
                                          py::handle(self), value_of<Tag>(self));
          });
        });
    return *this;
  }
};

}  // namespace molvar::binding
