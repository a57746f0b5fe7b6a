// PyLwePacked: one packed encrypted integer, four bits per short ciphertext.
#include <cstdint>
#include <string>

#include "arith/int_bits.h"
#include "lib/classes.h"

namespace molvar::binding {

namespace {

// Python sees the low 32 bits of the value.
std::uint64_t low_bits(const LwePacked& x) { return decrypt_packed(x) & 0xffffffffu; }

// Iteration reads bit 0, 1, ... and stops after the last bit instead of failing on the
// index beyond it, as the list classes stop after their last element.
py::object next_bit(PyObject* packed, std::size_t index) {
  const LwePacked& x = value_of<PyLwePacked>(packed);
  if (index >= x.bit_size) return py::object();
  return wrap<PyLweShort>(packed_geti(x, index));
}

}  // namespace

void PyLwePacked::define(py::module_& m) {
  auto cls = Class<PyLwePacked>::define<U32, U64>(
      m, {"v", "bit_size"},
      [](std::uint32_t v, std::uint64_t bit_size) { return encrypt_packed(v, bit_size); });
  cls.method<>("dec", {}, [](const LwePacked& self) { return py::int_(low_bits(self)); });
  cls.method<>("clone", {}, [](const LwePacked& self) { return wrap<PyLwePacked>(self); });
  cls.method<>("get_bit_size", {}, [](const LwePacked& self) { return py::int_(self.bit_size); });
  cls.method<U64>("geti", {"ith"}, [](const LwePacked& self, std::uint64_t ith) {
    return wrap<PyLweShort>(packed_geti(self, ith));
  });
  cls.method<>("to_bit", {},
               [](const LwePacked& self) { return wrap<PyLweShortArray>(packed_to_bits(self)); });
  cls.method<>("to_int", {},
               [](const LwePacked& self) { return wrap<PyLweInt>(packed_to_int(self)); });
  cls.method<>("__str__", {}, [](const LwePacked& self) {
    return py::str("[" + std::to_string(low_bits(self)) + "]");
  });

  // Subscription reads one bit; there is no length and no item assignment.
  cls.method<U64>("__getitem__", {"i"}, [](const LwePacked& self, std::uint64_t i) {
    return wrap<PyLweShort>(packed_geti(self, i));
  });
  cls.method<Any, Any>("__setitem__", {"i", "x"},
                       [](const LwePacked&, PyObject*, PyObject*) -> py::object {
                         raise(PyExc_TypeError,
                               "'PyLwePacked' object does not support item assignment");
                       });
  cls.method<Any>("__delitem__", {"i"}, [](const LwePacked&, PyObject*) -> py::object {
    raise(PyExc_NotImplementedError, "PyLwePacked does not support item deletion");
  });
  cls.method_with_object<>("__iter__", {}, [](py::handle self, const LwePacked&) {
    return make_list_iterator(self, &next_bit, "PyLwePacked iterator");
  });
  cls.method<>("__bool__", {}, [](const LwePacked&) -> py::object { refuse_truth_value(PyLwePacked::name); });
}

}  // namespace molvar::binding
