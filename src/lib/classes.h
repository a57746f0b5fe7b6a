// The Python classes and functions of the module, as one table: each class tag names the
// class, the C++ value that one instance owns, the kinds of byte form (values/value_kind.h)
// its from_bytes reads and the function that defines its constructor, methods and slots (the
// registration adds the byte form); list classes name their element class. ModuleClasses and
// kModuleFunctions are the registration order.
//
// A new class is one tag here and one entry of ModuleClasses. What else it needs fails to
// build without it: Tag::define (its binding file, py_*.cpp), the byte form of its value
// (to_bytes and from_bytes, added to every class by the registration), a kind of value that
// no other class reads (checked below against the kinds' table), and, once a list argument
// takes its instances, the memory size of its value (bytes_of, values/value_memory.h, which
// the list conversion checks before copying). Its name then fails the tests
// until the stub (_molvar_tfhe.pyi, compared with the module by stubtest), the reference
// (docs/api.md, which needs an example of every public name) and the byte-form tests (which
// need a sample of every class and every kind) have it.
#pragma once

#include <cstddef>
#include <vector>

#include "benes/benes.h"
#include "largelut/large_lut.h"
#include "lib/binding.h"
#include "values/lwe_int.h"
#include "values/lwe_short.h"
#include "values/value_kind.h"

namespace molvar::binding {

struct PyLweShort {
  static constexpr const char* name = "PyLweShort";
  using Value = LweShort;
  static constexpr ValueKind kinds[] = {ValueKind::Short};
  static void define(py::module_& m);
};

struct PyLweInt {
  static constexpr const char* name = "PyLweInt";
  using Value = LweInt;
  static constexpr ValueKind kinds[] = {ValueKind::Int};
  static void define(py::module_& m);
};

struct PyLwePacked {
  static constexpr const char* name = "PyLwePacked";
  using Value = LwePacked;
  // A packed integer, or the calibrated pieces of PyLargeLUT.calibrate.
  static constexpr ValueKind kinds[] = {ValueKind::Packed, ValueKind::CalibratedPieces};
  static void define(py::module_& m);
};

struct PyLargeLUT {
  static constexpr const char* name = "PyLargeLUT";
  using Value = LargeLut;
  static constexpr ValueKind kinds[] = {ValueKind::LargeLut};
  static void define(py::module_& m);
};

struct PyLweShortArray {
  static constexpr const char* name = "PyLweShortArray";
  using Element = PyLweShort;
  using Value = std::vector<LweShort>;
  static constexpr ValueKind kinds[] = {ValueKind::ShortArray};
  static void define(py::module_& m);
};

struct PyLweIntArray {
  static constexpr const char* name = "PyLweIntArray";
  using Element = PyLweInt;
  using Value = std::vector<LweInt>;
  static constexpr ValueKind kinds[] = {ValueKind::IntArray};
  static void define(py::module_& m);
};

struct PyLwePackedArray {
  static constexpr const char* name = "PyLwePackedArray";
  using Element = PyLwePacked;
  using Value = std::vector<LwePacked>;
  static constexpr ValueKind kinds[] = {ValueKind::PackedArray};
  static void define(py::module_& m);
};

// One network in flat form (switches in pre-order, shape header, wire count).
struct PyBenes {
  static constexpr const char* name = "PyBenes";
  using Value = BenesFlat;
  static constexpr ValueKind kinds[] = {ValueKind::Benes};
  static void define(py::module_& m);
};

// Networks in flat form, the first one applied first.
struct PyBenesArray {
  static constexpr const char* name = "PyBenesArray";
  using Value = std::vector<BenesFlat>;
  static constexpr ValueKind kinds[] = {ValueKind::BenesArray};
  static void define(py::module_& m);
};

template <class... Tags>
struct ClassList {};

// The module's classes, in registration order.
using ModuleClasses = ClassList<PyLweShort, PyLweInt, PyLwePacked, PyLargeLUT, PyLweShortArray, PyLweIntArray,
                                PyLwePackedArray, PyBenes, PyBenesArray>;

// The module functions, registered after the classes, in this order.
void register_Benes_construct(py::module_& m);
void register_Benes_apply(py::module_& m);
void register_Benes_sort(py::module_& m);
void register_Gencycle_Benes_construct(py::module_& m);
void register_getparams(py::module_& m);
// The internal functions of the network levels (names with a leading underscore, not in
// __all__), registered after the public ones.
void register_benes_levels(py::module_& m);
inline constexpr void (*kModuleFunctions[])(py::module_&) = {
    register_Benes_construct, register_Benes_apply, register_Benes_sort, register_Gencycle_Benes_construct,
    register_getparams};

// Every kind of byte form is read by exactly one class, and every kind a class names is one
// of the kinds' table.
template <class... Tags>
constexpr bool kinds_match_classes(ClassList<Tags...>) {
  for (const ValueKindRow& row : kValueKinds) {
    std::size_t readers = 0;
    ((readers += [&] {
       std::size_t n = 0;
       for (ValueKind k : Tags::kinds) n += k == row.kind;
       return n;
     }()),
     ...);
    if (readers != 1) return false;
  }
  bool known = true;
  ((known = known && [] {
     for (ValueKind k : Tags::kinds)
       if (!is_value_kind_code(static_cast<std::uint64_t>(k))) return false;
     return true;
   }()),
   ...);
  return known;
}
static_assert(kinds_match_classes(ModuleClasses{}),
              "every kind of value (values/value_kind.h) must be read by exactly one class of ModuleClasses");

}  // namespace molvar::binding
