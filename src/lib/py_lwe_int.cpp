// PyLweInt: one encrypted integer, two bits per short ciphertext.
#include "lib/classes.h"

namespace molvar::binding {

void register_PyLweInt(py::module_& m) {
  Class<PyLweInt>::define<U32, U64>(m, {"v", "bit_size"}, [](std::uint32_t, std::uint64_t) -> LweInt {
    not_available("PyLweInt");
  });
}

}  // namespace molvar::binding
