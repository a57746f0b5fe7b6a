// PyLweIntArray: an ordered list of encrypted integers.
#include <cstdint>
#include <string>
#include <vector>

#include "algorithms/fatal_error.h"
#include "algorithms/lwe_int.h"
#include "arith/int_arith.h"
#include "lib/classes.h"

namespace molvar::binding {
namespace {

using Ints = std::vector<LweInt>;
using ArrayRef = Ref<PyLweIntArray>;

// f on self[i] and other[i] for every i of self, in order. A shorter right operand is
// refused before any bootstrapping: the operation would fail at its first missing element
// anyway, and no partial result is ever returned.
template <class F>
auto elementwise(const Ints& a, const Ints& b, const char* operation, F f) {
  if (b.size() < a.size()) index_out_of_range(operation, b.size(), b.size());
  std::vector<decltype(f(a[0], b[0]))> out;
  out.reserve(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out.push_back(f(a[i], b[i]));
  return out;
}

LweInt with_width(Digits digits, std::size_t bit_size) {
  LweInt r;
  r.v = std::move(digits);
  r.bit_size = bit_size;
  return r;
}

py::object add(const Ints& a, const Ints& b) {
  return wrap<PyLweIntArray>(elementwise(a, b, "PyLweIntArray.add", [](const LweInt& x, const LweInt& y) {
    return with_width(lwe_add_int(x.v, y.v).second, x.bit_size);
  }));
}

py::object sub(const Ints& a, const Ints& b) {
  return wrap<PyLweIntArray>(elementwise(a, b, "PyLweIntArray.sub", [](const LweInt& x, const LweInt& y) {
    return with_width(lwe_sub_int(x.v, y.v).second, x.bit_size);
  }));
}

// An element-wise comparison giving a list of bits.
template <LweShort (*Compare)(const Digits&, const Digits&)>
py::object compare(const char* operation, const Ints& a, const Ints& b) {
  return wrap<PyLweShortArray>(
      elementwise(a, b, operation, [](const LweInt& x, const LweInt& y) { return Compare(x.v, y.v); }));
}

py::object eq(const Ints& a, const Ints& b) { return compare<lwe_eq_int>("PyLweIntArray.eq", a, b); }
py::object ne(const Ints& a, const Ints& b) { return compare<lwe_neq_int>("PyLweIntArray.__ne__", a, b); }
py::object lt(const Ints& a, const Ints& b) { return compare<lwe_lt_int>("PyLweIntArray.lt", a, b); }
py::object le(const Ints& a, const Ints& b) { return compare<lwe_le_int>("PyLweIntArray.le", a, b); }
py::object gt(const Ints& a, const Ints& b) { return compare<lwe_gt_int>("PyLweIntArray.gt", a, b); }
py::object ge(const Ints& a, const Ints& b) { return compare<lwe_ge_int>("PyLweIntArray.ge", a, b); }

}  // namespace

void register_PyLweIntArray(py::module_& m) {
  auto cls = Class<PyLweIntArray>::define<ListOf<PyLweInt>>(m, {"a"}, [](Ints a) { return a; });
  add_list_protocol(cls);
  add_list_methods(cls);

  cls.method<ArrayRef>("add", {"other"}, add);
  cls.method<ArrayRef>("sub", {"other"}, sub);
  cls.method<ArrayRef>("eq", {"other"}, eq);
  cls.method<ArrayRef>("lt", {"other"}, lt);
  cls.method<ArrayRef>("le", {"other"}, le);
  cls.method<ArrayRef>("gt", {"other"}, gt);
  cls.method<ArrayRef>("ge", {"other"}, ge);

  cls.binary_operator<ArrayRef>("__add__", add);
  cls.binary_operator<ArrayRef>("__sub__", sub);
  cls.binary_operator<ArrayRef>("__lt__", lt);
  cls.binary_operator<ArrayRef>("__le__", le);
  cls.binary_operator<ArrayRef>("__eq__", eq);
  cls.binary_operator<ArrayRef>("__gt__", gt);
  cls.binary_operator<ArrayRef>("__ge__", ge);
  // `!=` is the element-wise encrypted inequality, the counterpart of `==`.
  cls.binary_operator<ArrayRef>("__ne__", ne);
}

}  // namespace molvar::binding
