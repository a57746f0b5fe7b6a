// PyBenes: one Benes permutation network in flat form.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "benes/benes_apply.h"
#include "lib/classes.h"

namespace molvar::binding {

namespace {

// "<name>: " and every switch decrypted, each followed by one space, then a newline.
void append_switches(std::string& out, const char* name, std::span<const LweShort> switches) {
  out += name;
  out += ": ";
  for (const LweShort& s : switches) out += std::to_string(decrypt_short(s)) + " ";
  out += '\n';
}

// The network's lines, walking the flat form as unflatten does. The caller has decoded the
// form first, so every range below lies inside v and the header.
void append_network(std::string& out, std::span<const LweShort> v, std::span<const std::uint64_t> h) {
  if (h.size() <= 5) {
    append_switches(out, "switch_c", v);
    return;
  }
  const std::uint64_t h0 = h[0], h1 = h[1], h2 = h[2], h3 = h[3], h4 = h[4], h5 = h[5];
  append_switches(out, "switch_l", v.subspan(0, h0));
  append_switches(out, "switch_r", v.subspan(h0, h1));
  append_network(out, v.subspan(h0 + h1, h2), h.subspan(6, h4));
  append_network(out, v.subspan(h0 + h1 + h2, h3), h.subspan(6 + h4, h5));
}

void print(const BenesFlat& flat) {
  unflatten(flat);  // a form that does not decode fails before anything is printed
  std::string out;
  append_network(out, flat.v, flat.len);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

std::string text(const BenesFlat& flat) {
  std::string out = "len: ";
  for (std::uint64_t l : flat.len) out += std::to_string(l) + " ";
  out += "\nswitch: ";
  for (const LweShort& s : flat.v) out += std::to_string(decrypt_short(s)) + " ";
  return out;
}

}  // namespace

void register_PyBenes(py::module_& m) {
  auto cls = Class<PyBenes>::define<>(m, {}, []() { return BenesFlat{}; });
  // The header is checked before anything changes, so a failed set leaves the network whole.
  cls.mutating_method<ListOf<PyLweShort>, U64List>(
      "set", {"v", "len"},
      [](BenesFlat& self, std::vector<LweShort> v, std::vector<std::uint64_t> len) {
        if (len.empty()) index_out_of_range("PyBenes.set: len", 0, 0);
        self.n = 2 * len[0];
        self.v = std::move(v);
        self.len = std::move(len);
      });
  cls.method<>("get_v", {}, [](const BenesFlat& self) {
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
        const Benes network = unflatten(self);
        return wrap_list<PyLwePacked>(apply_network(input, network, inverse));
      });
}

}  // namespace molvar::binding
