// PyLweShortArray: an ordered list of short ciphertexts.
#include <cstdint>
#include <string>
#include <vector>

#include "arith/elementwise.h"
#include "arith/short_ops.h"
#include "arith/short_ops_each.h"
#include "lib/classes.h"
#include "runtime/fatal_error.h"
#include "runtime/interruption.h"
#include "runtime/memory_budget.h"
#include "values/lwe_int.h"
#include "values/lwe_short.h"
#include "values/value_memory.h"

namespace molvar::binding {
namespace {

using Shorts = std::vector<LweShort>;
using ArrayRef = Ref<PyLweShortArray>;

// A method or slot applying F element by element, all elements' lookups in one batch; `op`
// names it in failures.
template <ShortOp F>
auto elementwise_method(const char* op) {
  // Returns a lambda over the two element lists that wraps short_op_each's result in a new array;
  // F is fixed at compile time, so each registration below carries its own operation and its own
  // failure prefix.
  return [op](const Shorts& a, const Shorts& b) { return wrap<PyLweShortArray>(short_op_each(F, a, b, op)); };
}

// Backs both mul and __mul__: the elements of a concatenated `times` times, in order, so [x, y] *
// 3 is x, y, x, y, x, y.
py::object repeat(const Shorts& a, std::uint64_t times) {
  // Nothing to repeat makes nothing, whatever the count: no loop over it.
  if (a.empty() || times == 0) return wrap<PyLweShortArray>(Shorts());
  // Tests the product against max_size by division before it is ever computed, so a.size() * times
  // cannot wrap in reserve; times is non-zero here, so the division is defined.
  if (a.size() > Shorts().max_size() / times)
    fatal("PyLweShortArray.mul: " + std::to_string(a.size()) + " elements repeated " +
          std::to_string(times) + " times is too long");
  // The budget check comes before reserve, so the full size is examined before any allocation is
  // made.
  require_memory("PyLweShortArray.mul", bytes_for(bytes_of(a), times),
                 std::to_string(a.size()) + " elements repeated " + std::to_string(times) + " times");
  Shorts out;
  // One reservation for the whole result: for 3 elements and times 4, 12 slots, so the inserts
  // below never reallocate.
  out.reserve(a.size() * times);
  for (std::uint64_t t = 0; t < times; ++t) {
    interruption_point();  // up to all the memory there is to copy
    out.insert(out.end(), a.begin(), a.end());
  }
  return wrap<PyLweShortArray>(std::move(out));
}

// Shared by not and __invert__: not_short applied to every element, giving a new array of the same
// length.
py::object not_all(const Shorts& a) { return wrap<PyLweShortArray>(each(a, not_short)); }

// Shows the decrypted values rather than ciphertexts: elements decrypting to 1, 0 and 1 give "[1,
// 0, 1]"; an empty array gives "[]".
std::string text(const Shorts& a) {
  std::string s = "[";
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A separator goes before every element except the first.
    if (i) s += ", ";
    s += std::to_string(decrypt_short(a[i]));
  }
  return s + "]";
}

}  // namespace

void PyLweShortArray::define(py::module_& m) {
  // Takes one argument, a, a list of PyLweShort, and stores the elements as given.
  auto cls = Class<PyLweShortArray>::define<ListOf<PyLweShort>>(m, {"a"}, [](Shorts a) { return a; });
  add_list_protocol(cls);
  add_list_methods(cls);

  cls.method<U64>("mul", {"other"}, repeat);
  cls.method<ArrayRef>("add", {"other"}, elementwise_method<ShortOp::Add>("PyLweShortArray.add"));
  cls.method<ArrayRef>("sub", {"other"}, elementwise_method<ShortOp::Sub>("PyLweShortArray.sub"));
  cls.method<ArrayRef>("eq", {"other"}, elementwise_method<ShortOp::Eq>("PyLweShortArray.eq"));
  cls.method<ArrayRef>("lt", {"other"}, elementwise_method<ShortOp::Lt>("PyLweShortArray.lt"));
  cls.method<ArrayRef>("le", {"other"}, elementwise_method<ShortOp::Le>("PyLweShortArray.le"));
  cls.method<ArrayRef>("gt", {"other"}, elementwise_method<ShortOp::Gt>("PyLweShortArray.gt"));
  cls.method<ArrayRef>("ge", {"other"}, elementwise_method<ShortOp::Ge>("PyLweShortArray.ge"));
  cls.method<ArrayRef>("and", {"other"}, elementwise_method<ShortOp::And>("PyLweShortArray.and"));
  cls.method<ArrayRef>("or", {"other"}, elementwise_method<ShortOp::Or>("PyLweShortArray.or"));
  cls.method<ArrayRef>("xor", {"other"}, elementwise_method<ShortOp::Xor>("PyLweShortArray.xor"));
  cls.method<>("not", {}, not_all);
  cls.method<>("get0", {}, [](const Shorts& a) {
    return wrap<PyLweShortArray>(short_low_bit_each(a, "PyLweShortArray.get0"));
  });
  // Element 0 is the least significant bit.
  cls.method<>("to_int", {}, [](const Shorts& a) { return wrap<PyLweInt>(bits_to_int(a)); });

  cls.method<>("__str__", {}, [](const Shorts& a) { return py::str(text(a)); });
  cls.method<>("__invert__", {}, not_all);
  // The operators reuse the element-wise lambdas of the named methods, but each carries its own
  // name, so a failure message names the form that was called.
  cls.binary_operator<ArrayRef>("__add__", elementwise_method<ShortOp::Add>("PyLweShortArray.__add__"));
  cls.binary_operator<ArrayRef>("__sub__", elementwise_method<ShortOp::Sub>("PyLweShortArray.__sub__"));
  cls.binary_operator<U64>("__mul__", repeat);
  cls.binary_operator<ArrayRef>("__and__", elementwise_method<ShortOp::And>("PyLweShortArray.__and__"));
  cls.binary_operator<ArrayRef>("__or__", elementwise_method<ShortOp::Or>("PyLweShortArray.__or__"));
  cls.binary_operator<ArrayRef>("__xor__", elementwise_method<ShortOp::Xor>("PyLweShortArray.__xor__"));
  cls.binary_operator<ArrayRef>("__lt__", elementwise_method<ShortOp::Lt>("PyLweShortArray.__lt__"));
  cls.binary_operator<ArrayRef>("__le__", elementwise_method<ShortOp::Le>("PyLweShortArray.__le__"));
  cls.binary_operator<ArrayRef>("__eq__", elementwise_method<ShortOp::Eq>("PyLweShortArray.__eq__"));
  // != is the element-wise encrypted inequality, the counterpart of ==, rather than the
  // negated truth of the (always non-empty, hence truthy) list that == returns.
  cls.binary_operator<ArrayRef>("__ne__", elementwise_method<ShortOp::Neq>("PyLweShortArray.__ne__"));
  cls.binary_operator<ArrayRef>("__gt__", elementwise_method<ShortOp::Gt>("PyLweShortArray.__gt__"));
  cls.binary_operator<ArrayRef>("__ge__", elementwise_method<ShortOp::Ge>("PyLweShortArray.__ge__"));
}

}  // namespace molvar::binding
