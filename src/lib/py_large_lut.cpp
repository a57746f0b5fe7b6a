// PyLargeLUT: a public lookup table of up to 2048 entries for an encrypted index.
#include "lib/classes.h"

namespace molvar::binding {

void register_PyLargeLUT(py::module_& m) {
  Class<PyLargeLUT>::define<U64List, U64>(m, {"f_table", "v_width"},
                                          [](std::vector<std::uint64_t>, std::uint64_t) -> Unbuilt {
                                            not_available("PyLargeLUT");
                                          });
}

}  // namespace molvar::binding
