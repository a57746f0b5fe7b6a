// PyBenesArray: a list of Benes networks, the first one applied first.
#include "lib/classes.h"

namespace molvar::binding {

void register_PyBenesArray(py::module_& m) {
  Class<PyBenesArray>::define<Take<PyLwePackedArray>>(
      m, {"x"}, [](std::vector<LwePacked>) -> Unbuilt { not_available("PyBenesArray"); });
}

}  // namespace molvar::binding
