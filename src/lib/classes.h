// The nine Python classes of the module: each tag names the class and the C++ value that
// one instance owns. List classes name their element class.
#pragma once

#include <vector>

#include "benes/benes.h"
#include "largelut/large_lut.h"
#include "lib/binding.h"
#include "values/lwe_int.h"
#include "values/lwe_short.h"

namespace molvar::binding {

struct PyLweShort {
  static constexpr const char* name = "PyLweShort";
  using Value = LweShort;
};

struct PyLweInt {
  static constexpr const char* name = "PyLweInt";
  using Value = LweInt;
};

struct PyLwePacked {
  static constexpr const char* name = "PyLwePacked";
  using Value = LwePacked;
};

struct PyLargeLUT {
  static constexpr const char* name = "PyLargeLUT";
  using Value = LargeLut;
};

struct PyLweShortArray {
  static constexpr const char* name = "PyLweShortArray";
  using Element = PyLweShort;
  using Value = std::vector<LweShort>;
};

struct PyLweIntArray {
  static constexpr const char* name = "PyLweIntArray";
  using Element = PyLweInt;
  using Value = std::vector<LweInt>;
};

struct PyLwePackedArray {
  static constexpr const char* name = "PyLwePackedArray";
  using Element = PyLwePacked;
  using Value = std::vector<LwePacked>;
};

// One network in flat form (switches in pre-order, shape header, wire count).
struct PyBenes {
  static constexpr const char* name = "PyBenes";
  using Value = BenesFlat;
};

// Networks in flat form, the first one applied first.
struct PyBenesArray {
  static constexpr const char* name = "PyBenesArray";
  using Value = std::vector<BenesFlat>;
};

// Registration, one function per class or module function, called in this order.
void register_PyLweShort(py::module_& m);
void register_PyLweInt(py::module_& m);
void register_PyLwePacked(py::module_& m);
void register_PyLargeLUT(py::module_& m);
void register_PyLweShortArray(py::module_& m);
void register_PyLweIntArray(py::module_& m);
void register_PyLwePackedArray(py::module_& m);
void register_PyBenes(py::module_& m);
void register_PyBenesArray(py::module_& m);
void register_Benes_construct(py::module_& m);
void register_Benes_apply(py::module_& m);
void register_Benes_sort(py::module_& m);
void register_Gencycle_Benes_construct(py::module_& m);
void register_getparams(py::module_& m);
// The internal functions of the network levels (names with a leading underscore).
void register_benes_levels(py::module_& m);

}  // namespace molvar::binding
