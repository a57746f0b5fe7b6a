// PyLwePackedArray: an ordered list of packed encrypted integers.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "benes/benes_apply.h"
#include "lib/classes.h"

namespace molvar::binding {

namespace {

using Packed = std::vector<LwePacked>;

// This is the shared body of compose and AppPerm: the receiver's data is permuted by the given
// networks, and the inverse flag is passed on unchanged.
py::object apply(const std::vector<BenesFlat>& nets, const Packed& data, bool inverse) {
  return wrap<PyLwePackedArray>(apply_networks(nets, data, inverse));
}

}  // namespace

void PyLwePackedArray::define(py::module_& m) {
  auto cls = Class<PyLwePackedArray>::define<ListOf<PyLwePacked>>(
      m, {"a"}, [](std::vector<LwePacked> a) { return a; });
  add_list_protocol(cls);
  add_list_methods(cls);

  cls.method<>("to_bit", {}, [](const Packed& self) {
    // Returns a list of PyLweShortArray objects rather than a single array.
    return wrap_list<PyLweShortArray>(bit_planes(self, "PyLwePackedArray.to_bit"));
  });
  cls.method<>("sort", {}, [](const Packed& self) {
    // The receiver is only read, so it stays unsorted. The result is the tuple (networks, sorted
    // list).
    auto [nets, sorted] = radix_sort(self, "PyLwePackedArray.sort");
    return py::make_tuple(wrap<PyBenesArray>(std::move(nets)),
                          wrap<PyLwePackedArray>(std::move(sorted)));
  });
  // to_Benes returns only the networks, without a sorted list.
  cls.method<>("to_Benes", {}, [](const Packed& self) { return wrap<PyBenesArray>(to_benes(self)); });
  cls.method<Ref<PyBenesArray>, Bool>(
      "compose", {"other", "inverse"},
      [](const Packed& self, const std::vector<BenesFlat>& other, bool inverse) {
        // compose and AppPerm make the same call, with the receiver as data and the networks as
        // argument.
        return apply(other, self, inverse);
      });
  cls.method<Ref<PyBenesArray>, Bool>(
      "AppPerm", {"x", "inverse"},
      [](const Packed& self, const std::vector<BenesFlat>& x, bool inverse) {
        return apply(x, self, inverse);
      });
}

}  // namespace molvar::binding
