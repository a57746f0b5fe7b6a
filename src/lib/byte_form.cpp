/*
 * Holds a bytes-like argument's buffer for one call, raising TypeError otherwise, and copies byte
 * vectors into Python bytes.
 */
#include "lib/byte_form.h"

namespace molvar::binding {

ByteView::ByteView(PyObject* o, const Where& w) {
  if (PyObject_GetBuffer(o, &view_, PyBUF_SIMPLE) != 0) {
    // Drops the buffer error so the raised TypeError names the argument instead.
    PyErr_Clear();
    raise_wrong_type(w, "a bytes-like object", o);
  }
}

py::bytes bytes_of(const std::vector<unsigned char>& b) {
  return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace molvar::binding
