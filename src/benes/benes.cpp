#include "benes/benes.h"

#include "algorithms/fatal_error.h"

#include <string>

namespace molvar {

namespace {
void flatten_into(const Benes& node, BenesFlat& out) {
  switch (node.kind) {
    case Benes::Kind::Empty:
      return;
    case Benes::Kind::Leaf:
      if (node.switch_c.empty()) fatal("Benes::flatten: leaf without a switch");
      out.v.push_back(node.switch_c[0]);
      out.len.push_back(1);
      return;
    case Benes::Kind::Inner: {
      BenesFlat left, right;
      flatten_into(node.children.at(0), left);
      flatten_into(node.children.at(1), right);
      out.v.insert(out.v.end(), node.switch_l.begin(), node.switch_l.end());
      out.v.insert(out.v.end(), node.switch_r.begin(), node.switch_r.end());
      out.v.insert(out.v.end(), left.v.begin(), left.v.end());
      out.v.insert(out.v.end(), right.v.begin(), right.v.end());
      out.len.insert(out.len.end(), {node.switch_l.size(), node.switch_r.size(), left.v.size(),
                                     right.v.size(), left.len.size(), right.len.size()});
      out.len.insert(out.len.end(), left.len.begin(), left.len.end());
      out.len.insert(out.len.end(), right.len.begin(), right.len.end());
      return;
    }
  }
}

// Sub-range [begin, begin + count) of a span, checked against its size.
template <typename T>
std::span<const T> take(std::span<const T> s, std::uint64_t begin, std::uint64_t count) {
  if (begin > s.size() || count > s.size() - begin)
    fatal("Benes::unflatten: range " + std::to_string(begin) + ".." + std::to_string(begin) + "+" +
          std::to_string(count) + " out of bounds for length " + std::to_string(s.size()));
  return s.subspan(begin, count);
}

Benes unflatten_range(std::span<const LweShort> v, std::span<const std::uint64_t> h) {
  Benes node;
  if (h.empty()) return node;
  if (h.size() <= 5) {
    if (v.empty()) fatal("Benes::unflatten: leaf without a switch");
    node.kind = Benes::Kind::Leaf;
    node.switch_c.push_back(v[0]);
    return node;
  }
  const std::uint64_t h0 = h[0], h1 = h[1], h2 = h[2], h3 = h[3], h4 = h[4], h5 = h[5];
  node.kind = Benes::Kind::Inner;
  const auto sl = take(v, 0, h0);
  const auto sr = take(v, h0, h1);
  node.switch_l.assign(sl.begin(), sl.end());
  node.switch_r.assign(sr.begin(), sr.end());
  // Each take() has checked its range, so the sums below cannot overflow.
  const auto left_v = take(v, h0 + h1, h2);
  const auto right_v = take(v, h0 + h1 + h2, h3);
  const auto left_h = take(h, 6, h4);
  const auto right_h = take(h, 6 + h4, h5);
  node.children.push_back(unflatten_range(left_v, left_h));
  node.children.push_back(unflatten_range(right_v, right_h));
  return node;
}
}  // namespace

BenesFlat flatten(const Benes& node) {
  BenesFlat out;
  flatten_into(node, out);
  out.n = node.kind == Benes::Kind::Inner ? 2 * node.switch_l.size()
          : node.kind == Benes::Kind::Leaf ? 2
                                           : 0;
  return out;
}

Benes unflatten(const BenesFlat& flat) {
  return unflatten_range(std::span<const LweShort>(flat.v), std::span<const std::uint64_t>(flat.len));
}

}  // namespace molvar
