// The binding layer shared by every class and function of the Python module: the call
// boundary that turns C++ failures into the fatal-error exception, argument parsing by
// position and keyword, the argument kinds, text signatures, class registration and the
// wrapping of results into new Python objects.
//
// Each Python class wraps exactly one owned C++ value (Tag::Value). A class is described by
// a tag type (see classes.h) and registered with Class<Tag>::define; methods, operator slots
// and module functions are added with Class<Tag>::method and friends, each given its argument
// kinds as template arguments and its argument names, from which the text signature is made.
//
//   auto cls = Class<PyLweShort>::define<U32>(m, {"v"}, [](std::uint32_t v) { ... });
//   cls.method<Ref<PyLweShort>>("add0", {"other"},
//       [](const LweShort& self, const LweShort& other) { return wrap<PyLweShort>(...); });
//
// The type objects themselves are plain CPython heap types (PyType_FromSpec), not pybind11
// classes: the value is built in tp_new, so no instance without a value can exist, the only
// base is `object`, the classes cannot be subclassed, and tp_doc carries the exact text
// signature. Methods and functions are pybind11 cpp_function objects whose docstring is the
// text signature; they parse their arguments themselves so that every conversion error
// names the argument.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "algorithms/fatal_error.h"

namespace molvar::binding {

namespace py = pybind11;

// ---------------------------------------------------------------------------------------
// Failures

// Sets a Python exception of the given type and unwinds to the call boundary, which hands
// it to the interpreter unchanged.
[[noreturn]] void raise(PyObject* exception_type, const std::string& message);

// The fatal-error exception type, binding_runtime.FatalError (base BaseException), created
// on first use. Borrowed reference; never null unless creation failed (Python error set).
PyObject* fatal_error_type();

// Sets the fatal-error exception with `message` as its single argument and writes a report
// naming the callable to standard error.
void set_fatal_error(const char* callable, const std::string& message);

// For a class or function whose operation this build does not contain yet: fails with the
// fatal error "<what>: not available in this build".
[[noreturn]] void not_available(const char* what);

// Where an argument is converted, for error messages: "PyLweShort() argument 'v' ...".
struct Where {
  const char* callable;  // e.g. "PyLweShort", "PyLweShortArray.__getitem__", "getparams"
  const char* argument;  // the argument's name
};

// Runs one call from Python: every C++ exception becomes the fatal-error exception, Python
// exceptions (argument conversion, NotImplementedError, MemoryError of the interpreter)
// pass through. Returns a new reference, or null with a Python exception set; an empty
// result object means "null without an exception" (an exhausted iterator).
void flush_output();

template <class F>
PyObject* guarded(const char* callable, F&& f) noexcept {
  PyObject* result = nullptr;
  try {
    py::object r = f();
    result = r.release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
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

// ---------------------------------------------------------------------------------------
// Instances: the CPython object layout of a class and access to its value.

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

const char* type_name(PyObject* o);  // the type's name, for messages

// ---------------------------------------------------------------------------------------
// Argument kinds. Each kind converts one Python argument into what the operation receives
// (`type`) or raises TypeError / OverflowError naming the argument; `accepts` tells the
// operator slots whether an operand is of the kind at all (otherwise NotImplemented).

struct U32 {
  using type = std::uint32_t;
  static type convert(PyObject* o, const Where& w);
  static bool accepts(PyObject* o);
};

struct U64 {
  using type = std::uint64_t;
  static type convert(PyObject* o, const Where& w);
  static bool accepts(PyObject* o);
};

struct I64 {
  using type = std::int64_t;
  static type convert(PyObject* o, const Where& w);
  static bool accepts(PyObject* o);
};

// True or False, or a NumPy boolean scalar; an int is refused.
struct Bool {
  using type = bool;
  static type convert(PyObject* o, const Where& w);
  static bool accepts(PyObject* o);
};

// A sequence other than str of integers, each converted as uint64.
struct U64List {
  using type = std::vector<std::uint64_t>;
  static type convert(PyObject* o, const Where& w);
  static bool accepts(PyObject* o);
};

// Any object, unconverted (borrowed for the call).
struct Any {
  using type = PyObject*;
  static type convert(PyObject* o, const Where&) { return o; }
  static bool accepts(PyObject*) { return true; }
};

[[noreturn]] void raise_wrong_type(const Where& w, const char* expected, PyObject* got);
[[noreturn]] void raise_wrong_item(const Where& w, const char* expected, Py_ssize_t index,
                                   PyObject* got);
// A sequence other than str, else TypeError naming the argument. Returns its length.
Py_ssize_t sequence_length(PyObject* o, const Where& w, const char* expected);

// An instance of class C: a read-only view of its value for the duration of the call.
template <class C>
struct Ref {
  using type = const typename C::Value&;
  static type convert(PyObject* o, const Where& w) {
    if (!is_instance<C>(o)) raise_wrong_type(w, C::name, o);
    return value_of<C>(o);
  }
  static bool accepts(PyObject* o) { return is_instance<C>(o); }
};

// An instance of class C, taken: a deep copy of its value.
template <class C>
struct Take {
  using type = typename C::Value;
  static type convert(PyObject* o, const Where& w) { return Ref<C>::convert(o, w); }
  static bool accepts(PyObject* o) { return is_instance<C>(o); }
};

// A sequence other than str whose items are all instances of C: deep copies, in order.
template <class C>
struct ListOf {
  using type = std::vector<typename C::Value>;
  static type convert(PyObject* o, const Where& w) {
    static const std::string expected = std::string("a sequence of ") + C::name;
    Py_ssize_t n = sequence_length(o, w, expected.c_str());
    type out;
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(o, i));
      if (!item) throw py::error_already_set();
      if (!is_instance<C>(item.ptr())) raise_wrong_item(w, C::name, i, item.ptr());
      out.push_back(value_of<C>(item.ptr()));
    }
    return out;
  }
  static bool accepts(PyObject* o) { return !PyUnicode_Check(o) && PySequence_Check(o); }
};

// ---------------------------------------------------------------------------------------
// Calls: parsing by position and keyword against a fixed list of parameter names.

// One callable's name and parameters, kept for the life of the module.
struct Signature {
  std::string callable;             // "PyLweShort", "PyLweShort.dec", "getparams"
  std::vector<std::string> params;  // names, in order
};

// Stores a signature for the life of the process (referenced by the callables).
const Signature* keep_signature(std::string callable, std::vector<std::string> params);

// Text signature docstrings: "name(a, b)\n--\n\n" and "name($self, a, b)\n--\n\n".
std::string text_signature(const std::string& name, const std::vector<std::string>& params,
                           bool method);

// Matches positional `args` (a tuple) and keyword `kwargs` (a dict or null) to the
// parameters; missing, surplus, duplicated or unknown arguments raise TypeError. The
// returned references are borrowed from args / kwargs.
std::vector<PyObject*> bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs);

template <std::size_t N>
std::vector<std::string> names_of(const std::array<const char*, N>& names) {
  std::vector<std::string> out;
  for (const char* n : names) out.emplace_back(n ? n : "");
  return out;
}

// Converts the bound arguments by their kinds, strictly in signature order, and calls f
// with `lead...` followed by the converted values. Results: void gives None, anything else
// must convert to a Python object.
template <class... K, class F, class... Lead, std::size_t... I>
py::object convert_and_call(const Signature& sig, const std::vector<PyObject*>& bound, F& f,
                            std::index_sequence<I...>, Lead&&... lead) {
  // Braced initialisation evaluates the conversions left to right.
  std::tuple<typename K::type...> values{
      K::convert(bound[I], Where{sig.callable.c_str(), sig.params[I].c_str()})...};
  using R = decltype(f(std::forward<Lead>(lead)..., std::forward<typename K::type>(std::get<I>(values))...));
  if constexpr (std::is_void_v<R>) {
    f(std::forward<Lead>(lead)..., std::forward<typename K::type>(std::get<I>(values))...);
    return py::none();
  } else {
    return py::object(f(std::forward<Lead>(lead)..., std::forward<typename K::type>(std::get<I>(values))...));
  }
}

// Appends `name` to the module's __all__ (created on first use) and sets the attribute.
void publish(py::module_& m, const char* name, py::handle object);

// A module function `name(params)` whose arguments convert by the kinds K.
template <class... K, class F>
void function(py::module_& m, const char* name, const std::array<const char*, sizeof...(K)>& params,
              F f) {
  const Signature* sig = keep_signature(name, names_of(params));
  std::string doc = text_signature(name, sig->params, false);
  py::cpp_function fn(
      [sig, f](py::args args, py::kwargs kwargs) mutable -> py::object {
        return guarded_object(sig->callable.c_str(), [&]() -> py::object {
          auto bound = bind_arguments(*sig, args.ptr(), kwargs.ptr());
          return convert_and_call<K...>(*sig, bound, f, std::index_sequence_for<K...>{});
        });
      },
      py::name(name), py::scope(m), py::sibling(py::none()), doc.c_str());
  publish(m, name, fn);
}

// ---------------------------------------------------------------------------------------
// Classes

// A method body: receiver, positional tuple and keyword dict (or null); returns a new
// reference, or null with a Python exception set.
using MethodBody = std::function<PyObject*(PyObject* self, PyObject* args, PyObject* kwargs)>;

// Adds `name` to `type` as a genuine method descriptor whose docstring `doc` is its text
// signature, so that inspect sees an unbound method on the class and a bound one on an
// instance.
void add_method_descriptor(PyTypeObject* type, const char* name, std::string doc, MethodBody body);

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

  // A method changing the receiver in place: f(Value& self, K::type...).
  template <class... K, class F>
  Class& mutating_method(const char* name, const std::array<const char*, sizeof...(K)>& params,
                         F f) {
    return add<K...>(name, params, [f](py::handle, Value& self, auto&&... a) mutable {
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

// ---------------------------------------------------------------------------------------
// List classes: the mapping protocol over a std::vector value whose elements are values of
// class Tag::Element. Indices are uint64; an index at or beyond the end is a fatal error,
// deleting an item raises NotImplementedError, iteration yields every element and stops.

[[noreturn]] void index_out_of_range(const char* operation, std::uint64_t index, std::size_t size);

template <class ListTag>
const typename ListTag::Element::Value& list_element(const typename ListTag::Value& v,
                                                     std::uint64_t i, const char* operation) {
  if (i >= v.size()) index_out_of_range(operation, i, v.size());
  return v[i];
}

template <class ListTag>
typename ListTag::Element::Value& list_element(typename ListTag::Value& v, std::uint64_t i,
                                               const char* operation) {
  if (i >= v.size()) index_out_of_range(operation, i, v.size());
  return v[i];
}

// A copy of element i, wrapped.
template <class ListTag>
py::object list_getitem(const typename ListTag::Value& v, std::uint64_t i, const char* operation) {
  return wrap<typename ListTag::Element>(list_element<ListTag>(v, i, operation));
}

// Element i := copy of x.
template <class ListTag>
void list_setitem(typename ListTag::Value& v, std::uint64_t i,
                  const typename ListTag::Element::Value& x, const char* operation) {
  typename ListTag::Element::Value copy(x);
  list_element<ListTag>(v, i, operation) = std::move(copy);
}

// Python-style slice of a list: negative bounds count once from the end; step 1 copies a
// checked range; any other step walks from start while the index stays below end, each index
// checked as it is reached. A zero step would never leave start, so it is refused.
template <class T>
std::vector<T> slice_list(const std::vector<T>& v, std::int64_t start, std::int64_t end,
                          std::int64_t step, const char* operation) {
  const auto n = static_cast<std::int64_t>(v.size());
  if (start < 0) start += n;
  if (end < 0) end += n;
  std::vector<T> out;
  if (step == 1) {
    const auto ustart = static_cast<std::uint64_t>(start), uend = static_cast<std::uint64_t>(end);
    if (ustart > uend || uend > v.size())
      fatal(std::string(operation) + ": slice range start " + std::to_string(start) +
                    " end " + std::to_string(end) + " for length " + std::to_string(v.size()));
    out.assign(v.begin() + start, v.begin() + end);
    return out;
  }
  if (start >= end) return out;
  if (step == 0)
    fatal(std::string(operation) + ": step 0 never advances from start " +
                  std::to_string(start) + " to end " + std::to_string(end));
  for (std::int64_t i = start; i < end;) {
    if (i < 0 || i >= n)
      fatal(std::string(operation) + ": index out of range: index " + std::to_string(i) +
                    " for length " + std::to_string(v.size()));
    out.push_back(v[static_cast<std::size_t>(i)]);
    // An index that would pass the largest int64 is past end as well.
    if (__builtin_add_overflow(i, step, &i)) break;
  }
  return out;
}

// The iterator over a list object: `next` returns the wrapped element at `index`, or an
// empty object when the index has reached the end.
using NextElement = py::object (*)(PyObject* list, std::size_t index);
py::object make_list_iterator(py::handle list, NextElement next, const char* callable);

template <class ListTag>
py::object list_next(PyObject* list, std::size_t index) {
  const auto& v = value_of<ListTag>(list);
  if (index >= v.size()) return py::object();
  return wrap<typename ListTag::Element>(v[index]);
}

template <class ListTag>
void add_list_protocol(Class<ListTag>& cls) {
  using Value = typename ListTag::Value;
  using ElementTag = typename ListTag::Element;
  static const std::string getitem_name = std::string(ListTag::name) + ".__getitem__";
  static const std::string setitem_name = std::string(ListTag::name) + ".__setitem__";
  static const std::string next_name = std::string(ListTag::name) + " iterator";
  cls.template method<>("__len__", {}, [](const Value& v) { return py::int_(v.size()); });
  cls.template method<U64>("__getitem__", {"i"}, [](const Value& v, std::uint64_t i) {
    return list_getitem<ListTag>(v, i, getitem_name.c_str());
  });
  cls.template mutating_method<U64, Ref<ElementTag>>(
      "__setitem__", {"i", "x"},
      [](Value& v, std::uint64_t i, const typename ElementTag::Value& x) {
        list_setitem<ListTag>(v, i, x, setitem_name.c_str());
      });
  cls.template method<Any>("__delitem__", {"i"}, [](const Value&, PyObject*) -> py::object {
    raise(PyExc_NotImplementedError,
          std::string(ListTag::name) + " does not support item deletion");
  });
  cls.template method_with_object<>("__iter__", {}, [](py::handle self, const Value&) {
    return make_list_iterator(self, &list_next<ListTag>, next_name.c_str());
  });
}

// The methods every list class has: copy and dup (one operation, two names), len, getitem,
// setitem, concat (also the @ operator) and slice.
template <class ListTag>
void add_list_methods(Class<ListTag>& cls) {
  using Value = typename ListTag::Value;
  using ElementTag = typename ListTag::Element;
  static const std::string getitem_name = std::string(ListTag::name) + ".getitem";
  static const std::string setitem_name = std::string(ListTag::name) + ".setitem";
  static const std::string slice_name = std::string(ListTag::name) + ".slice";
  for (const char* name : {"copy", "dup"})
    cls.template method<>(name, {}, [](const Value& v) { return wrap<ListTag>(v); });
  cls.template method<>("len", {}, [](const Value& v) { return py::int_(v.size()); });
  cls.template method<U64>("getitem", {"i"}, [](const Value& v, std::uint64_t i) {
    return list_getitem<ListTag>(v, i, getitem_name.c_str());
  });
  cls.template mutating_method<U64, Ref<ElementTag>>(
      "setitem", {"i", "x"}, [](Value& v, std::uint64_t i, const typename ElementTag::Value& x) {
        list_setitem<ListTag>(v, i, x, setitem_name.c_str());
      });
  auto concat = [](const Value& a, const Value& b) {
    Value out;
    out.reserve(a.size() + b.size());
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return wrap<ListTag>(std::move(out));
  };
  cls.template method<Ref<ListTag>>("concat", {"other"}, concat);
  cls.template binary_operator<Ref<ListTag>>("__matmul__", concat);
  cls.template method<I64, I64, I64>(
      "slice", {"start", "end", "step"},
      [](const Value& v, std::int64_t start, std::int64_t end, std::int64_t step) {
        return wrap<ListTag>(slice_list(v, start, end, step, slice_name.c_str()));
      });
}

}  // namespace molvar::binding
