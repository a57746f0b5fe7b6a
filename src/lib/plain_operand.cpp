/*
 * Converts plain Python int operands of operator slots into uint64 constants. A value outside the
 * allowed range raises a ValueError that names the operator, which is derived from the dunder in
 * the callable's name. A value too long to print is described by its sign and bit count instead.
 */
#include "lib/plain_operand.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "lib/errors.h"

namespace molvar::binding {

namespace {

// "+" for "PyLweInt.__add__" or "PyLweInt.__radd__"; the dunder itself when it is not an
// operator.
std::string operator_of(std::string_view callable) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kSymbols{{
      {"add", "+"}, {"sub", "-"}, {"mul", "*"}, {"xor", "^"}, {"and", "&"}, {"or", "|"},
      {"lt", "<"}, {"le", "<="}, {"gt", ">"}, {"ge", ">="}, {"eq", "=="}, {"ne", "!="},
  }};
  const std::size_t dot = callable.rfind('.');
  const std::string_view cls = callable.substr(0, dot);
  std::string_view dunder = dot == std::string_view::npos ? callable : callable.substr(dot + 1);
  std::string_view name = dunder;
  // Underscores are stripped only from names longer than four characters. "__radd__" becomes
  // "radd", which matches "add" in reflected form and yields "PyLweInt +".
  if (name.size() > 4 && name.substr(0, 2) == "__" && name.substr(name.size() - 2) == "__")
    name = name.substr(2, name.size() - 4);
  for (const auto& [word, symbol] : kSymbols)
    if (name == word || (name.size() == word.size() + 1 && name[0] == 'r' && name.substr(1) == word))
      return std::string(cls) + " " + std::string(symbol);
  return std::string(callable);
}

// The decimal text of an int; one too long for the interpreter's limit on int-to-str
// conversion is named by its size instead.
std::string decimal(PyObject* o) {
  py::object text = py::reinterpret_steal<py::object>(PyObject_Str(o));
  if (text) {
    const char* s = PyUnicode_AsUTF8(text.ptr());
    if (s != nullptr) return s;
  }
  // This clears the failure from str, such as the interpreter's digit limit, so the later
  // ValueError starts cleanly.
  PyErr_Clear();
  const std::size_t bits = _PyLong_NumBits(o);
  PyErr_Clear();
  return std::string(_PyLong_Sign(o) < 0 ? "a negative" : "an") + " int of " + std::to_string(bits) + " bits";
}

}  // namespace

// bool is a subclass of int, so True is refused as a plain operand.
bool is_plain_int(PyObject* o) { return PyLong_Check(o) && !PyBool_Check(o); }

std::uint64_t plain_constant(PyObject* o, std::uint64_t max, const Where& w) {
  if (_PyLong_Sign(o) >= 0) {
    const unsigned long long v = PyLong_AsUnsignedLongLong(o);
    // A real value of 2^64-1 also comes back as -1, so PyErr_Occurred is what tells it apart from
    // an overflow.
    if (!(v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) && v <= max) return v;
    PyErr_Clear();
  }
  raise(PyExc_ValueError, operator_of(w.callable) + ": the int operand " + decimal(o) +
                              " is out of range; a constant operand must be from 0 to " +
                              std::to_string(max));
}

}  // namespace molvar::binding
