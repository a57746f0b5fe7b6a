// PyLwePacked: one packed encrypted integer, four bits per short ciphertext.
#include "lib/classes.h"

namespace molvar::binding {

void register_PyLwePacked(py::module_& m) {
  Class<PyLwePacked>::define<U32, U64>(m, {"v", "bit_size"},
                                       [](std::uint32_t, std::uint64_t) -> LwePacked {
                                         not_available("PyLwePacked");
                                       });
}

}  // namespace molvar::binding
