// The kinds of value that have a byte form, one row each: the code stored in the header of
// every byte form, and the name messages give a value of the kind.
//
// A new kind is one row here. The rest follows from the row or fails to build without it:
// its codes run on from the last one (checked below; a code is stored, so none is ever
// reused or renumbered), the Python class that holds it names the kind among its kinds
// (lib/classes.h, which refuses to build unless every kind has exactly one class), that
// class's byte form needs the kind's to_bytes and from_bytes, and the byte-form tests fail
// until they have a sample of it (tests/python/test_byte_form.py).
//
// Thread safety: constants only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace molvar {

enum class ValueKind : std::uint64_t {
  Short = 1,
  ShortArray = 2,
  Int = 3,
  IntArray = 4,
  Packed = 5,
  PackedArray = 6,
  Benes = 7,
  BenesArray = 8,
  LargeLut = 9,
  CalibratedPieces = 10,
};

struct ValueKindRow {
  ValueKind kind;
  const char* name;     // as a message names a value of the kind
  bool plural = false;  // the name is a plural ("calibrated pieces"): no article, plural verbs
};

inline constexpr ValueKindRow kValueKinds[] = {
    {ValueKind::Short, "short ciphertext"},
    {ValueKind::ShortArray, "list of short ciphertexts"},
    {ValueKind::Int, "integer"},
    {ValueKind::IntArray, "list of integers"},
    {ValueKind::Packed, "packed integer"},
    {ValueKind::PackedArray, "list of packed integers"},
    {ValueKind::Benes, "network"},
    {ValueKind::BenesArray, "list of networks"},
    {ValueKind::LargeLut, "large lookup table"},
    {ValueKind::CalibratedPieces, "calibrated pieces", true},
};

inline constexpr std::size_t kValueKindCount = std::size(kValueKinds);

// The codes are 1, 2, ... in the order of the rows.
constexpr bool value_kind_codes_run_on() {
  for (std::size_t i = 0; i < kValueKindCount; ++i)
    if (static_cast<std::uint64_t>(kValueKinds[i].kind) != i + 1) return false;
  return true;
}
static_assert(value_kind_codes_run_on(), "value kind codes must be 1, 2, ... in the order of the rows");

// Whether this build knows a stored code.
constexpr bool is_value_kind_code(std::uint64_t code) { return code >= 1 && code <= kValueKindCount; }

// The row of a stored code, or null for a code this build does not know.
constexpr const ValueKindRow* value_kind_row(std::uint64_t code) {
  return is_value_kind_code(code) ? &kValueKinds[code - 1] : nullptr;
}

// "short ciphertext", "list of integers", ... for messages.
constexpr const char* value_kind_name(ValueKind kind) {
  const ValueKindRow* row = value_kind_row(static_cast<std::uint64_t>(kind));
  return row ? row->name : "value of an unknown kind";
}

}  // namespace molvar
