// PyLweShortArray: an ordered list of short ciphertexts.
#include "lib/classes.h"

namespace molvar::binding {

void register_PyLweShortArray(py::module_& m) {
  auto cls = Class<PyLweShortArray>::define<ListOf<PyLweShort>>(
      m, {"a"}, [](std::vector<LweShort> a) { return a; });
  add_list_protocol(cls);
}

}  // namespace molvar::binding
