/*
 * Strips the module prefix from type names: "_molvar_tfhe.ListIterator" gives "ListIterator".
 */
#include "lib/objects.h"

#include <cstring>

namespace molvar::binding {

const char* type_name(PyObject* o) {
  const char* name = Py_TYPE(o)->tp_name;
  const char* dot = std::strrchr(name, '.');
  return dot ? dot + 1 : name;
}

}  // namespace molvar::binding
