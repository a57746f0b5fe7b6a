// The byte form of a class's values at the Python boundary: to_bytes(), the class method
// from_bytes(data), and pickling and copying through them (__reduce__, __copy__,
// __deepcopy__). The format and all its checks are the core's (values/value_codec.h);
// here a rejected input becomes ValueError.
//
//   add_byte_form(cls);  // done for every class by the registration (module.cpp)
//
// Thread safety: registration runs once at module initialisation; the methods run with the
// interpreter lock held, like every call.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "benes/benes_bytes.h"
#include "largelut/calibration_bytes.h"
#include "largelut/large_lut_bytes.h"
#include "lib/argument_kinds.h"
#include "lib/class_registration.h"
#include "values/value_codec.h"

namespace molvar::binding {

namespace py = pybind11;

// A contiguous view of a bytes-like argument (bytes, bytearray, memoryview, ...), held for
// the call; TypeError naming the argument for anything else.
class ByteView {
 public:
  ByteView(PyObject* o, const Where& w);
  ~ByteView() { PyBuffer_Release(&view_); }
  ByteView(const ByteView&) = delete;
  ByteView& operator=(const ByteView&) = delete;
  const unsigned char* data() const { return static_cast<const unsigned char*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// Runs f; a ValueBytesError becomes ValueError with its message.
template <class F>
auto rejecting_as_value_error(F&& f) {
  try {
    return f();
  } catch (const ValueBytesError& e) {
    raise(PyExc_ValueError, e.what());
  }
}

py::bytes bytes_of(const std::vector<unsigned char>& b);

// The byte form of a class's value: the value type's own to_bytes and from_bytes, but the
// packed class holds two kinds, packed integers and calibrated pieces.
template <class V>
std::vector<unsigned char> value_to_bytes(const V& x) {
  return to_bytes(x);
}
inline std::vector<unsigned char> value_to_bytes(const LwePacked& x) { return packed_value_to_bytes(x); }
template <class V>
void value_from_bytes(const unsigned char* data, std::size_t size, V& out) {
  from_bytes(data, size, out);
}
inline void value_from_bytes(const unsigned char* data, std::size_t size, LwePacked& out) {
  packed_value_from_bytes(data, size, out);
}

template <class Tag>
void add_byte_form(Class<Tag>& cls) {
  using Value = typename Tag::Value;
  cls.template method<>("to_bytes", {}, [](const Value& x) {
    return rejecting_as_value_error([&] { return bytes_of(value_to_bytes(x)); });
  });
  const Signature* sig = keep_signature(std::string(Tag::name) + ".from_bytes", {"data"});
  add_class_method_descriptor(
      ClassState<Tag>::type, "from_bytes", "from_bytes($cls, data)\n--\n\n",
      [sig](PyObject*, PyObject* args, PyObject* kwargs) -> PyObject* {
        return guarded(sig->callable.c_str(), [&]() -> py::object {
          auto bound = bind_arguments(*sig, args, kwargs);
          const ByteView view(bound[0], Where{sig->callable.c_str(), "data"});
          Value out;
          rejecting_as_value_error([&] { value_from_bytes(view.data(), view.size(), out); });
          return wrap<Tag>(std::move(out));
        });
      });
  // Pickling calls the class's from_bytes with the bytes; the class is found by its module
  // and name, so the receiving process needs only the module and its own keys.
  cls.template method_with_object<>("__reduce__", {}, [](py::handle self, const Value& x) {
    py::object from = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())))
                          .attr("from_bytes");
    py::bytes b = rejecting_as_value_error([&] { return bytes_of(value_to_bytes(x)); });
    return py::make_tuple(from, py::make_tuple(b));
  });
  // Values are never shared between objects, so a shallow copy is a deep one.
  cls.template method<>("__copy__", {}, [](const Value& x) { return wrap<Tag>(x); });
  cls.template method<Any>("__deepcopy__", {"memo"}, [](const Value& x, PyObject*) { return wrap<Tag>(x); });
}

}  // namespace molvar::binding
