// The module functions: the Benes network functions and getparams.
#include <utility>
#include <vector>

#include "benes/benes_apply.h"
#include "benes/benes_construct.h"
#include "keys/key_context.h"
#include "lib/classes.h"

namespace molvar::binding {

void register_Benes_construct(py::module_& m) {
  // The network and the bits in the order it leaves them, filler bits included.
  function<Ref<PyLweShortArray>>(m, "Benes_construct", {"x"}, [](const std::vector<LweShort>& x) {
    // The network and its bits are unpacked by a structured binding and moved into the Python
    // objects without copies.
    auto [network, bits] = benes_construct(x);
    return py::make_tuple(wrap<PyBenes>(std::move(network)), wrap<PyLweShortArray>(std::move(bits)));
  });
}

void register_Benes_apply(py::module_& m) {
  function<Take<PyBenesArray>, Ref<PyLwePackedArray>, Bool>(
      m, "Benes_apply", {"benes", "x", "inverse"},
      [](std::vector<BenesFlat> benes, const std::vector<LwePacked>& x, bool inverse) {
        // This is the same call that PyBenesArray.AppPerm and PyLwePackedArray.AppPerm make,
        // offered as a module function.
        return wrap<PyLwePackedArray>(apply_networks(benes, x, inverse));
      });
}

void register_Benes_sort(py::module_& m) {
  function<Ref<PyLwePackedArray>>(m, "Benes_sort", {"x"}, [](const std::vector<LwePacked>& x) {
    // radix_sort returns the networks first and the sorted list second, and the tuple keeps that
    // order.
    auto [networks, sorted] = radix_sort(x, "Benes_sort");
    return py::make_tuple(wrap<PyBenesArray>(std::move(networks)),
                          wrap<PyLwePackedArray>(std::move(sorted)));
  });
}

void register_Gencycle_Benes_construct(py::module_& m) {
  function<Ref<PyLweShortArray>>(m, "Gencycle_Benes_construct", {"x"},
                                 [](const std::vector<LweShort>& x) {
                                   // Returns only the network, unlike Benes_construct, which also
                                   // returns its bits.
                                   return wrap<PyBenes>(gencycle_benes_construct(x));
                                 });
}

void register_getparams(py::module_& m) {
  // Reports the parameters of the shared key context as a string.
  function<>(m, "getparams", {}, []() { return py::str(parameters_text(key_context())); });
}

}  // namespace molvar::binding
