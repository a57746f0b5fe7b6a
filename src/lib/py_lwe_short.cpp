// PyLweShort: one short ciphertext.
#include "lib/classes.h"

namespace molvar::binding {

void register_PyLweShort(py::module_& m) {
  Class<PyLweShort>::define<U32>(m, {"v"}, [](std::uint32_t) -> LweShort {
    not_available("PyLweShort");
  });
}

}  // namespace molvar::binding
