// List classes: the mapping protocol and the common methods over a std::vector value whose
// elements are values of class Tag::Element. Indices are uint64; an index at or beyond the
// end is a fatal error, deleting an item raises NotImplementedError, iteration yields every
// element and stops.
//
// Thread safety: registration runs at module initialisation; the methods run with the
// interpreter lock held, and only the mutating ones change the receiver's value.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "arith/elementwise.h"
#include "lib/argument_kinds.h"
#include "lib/class_registration.h"
#include "lib/errors.h"
#include "lib/list_iterator.h"
#include "lib/list_slice.h"
#include "lib/objects.h"
#include "runtime/memory_budget.h"
#include "values/value_memory.h"

namespace molvar::binding {

namespace py = pybind11;

// "<operation>: index out of range: index <i> >= length <n>", the failure of every list
// index past the end.
using molvar::index_out_of_range;

// Element i of a list value (const or not), checked against its length.
template <class ListTag, class Values>
auto& list_element(Values& v, std::uint64_t i, const char* operation) {
  static_assert(std::is_same_v<std::remove_const_t<Values>, typename ListTag::Value>);
  if (i >= v.size()) index_out_of_range(operation, i, v.size());
  return v[i];
}

// A copy of element i, wrapped.
template <class ListTag>
py::object list_getitem(const typename ListTag::Value& v, std::uint64_t i, const char* operation) {
  return wrap<typename ListTag::Element>(list_element<ListTag>(v, i, operation));
}

// Element i := copy of x. The copy is made first, so a failure leaves the list unchanged.
template <class ListTag>
void list_setitem(typename ListTag::Value& v, std::uint64_t i,
                  const typename ListTag::Element::Value& x, const char* operation) {
  typename ListTag::Element::Value copy(x);
  list_element<ListTag>(v, i, operation) = std::move(copy);
}

template <class ListTag>
py::object list_next(PyObject* list, std::size_t index) {
  const auto& v = value_of<ListTag>(list);
  if (index >= v.size()) return py::object();
  return wrap<typename ListTag::Element>(v[index]);
}

// Length, item read and item write under the given method names; index failures name
// "<class>.<get>" and "<class>.<set>".
template <class ListTag>
void add_item_access(Class<ListTag>& cls, const char* len, const char* get, const char* set) {
  using Value = typename ListTag::Value;
  using ElementTag = typename ListTag::Element;
  const std::string get_name = std::string(ListTag::name) + "." + get;
  const std::string set_name = std::string(ListTag::name) + "." + set;
  cls.template method<>(len, {}, [](const Value& v) { return py::int_(v.size()); });
  cls.template method<U64>(get, {"i"}, [get_name](const Value& v, std::uint64_t i) {
    return list_getitem<ListTag>(v, i, get_name.c_str());
  });
  cls.template mutating_method<U64, Ref<ElementTag>>(
      set, {"i", "x"}, [set_name](Value& v, std::uint64_t i, const typename ElementTag::Value& x) {
        list_setitem<ListTag>(v, i, x, set_name.c_str());
      });
}

// The interpreter's protocol: len(x), x[i], x[i] = e, del x[i] (refused) and iteration.
template <class ListTag>
void add_list_protocol(Class<ListTag>& cls) {
  using Value = typename ListTag::Value;
  static const std::string next_name = std::string(ListTag::name) + " iterator";
  add_item_access(cls, "__len__", "__getitem__", "__setitem__");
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
  static const std::string slice_name = std::string(ListTag::name) + ".slice";
  for (const char* name : {"copy", "dup"})
    cls.template method<>(name, {}, [](const Value& v) { return wrap<ListTag>(v); });
  add_item_access(cls, "len", "getitem", "setitem");
  static const std::string concat_name = std::string(ListTag::name) + ".concat";
  auto concat = [](const Value& a, const Value& b) {
    require_memory(concat_name, add_bytes(bytes_of(a), bytes_of(b)),
                   "the concatenation of " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
                       " elements");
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
