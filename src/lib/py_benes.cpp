// PyBenes: one Benes permutation network in flat form.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "benes/benes_apply.h"
#include "lib/classes.h"

namespace molvar::binding {

namespace {

// Flushes after writing so the text leaves the C stdout buffer at once instead of waiting for it
// to fill or for the process to end.
void print(const BenesFlat& flat) {
  const std::string out = switch_lines(flat);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// Lists each level length, then decrypts each switch to its value. Every number is followed by a
// space, so an empty network gives "len: \nswitch: ".
std::string text(const BenesFlat& flat) {
  std::string out = "len: ";
  for (std::uint64_t l : flat.len) out += std::to_string(l) + " ";
  out += "\nswitch: ";
  for (const LweShort& s : flat.v) out += std::to_string(decrypt_short(s)) + " ";
  return out;
}

}  // namespace

void PyBenes::define(py::module_& m) {
  auto cls = Class<PyBenes>::define<>(m, {}, []() { return BenesFlat{}; });
  // The new form is made whole before it replaces the old one, so a failed set leaves the
  // network unchanged.
  cls.mutating_method<ListOf<PyLweShort>, U64List>(
      "set", {"v", "len"},
      [](BenesFlat& self, std::vector<LweShort> v, std::vector<std::uint64_t> len) {
        self = make_flat(std::move(v), std::move(len), "PyBenes.set: len");
      });
  cls.method<>("get_v", {}, [](const BenesFlat& self) {
    // The switches are copied into a new vector, so the returned list and the network do not share
    // storage.
    return wrap_list<PyLweShort>(std::vector<LweShort>(self.v));
  });
  cls.method<>("get_len", {}, [](const BenesFlat& self) {
    py::list out;
    for (std::uint64_t l : self.len) out.append(py::int_(l));
    return out;
  });
  cls.method<>("print", {}, [](const BenesFlat& self) { print(self); });
  cls.method<>("__str__", {}, [](const BenesFlat& self) { return py::str(text(self)); });
  cls.method<ListOf<PyLwePacked>, Bool>(
      "AppPerm", {"input", "inverse"},
      [](const BenesFlat& self, std::vector<LwePacked> input, bool inverse) {
        // The flat form is rebuilt into a tree on every call and is not cached, so repeated
        // applications repeat the unflatten.
        const Benes network = unflatten(self);
        return wrap_list<PyLwePacked>(apply_network(input, network, inverse));
      });
}

}  // namespace molvar::binding
