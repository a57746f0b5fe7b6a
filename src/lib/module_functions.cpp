/*
 * Publishing appends to __all__ in call order, so publishing f then g gives [f, g].
 */
#include "lib/module_functions.h"

namespace molvar::binding {

void publish(py::module_& m, const char* name, py::handle object) {
  if (!py::hasattr(m, "__all__")) m.attr("__all__") = py::list();
  py::list all = m.attr("__all__");
  all.append(py::str(name));
  m.attr(name) = object;
}

}  // namespace molvar::binding
