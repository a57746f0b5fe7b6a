// The module functions: the Benes network functions and getparams.
#include "algorithms/key_context.h"
#include "lib/classes.h"

namespace molvar::binding {

void register_Benes_construct(py::module_& m) {
  function<Ref<PyLweShortArray>>(m, "Benes_construct", {"x"},
                                 [](const std::vector<LweShort>&) -> py::object {
                                   not_available("Benes_construct");
                                 });
}

void register_Benes_apply(py::module_& m) {
  function<Take<PyBenesArray>, Ref<PyLwePackedArray>, Bool>(
      m, "Benes_apply", {"benes", "x", "inverse"},
      [](Unbuilt, const std::vector<LwePacked>&, bool) -> py::object {
        not_available("Benes_apply");
      });
}

void register_Benes_sort(py::module_& m) {
  function<Ref<PyLwePackedArray>>(m, "Benes_sort", {"x"},
                                  [](const std::vector<LwePacked>&) -> py::object {
                                    not_available("Benes_sort");
                                  });
}

void register_Gencycle_Benes_construct(py::module_& m) {
  function<Ref<PyLweShortArray>>(m, "Gencycle_Benes_construct", {"x"},
                                 [](const std::vector<LweShort>&) -> py::object {
                                   not_available("Gencycle_Benes_construct");
                                 });
}

void register_getparams(py::module_& m) {
  function<>(m, "getparams", {}, []() { return py::str(parameters_text(key_context())); });
}

}  // namespace molvar::binding
