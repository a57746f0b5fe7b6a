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

// Python-style slice of a list: negative bounds count once from the end; step 1 copies a
// checked range; any other step walks from start while the index stays below end, each index
// checked as it is reached. A zero step would never leave start, so it is refused.
template <class T>
std::vector<T> slice_list(const std::vector<T>& v, std::int64_t start, std::int64_t end, std::int64_t step,
                          const char* operation) {
  const auto n = static_cast<std::int64_t>(v.size());
  if (start < 0) start += n;
  if (end < 0) end += n;
  std::vector<T> out;
  if (step == 1) {
    const auto ustart = static_cast<std::uint64_t>(start), uend = static_cast<std::uint64_t>(end);
    if (ustart > uend || uend > v.size())
      fatal(std::string(operation) + ": slice range start " + std::to_string(start) + " end " +
            std::to_string(end) + " for length " + std::to_string(v.size()));
    out.assign(v.begin() + start, v.begin() + end);
    return out;
  }
  if (start >= end) return out;
  if (step == 0)
    fatal(std::string(operation) + ": step 0 never advances from start " + std::to_string(start) +
          " to end " + std::to_string(end));
  for (std::int64_t i = start; i < end;) {
    if (i < 0 || i >= n)
      fatal(std::string(operation) + ": index out of range: index " + std::to_string(i) + " for length " +
            std::to_string(v.size()));
    out.push_back(v[static_cast<std::size_t>(i)]);
    // An index that would pass the largest int64 is past end as well.
    if (__builtin_add_overflow(i, step, &i)) break;
  }
  return out;
}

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

py::object concat(const Ints& a, const Ints& b) {
  Ints out;
  out.reserve(a.size() + b.size());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return wrap<PyLweIntArray>(std::move(out));
}

}  // namespace

void register_PyLweIntArray(py::module_& m) {
  auto cls = Class<PyLweIntArray>::define<ListOf<PyLweInt>>(m, {"a"}, [](Ints a) { return a; });
  add_list_protocol(cls);

  for (const char* name : {"copy", "dup"})
    cls.method<>(name, {}, [](const Ints& a) { return wrap<PyLweIntArray>(a); });
  cls.method<>("len", {}, [](const Ints& a) { return py::int_(a.size()); });
  cls.method<U64>("getitem", {"i"}, [](const Ints& a, std::uint64_t i) {
    return list_getitem<PyLweIntArray>(a, i, "PyLweIntArray.getitem");
  });
  cls.mutating_method<U64, Ref<PyLweInt>>("setitem", {"i", "x"}, [](Ints& a, std::uint64_t i, const LweInt& x) {
    list_setitem<PyLweIntArray>(a, i, x, "PyLweIntArray.setitem");
  });
  cls.method<ArrayRef>("concat", {"other"}, concat);
  cls.method<I64, I64, I64>("slice", {"start", "end", "step"},
                            [](const Ints& a, std::int64_t start, std::int64_t end, std::int64_t step) {
                              return wrap<PyLweIntArray>(slice_list(a, start, end, step, "PyLweIntArray.slice"));
                            });
  cls.method<ArrayRef>("add", {"other"}, add);
  cls.method<ArrayRef>("sub", {"other"}, sub);
  cls.method<ArrayRef>("eq", {"other"}, eq);
  cls.method<ArrayRef>("lt", {"other"}, lt);
  cls.method<ArrayRef>("le", {"other"}, le);
  cls.method<ArrayRef>("gt", {"other"}, gt);
  cls.method<ArrayRef>("ge", {"other"}, ge);

  cls.binary_operator<ArrayRef>("__add__", add);
  cls.binary_operator<ArrayRef>("__sub__", sub);
  cls.binary_operator<ArrayRef>("__matmul__", concat);
  cls.binary_operator<ArrayRef>("__lt__", lt);
  cls.binary_operator<ArrayRef>("__le__", le);
  cls.binary_operator<ArrayRef>("__eq__", eq);
  cls.binary_operator<ArrayRef>("__gt__", gt);
  cls.binary_operator<ArrayRef>("__ge__", ge);
  // `!=` is the element-wise encrypted inequality, the counterpart of `==`.
  cls.binary_operator<ArrayRef>("__ne__", ne);
}

}  // namespace molvar::binding
