// PyBenes: one Benes permutation network in flat form.
#include "lib/classes.h"

namespace molvar::binding {

void register_PyBenes(py::module_& m) {
  Class<PyBenes>::define<>(m, {}, []() -> Unbuilt { not_available("PyBenes"); });
}

}  // namespace molvar::binding
