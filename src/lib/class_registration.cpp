#include "lib/class_registration.h"

#include <deque>

namespace molvar::binding {

PyTypeObject* create_type(const char* name, const std::string& doc, Py_ssize_t basicsize,
                          newfunc tp_new, destructor tp_dealloc) {
  // The type object points at its name string, which therefore lives as long as the process.
  static std::deque<std::string> names;
  names.push_back(std::string("_molvar_tfhe.") + name);
  PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(tp_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(tp_dealloc)},
      {Py_tp_doc, const_cast<char*>(doc.c_str())},
      {0, nullptr},
  };
  PyType_Spec shape{names.back().c_str(), static_cast<int>(basicsize), 0, Py_TPFLAGS_DEFAULT,
                    slots};
  PyObject* type = PyType_FromSpec(&shape);
  if (type == nullptr) throw py::error_already_set();
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace molvar::binding
