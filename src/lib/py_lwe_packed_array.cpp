// PyLwePackedArray: an ordered list of packed encrypted integers.
#include "lib/classes.h"

namespace molvar::binding {

void register_PyLwePackedArray(py::module_& m) {
  auto cls = Class<PyLwePackedArray>::define<ListOf<PyLwePacked>>(
      m, {"a"}, [](std::vector<LwePacked> a) { return a; });
  add_list_protocol(cls);
}

}  // namespace molvar::binding
