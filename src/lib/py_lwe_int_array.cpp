// PyLweIntArray: an ordered list of encrypted integers.
#include <cstdint>
#include <string>
#include <vector>

#include "arith/int_arith_each.h"
#include "lib/classes.h"
#include "values/lwe_int.h"

namespace molvar::binding {
namespace {

using ArrayRef = Ref<PyLweIntArray>;

// Adds elements at equal positions of a and b into a new array. The label string is passed along
// with the operands.
py::object add(const Ints& a, const Ints& b) { return wrap<PyLweIntArray>(int_add_each(a, b, "PyLweIntArray.add")); }
py::object sub(const Ints& a, const Ints& b) { return wrap<PyLweIntArray>(int_sub_each(a, b, "PyLweIntArray.sub")); }

// An element-wise comparison giving a list of bits.
template <IntCompare Op>
py::object compare(const char* operation, const Ints& a, const Ints& b) {
  // Op is a template parameter, so each comparison becomes its own plain function that can serve
  // as both method and operator slot.
  return wrap<PyLweShortArray>(int_compare_each(Op, a, b, operation));
}

// Each label names the Python entry it serves. The ne label uses __ne__ because no method named ne
// is registered.
py::object eq(const Ints& a, const Ints& b) { return compare<IntCompare::Eq>("PyLweIntArray.eq", a, b); }
py::object ne(const Ints& a, const Ints& b) { return compare<IntCompare::Neq>("PyLweIntArray.__ne__", a, b); }
py::object lt(const Ints& a, const Ints& b) { return compare<IntCompare::Lt>("PyLweIntArray.lt", a, b); }
py::object le(const Ints& a, const Ints& b) { return compare<IntCompare::Le>("PyLweIntArray.le", a, b); }
py::object gt(const Ints& a, const Ints& b) { return compare<IntCompare::Gt>("PyLweIntArray.gt", a, b); }
py::object ge(const Ints& a, const Ints& b) { return compare<IntCompare::Ge>("PyLweIntArray.ge", a, b); }

}  // namespace

void PyLweIntArray::define(py::module_& m) {
  // The constructor keeps the list exactly as given, and no widths are checked here.
  auto cls = Class<PyLweIntArray>::define<ListOf<PyLweInt>>(m, {"a"}, [](Ints a) { return a; });
  add_list_protocol(cls);
  add_list_methods(cls);

  // Methods and operators share the same functions below, so x.add(y) and x + y give the same
  // result.
  cls.method<ArrayRef>("add", {"other"}, add);
  cls.method<ArrayRef>("sub", {"other"}, sub);
  cls.method<ArrayRef>("eq", {"other"}, eq);
  cls.method<ArrayRef>("lt", {"other"}, lt);
  cls.method<ArrayRef>("le", {"other"}, le);
  cls.method<ArrayRef>("gt", {"other"}, gt);
  cls.method<ArrayRef>("ge", {"other"}, ge);

  cls.binary_operator<ArrayRef>("__add__", add);
  cls.binary_operator<ArrayRef>("__sub__", sub);
  // Comparisons return a PyLweShortArray of encrypted bits, one per position, not a Python bool.
  cls.binary_operator<ArrayRef>("__lt__", lt);
  cls.binary_operator<ArrayRef>("__le__", le);
  cls.binary_operator<ArrayRef>("__eq__", eq);
  cls.binary_operator<ArrayRef>("__gt__", gt);
  cls.binary_operator<ArrayRef>("__ge__", ge);
  // `!=` is the element-wise encrypted inequality, the counterpart of `==`.
  cls.binary_operator<ArrayRef>("__ne__", ne);
}

}  // namespace molvar::binding
