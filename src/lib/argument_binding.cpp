/*
 * Keeps callable signatures alive, formats their text signatures, and binds a call's arguments to
 * parameter slots. bind_arguments fills slots from the positional tuple first, then matches each
 * keyword by linear search over the names, and finally reports the first slot left empty.
 */
#include "lib/argument_binding.h"

#include <deque>

#include "lib/errors.h"

namespace molvar::binding {

const Signature* keep_signature(std::string callable, std::vector<std::string> params) {
  // A deque never moves its existing elements on push_back, so pointers returned earlier stay
  // valid.
  static std::deque<Signature> kept;
  kept.push_back(Signature{std::move(callable), std::move(params)});
  return &kept.back();
}

std::string text_signature(const std::string& name, const std::vector<std::string>& params,
                           bool method) {
  std::string s = name + "(";
  bool first = true;
  // text_signature("dec", {"k"}, true) gives "dec($self, k)\n--\n\n".
  if (method) {
    s += "$self";
    first = false;
  }
  for (const auto& p : params) {
    if (!first) s += ", ";
    s += p;
    first = false;
  }
  return s + ")\n--\n\n";
}

std::vector<PyObject*> bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs) {
  const std::size_t n = sig.params.size();
  const std::string& c = sig.callable;
  std::vector<PyObject*> bound(n, nullptr);
  const std::size_t given = args ? static_cast<std::size_t>(PyTuple_GET_SIZE(args)) : 0;
  if (given > n)
    raise(PyExc_TypeError, c + "() takes " + std::to_string(n) + " positional argument" +
                               (n == 1 ? "" : "s") + " but " + std::to_string(given) +
                               (given == 1 ? " was" : " were") + " given");
  for (std::size_t i = 0; i < given; ++i) bound[i] = PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i));
  if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) raise(PyExc_TypeError, c + "() keywords must be strings");
      const char* k = PyUnicode_AsUTF8(key);
      if (k == nullptr) throw py::error_already_set();
      std::size_t j = 0;
      while (j < n && sig.params[j] != k) ++j;
      if (j == n) raise(PyExc_TypeError, c + "() got an unexpected keyword argument '" + k + "'");
      // A keyword naming a slot already filled, by a positional argument or an earlier key, is
      // refused here.
      if (bound[j] != nullptr)
        raise(PyExc_TypeError, c + "() got multiple values for argument '" + k + "'");
      bound[j] = value;
    }
  }
  // The position in the message counts from 1, so a missing second parameter reads "(pos 2)".
  for (std::size_t j = 0; j < n; ++j)
    if (bound[j] == nullptr)
      raise(PyExc_TypeError, c + "() missing required argument '" + sig.params[j] + "' (pos " +
                                 std::to_string(j + 1) + ")");
  return bound;
}

}  // namespace molvar::binding
