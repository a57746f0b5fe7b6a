// PyLweShort: one short ciphertext.
#include <cstdint>
#include <string>
#include <utility>

#include "arith/selection.h"
#include "arith/short_ops.h"
#include "lib/classes.h"
#include "lib/plain_operand.h"
#include "values/lwe_int.h"
#include "values/lwe_short.h"

namespace molvar::binding {
namespace {

using ShortRef = Ref<PyLweShort>;
using Op = LweShort (*)(const LweShort&, const LweShort&);
using PairOp = std::pair<LweShort, LweShort> (*)(const LweShort&, const LweShort&);

py::object wrap_short(LweShort x) { return wrap<PyLweShort>(std::move(x)); }

// A pair of results as a Python tuple, in the pair's order.
template <class Tag>
py::object wrap_pair(std::pair<typename Tag::Value, typename Tag::Value>&& r) {
  py::object first = wrap<Tag>(std::move(r.first));
  py::object second = wrap<Tag>(std::move(r.second));
  return py::make_tuple(first, second);
}

// One operation of two short ciphertexts, usable as method and as operator slot.
template <Op F>
py::object binary(const LweShort& a, const LweShort& b) {
  return wrap_short(F(a, b));
}

template <PairOp F>
py::object binary_pair(const LweShort& a, const LweShort& b) {
  return wrap_pair<PyLweShort>(F(a, b));
}

// Operators also take a plain int of the short value space, 0 to 15, on either side, as a
// noiseless encryption of it; the operation reads it as it reads an encrypted operand.
constexpr std::uint64_t kMaxConstant = 15;
using Operand = ValueOrPlainInt<PyLweShort, kMaxConstant>;
using Constant = PlainInt<kMaxConstant>;

template <Op F>
py::object with_operand(const LweShort& a, const Operand::type& b) {
  return wrap_short(b.value != nullptr ? F(a, *b.value) : F(a, trivial_short(b.constant)));
}

// c OP a, for the reflected slots (`3 - x`) and for `==` and `!=`, which take constants only.
template <Op F>
py::object with_constant(const LweShort& a, std::uint64_t c) {
  return wrap_short(F(a, trivial_short(c)));
}

template <Op F>
py::object reflected(const LweShort& a, std::uint64_t c) {
  return wrap_short(F(trivial_short(c), a));
}

}  // namespace

void PyLweShort::define(py::module_& m) {
  auto cls = Class<PyLweShort>::define<U32>(m, {"v"}, [](std::uint32_t v) { return encrypt_short(v); });

  cls.method<>("dec", {}, [](const LweShort& x) { return py::int_(decrypt_short(x)); });
  cls.method<>("clone", {}, [](const LweShort& x) { return wrap<PyLweShort>(x); });
  cls.method<ShortRef>("add0", {"other"}, binary<add0>);
  cls.method<ShortRef>("add", {"other"}, binary<short_add>);
  cls.method<ShortRef>("addc", {"other"}, binary_pair<short_addc>);
  cls.method<ShortRef>("sub", {"other"}, binary<short_sub>);
  cls.method<ShortRef>("subc", {"other"}, binary_pair<short_subc>);
  cls.method<ShortRef>("lt", {"other"}, binary<short_lt>);
  cls.method<ShortRef>("gt", {"other"}, binary<short_gt>);
  cls.method<ShortRef>("ge", {"other"}, binary<short_ge>);
  cls.method<ShortRef>("le", {"other"}, binary<short_le>);
  cls.method<ShortRef>("mul", {"other"}, binary<short_mul>);
  cls.method<ShortRef>("mulc", {"other"}, binary_pair<short_mulc>);
  cls.method<>("_not", {}, [](const LweShort& x) { return wrap_short(not_short(x)); });
  cls.method<ShortRef>("xor", {"other"}, binary<short_xor>);
  cls.method<ShortRef>("_and", {"other"}, binary<short_and>);
  cls.method<ShortRef>("or", {"other"}, binary<short_or>);

  // The receiver is the condition: (x, y) when it encrypts 0, (y, x) when it encrypts 1.
  cls.method<ShortRef, ShortRef>("cmux", {"x", "y"},
                                 [](const LweShort& c, const LweShort& x, const LweShort& y) {
                                   return wrap_pair<PyLweShort>(conditional_swap(c, x, y));
                                 });
  cls.method<Ref<PyLweInt>, Ref<PyLweInt>>("cmux_int", {"x", "y"},
                                           [](const LweShort& c, const LweInt& x, const LweInt& y) {
                                             return wrap_pair<PyLweInt>(cmux_int(c, x, y));
                                           });
  cls.method<Ref<PyLwePacked>, Ref<PyLwePacked>>(
      "cmux_packed", {"x", "y"}, [](const LweShort& c, const LwePacked& x, const LwePacked& y) {
        return wrap_pair<PyLwePacked>(cmux_packed(c, x, y));
      });
  cls.method<U64>("to_int", {"bitsize"}, [](const LweShort& x, std::uint64_t bitsize) {
    return wrap<PyLweInt>(short_to_int(x, bitsize));
  });

  cls.method<>("__str__", {}, [](const LweShort& x) {
    return py::str("[" + std::to_string(decrypt_short(x)) + "]");
  });
  cls.method<>("__invert__", {}, [](const LweShort& x) { return wrap_short(not_short(x)); });
  cls.method<>("__bool__", {}, [](const LweShort&) -> py::object { refuse_truth_value(PyLweShort::name); });
  cls.binary_operator<Operand>("__add__", with_operand<short_add>);
  cls.binary_operator<Operand>("__sub__", with_operand<short_sub>);
  cls.binary_operator<Operand>("__mul__", with_operand<short_mul>);
  cls.binary_operator<ShortRef>("__mod__", binary<short_mod>);
  cls.binary_operator<Operand>("__and__", with_operand<short_and>);
  cls.binary_operator<Operand>("__or__", with_operand<short_or>);
  cls.binary_operator<Operand>("__xor__", with_operand<short_xor>);
  cls.binary_operator<Constant>("__radd__", reflected<short_add>);
  cls.binary_operator<Constant>("__rsub__", reflected<short_sub>);
  cls.binary_operator<Constant>("__rmul__", reflected<short_mul>);
  cls.binary_operator<Constant>("__rand__", reflected<short_and>);
  cls.binary_operator<Constant>("__ror__", reflected<short_or>);
  cls.binary_operator<Constant>("__rxor__", reflected<short_xor>);
  // A constant on the left of a comparison (`3 > x`) reaches the reflected operator of x.
  cls.binary_operator<Operand>("__lt__", with_operand<short_lt>);
  cls.binary_operator<Operand>("__le__", with_operand<short_le>);
  cls.binary_operator<Operand>("__gt__", with_operand<short_gt>);
  cls.binary_operator<Operand>("__ge__", with_operand<short_ge>);
  // `==` and `!=` with a constant are encrypted bits. Between two short values they stay
  // the interpreter's identity comparison.
  cls.binary_operator<Constant>("__eq__", with_constant<short_eq>);
  cls.binary_operator<Constant>("__ne__", with_constant<short_neq>);
}

}  // namespace molvar::binding
