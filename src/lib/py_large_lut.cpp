// PyLargeLUT: a public lookup table of up to 2048 entries for an encrypted index.
#include "lib/classes.h"

namespace molvar::binding {

void PyLargeLUT::define(py::module_& m) {
  auto cls = Class<PyLargeLUT>::define<U64List, U64>(
      m, {"f_table", "v_width"},
      [](std::vector<std::uint64_t> f_table, std::uint64_t v_width) { return build_large_lut(f_table, v_width); });
  cls.method<Ref<PyLweInt>>("calibrate", {"message"}, [](const LargeLut& self, const LweInt& message) {
    // calibrate takes the index as one encrypted integer and returns a packed value.
    return wrap<PyLwePacked>(calibrate(self, message));
  });
  cls.method<Ref<PyLweShortArray>>("calibrate_bit", {"message"},
                                   [](const LargeLut& self, const std::vector<LweShort>& message) {
                                     // calibrate_bit takes the index as a list of bits instead,
                                     // and likewise returns a packed value.
                                     return wrap<PyLwePacked>(calibrate_bit(self, message));
                                   });
  cls.method<Ref<PyLwePacked>>("lookup", {"message_calibrated_keyswitched"},
                               [](const LargeLut& self, const LwePacked& pieces) {
                                 // lookup takes a packed value, and its Python argument name asks
                                 // for one already calibrated and key-switched. None of these
                                 // methods performs the keyswitch.
                                 return wrap<PyLwePacked>(lookup(self, pieces));
                               });
}

}  // namespace molvar::binding
