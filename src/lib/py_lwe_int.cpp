// PyLweInt: one encrypted integer, two bits per short ciphertext.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "arith/int_arith.h"
#include "arith/int_bits.h"
#include "lib/classes.h"
#include "lib/plain_operand.h"
#include "onehot/lwe_onehot.h"
#include "values/lwe_int.h"

namespace molvar::binding {
namespace {

using IntRef = Ref<PyLweInt>;

py::object wrap_int(LweInt x) { return wrap<PyLweInt>(std::move(x)); }
py::object wrap_bit(LweShort bit) { return wrap<PyLweShort>(std::move(bit)); }

// (carry or borrow, value) as a Python tuple, in that order.
py::object with_carry(std::pair<LweShort, LweInt> r) {
  py::object carry = wrap_bit(std::move(r.first));
  py::object value = wrap_int(std::move(r.second));
  return py::make_tuple(carry, value);
}

py::object add(const LweInt& a, const LweInt& b) { return wrap_int(int_add(a, b)); }
py::object sub(const LweInt& a, const LweInt& b) { return wrap_int(int_sub(a, b)); }
py::object xor_(const LweInt& a, const LweInt& b) { return wrap_int(int_xor(a, b)); }
py::object mod(const LweInt& a, const LweInt& b) { return wrap_int(int_mod(a, b)); }
py::object mul(const LweInt& a, const LweInt& b) { return wrap_int(int_mul(a, b)); }

py::object eq(const LweInt& a, const LweInt& b) { return wrap_bit(lwe_eq_int(a.v, b.v)); }
py::object neq(const LweInt& a, const LweInt& b) { return wrap_bit(lwe_neq_int(a.v, b.v)); }
py::object lt(const LweInt& a, const LweInt& b) { return wrap_bit(lwe_lt_int(a.v, b.v)); }
py::object le(const LweInt& a, const LweInt& b) { return wrap_bit(lwe_le_int(a.v, b.v)); }
py::object gt(const LweInt& a, const LweInt& b) { return wrap_bit(lwe_gt_int(a.v, b.v)); }
py::object ge(const LweInt& a, const LweInt& b) { return wrap_bit(lwe_ge_int(a.v, b.v)); }

py::object left(const LweInt& a, std::uint64_t s) { return wrap_int(lshift(a, s)); }
py::object right(const LweInt& a, std::uint64_t s) { return wrap_int(rshift(a, s)); }

// Operators also take a plain int of up to 64 bits on either side, as a noiseless
// encryption of its digits.
constexpr std::uint64_t kMaxConstant = UINT64_MAX;
using Operand = ValueOrPlainInt<PyLweInt, kMaxConstant>;
using Constant = PlainInt<kMaxConstant>;
using Binary = py::object (*)(const LweInt&, const LweInt&);
using MakeConstant = LweInt (*)(const LweInt& x, std::uint64_t c);

// A constant added to, subtracted from or xor-ed with x: its digits at x's width, the width
// of the result. Digits of the constant above it could not change the result (it wraps
// there), and xor needs equal digit counts.
LweInt at_width_of(const LweInt& x, std::uint64_t c) { return trivial_int(c, x.bit_size); }

// A constant compared with or multiplied by x: the digits its value needs, at least one.
// Comparisons read values whatever the widths, and a product never wraps, so nothing of the
// constant may be cut; leading zero digits would only add lookups.
LweInt whole_constant(const LweInt&, std::uint64_t c) {
  const std::size_t bits = c == 0 ? 0 : 64 - static_cast<std::size_t>(__builtin_clzll(c));
  return trivial_int(c, kDigitBits * std::max<std::size_t>(1, ceil_div(bits, kDigitBits)));
}

// a OP b, b an integer or a constant.
template <Binary Op, MakeConstant Make>
py::object with_operand(const LweInt& a, const Operand::type& b) {
  return b.value != nullptr ? Op(a, *b.value) : Op(a, Make(a, b.constant));
}

// c OP a, for the reflected slots (`3 - x`).
template <Binary Op, MakeConstant Make>
py::object reflected(const LweInt& a, std::uint64_t c) {
  return Op(Make(a, c), a);
}

// Python ints are unbounded; the integer's value is reported in its low 32 bits, like the
// value it was encrypted from.
std::uint64_t low32(const LweInt& x) { return decrypt_int(x) & 0xFFFFFFFFu; }

}  // namespace

void PyLweInt::define(py::module_& m) {
  auto cls = Class<PyLweInt>::define<U32, U64>(
      m, {"v", "bit_size"}, [](std::uint32_t v, std::uint64_t bit_size) { return encrypt_int(v, bit_size); });

  cls.method<>("dec", {}, [](const LweInt& x) { return py::int_(low32(x)); });
  cls.method<>("get_bit_size", {}, [](const LweInt& x) { return py::int_(x.bit_size); });
  cls.method<>("clone", {}, [](const LweInt& x) { return wrap<PyLweInt>(x); });
  for (const char* name : {"geti", "getitem"})
    cls.method<U64>(name, {"ith"}, [](const LweInt& x, std::uint64_t i) { return wrap_bit(int_geti(x, i)); });
  // The step is part of the Python signature only; the bits are always consecutive.
  cls.method<U64, U64, U64>("slice", {"start", "stop", "step"},
                            [](const LweInt& x, std::uint64_t start, std::uint64_t stop, std::uint64_t) {
                              return wrap<PyLweInt>(int_slice(x, start, stop));
                            });
  cls.method<>("to_bit", {}, [](const LweInt& x) { return wrap<PyLweShortArray>(int_to_bits(x)); });
  cls.method<>("to_packed", {}, [](const LweInt& x) { return wrap<PyLwePacked>(int_to_packed(x)); });
  cls.method<>("to_short", {}, [](const LweInt& x) { return wrap<PyLweShort>(int_to_short(x)); });

  cls.method<IntRef>("add", {"other"}, add);
  cls.method<IntRef>("sub", {"other"}, sub);
  cls.method<IntRef>("addc", {"other"}, [](const LweInt& a, const LweInt& b) { return with_carry(int_addc(a, b)); });
  cls.method<IntRef>("subc", {"other"}, [](const LweInt& a, const LweInt& b) { return with_carry(int_subc(a, b)); });
  cls.method<IntRef>("eq", {"other"}, eq);
  cls.method<IntRef>("__neq__", {"other"}, neq);
  cls.method<IntRef>("lt", {"other"}, lt);
  cls.method<IntRef>("gt", {"other"}, gt);
  cls.method<IntRef>("ge", {"other"}, ge);
  cls.method<IntRef>("le", {"other"}, le);
  cls.method<IntRef>("xor", {"other"}, xor_);
  cls.method<IntRef>("_mod", {"other"}, mod);
  cls.method<IntRef>("mul", {"other"}, mul);
  cls.method<U64>("mod_pow2", {"other"},
                  [](const LweInt& a, std::uint64_t k) { return wrap<PyLweInt>(mod_pow2(a, k)); });
  cls.method<U64>("lshift", {"shift"}, left);
  cls.method<U64>("rshift", {"shift"}, right);
  cls.method<>("onehot", {}, [](const LweInt& x) { return wrap_list<PyLweShort>(lwe_onehot(x)); });
  cls.method<Ref<PyLweShort>>("onehot2", {"b"}, [](const LweInt& x, const LweShort& b) {
    return wrap_list<PyLweShort>(lwe_onehot_by(x, b));
  });

  cls.method<>("__str__", {}, [](const LweInt& x) { return py::str("[" + std::to_string(low32(x)) + "]"); });
  cls.method<>("__bool__", {}, [](const LweInt&) -> py::object { refuse_truth_value(PyLweInt::name); });
  cls.binary_operator<Operand>("__add__", with_operand<add, at_width_of>);
  cls.binary_operator<Operand>("__sub__", with_operand<sub, at_width_of>);
  cls.binary_operator<Operand>("__mul__", with_operand<mul, whole_constant>);
  cls.binary_operator<IntRef>("__mod__", mod);
  cls.binary_operator<Operand>("__xor__", with_operand<xor_, at_width_of>);
  cls.binary_operator<Constant>("__radd__", reflected<add, at_width_of>);
  cls.binary_operator<Constant>("__rsub__", reflected<sub, at_width_of>);
  cls.binary_operator<Constant>("__rmul__", reflected<mul, whole_constant>);
  cls.binary_operator<Constant>("__rxor__", reflected<xor_, at_width_of>);
  cls.binary_operator<U64>("__lshift__", left);
  cls.binary_operator<U64>("__rshift__", right);
  // A constant on the left of a comparison (`100 > x`) reaches the reflected operator of x
  // (`x < 100`) through the interpreter.
  cls.binary_operator<Operand>("__lt__", with_operand<lt, whole_constant>);
  cls.binary_operator<Operand>("__le__", with_operand<le, whole_constant>);
  cls.binary_operator<Operand>("__gt__", with_operand<gt, whole_constant>);
  cls.binary_operator<Operand>("__ge__", with_operand<ge, whole_constant>);
  cls.binary_operator<Operand>("__eq__", with_operand<eq, whole_constant>);
  // `!=` is the encrypted inequality, the counterpart of `==`: the truth value of the bit
  // that `==` returns is refused, so the interpreter's default `!=` could not answer.
  cls.binary_operator<Operand>("__ne__", with_operand<neq, whole_constant>);
}

}  // namespace molvar::binding
