// PyBenesArray: a list of Benes networks, the first one applied first.
#include <utility>
#include <vector>

#include "benes/benes_apply.h"
#include "lib/classes.h"

namespace molvar::binding {

void PyBenesArray::define(py::module_& m) {
  using Networks = std::vector<BenesFlat>;
  // The networks that sort x; the sorted list itself is not kept.
  auto cls = Class<PyBenesArray>::define<Take<PyLwePackedArray>>(
      m, {"x"}, [](std::vector<LwePacked> x) { return radix_sort(std::move(x), "PyBenesArray").first; });
  cls.method<Ref<PyLwePackedArray>, Bool>(
      "AppPerm", {"x", "inverse"},
      [](const Networks& self, const std::vector<LwePacked>& x, bool inverse) {
        return wrap<PyLwePackedArray>(apply_networks(self, x, inverse));
      });
  cls.method<Bool>("to_Perm", {"inverse"}, [](const Networks& self, bool inverse) {
    return wrap<PyLwePackedArray>(to_perm(self, inverse));
  });
}

}  // namespace molvar::binding
