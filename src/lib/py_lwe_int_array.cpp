// PyLweIntArray: an ordered list of encrypted integers.
#include "lib/classes.h"

namespace molvar::binding {

void register_PyLweIntArray(py::module_& m) {
  auto cls = Class<PyLweIntArray>::define<ListOf<PyLweInt>>(
      m, {"a"}, [](std::vector<LweInt> a) { return a; });
  add_list_protocol(cls);
}

}  // namespace molvar::binding
