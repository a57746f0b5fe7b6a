#include "benes/benes.h"

#include <iterator>
#include <string>
#include <utility>

#include "arith/elementwise.h"
#include "runtime/fatal_error.h"
#include "values/lwe_short.h"

namespace molvar {

namespace {
// Recursive: flatten only meets constructed trees, whose depth is log2 of their wire count.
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
      out = join_flat(node.switch_l, node.switch_r, left, right);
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

// The parts of an inner node's flat form (a header of more than five entries): its two
// switch columns, and the switches and header of each subnetwork.
struct InnerRanges {
  std::span<const LweShort> switch_l, switch_r, left_v, right_v;
  std::span<const std::uint64_t> left_h, right_h;
};

// The one reading of an inner node's header, shared by every walk of the flat form: h[0]
// and h[1] switches of the two columns, then h[2] and h[3] switches of the subnetworks, whose
// headers of h[4] and h[5] entries follow the six entries in h.
InnerRanges split_inner(std::span<const LweShort> v, std::span<const std::uint64_t> h) {
  const std::uint64_t h0 = h[0], h1 = h[1], h2 = h[2], h3 = h[3], h4 = h[4], h5 = h[5];
  InnerRanges r;
  r.switch_l = take(v, 0, h0);
  r.switch_r = take(v, h0, h1);
  // Each take() has checked its range, so the sums below cannot overflow.
  r.left_v = take(v, h0 + h1, h2);
  r.right_v = take(v, h0 + h1 + h2, h3);
  r.left_h = take(h, 6, h4);
  r.right_h = take(h, 6 + h4, h5);
  return r;
}

// "<name>: " and every switch decrypted, each followed by one space, then a newline.
void append_switches(std::string& out, const char* name, std::span<const LweShort> switches) {
  out += name;
  out += ": ";
  for (const LweShort& s : switches) out += std::to_string(decrypt_short(s)) + " ";
  out += '\n';
}

}  // namespace

BenesFlat make_flat(std::vector<LweShort> v, std::vector<std::uint64_t> len, const char* operation) {
  if (len.empty()) index_out_of_range(operation, 0, 0);
  const std::uint64_t n = 2 * len[0];
  return BenesFlat{std::move(v), std::move(len), n};
}

BenesFlat join_flat(std::vector<LweShort> switch_l, std::vector<LweShort> switch_r, const BenesFlat& left,
                    const BenesFlat& right) {
  BenesFlat out;
  out.n = 2 * switch_l.size();
  out.len = {switch_l.size(), switch_r.size(), left.v.size(), right.v.size(), left.len.size(), right.len.size()};
  out.len.insert(out.len.end(), left.len.begin(), left.len.end());
  out.len.insert(out.len.end(), right.len.begin(), right.len.end());
  out.v = std::move(switch_l);
  out.v.insert(out.v.end(), std::make_move_iterator(switch_r.begin()), std::make_move_iterator(switch_r.end()));
  out.v.insert(out.v.end(), left.v.begin(), left.v.end());
  out.v.insert(out.v.end(), right.v.begin(), right.v.end());
  return out;
}

FlatNode split_flat(const BenesFlat& flat) {
  unflatten(flat);  // a form that does not decode fails as it would when applied
  FlatNode node;
  if (flat.len.empty()) return node;
  if (flat.len.size() <= 5) {
    node.kind = Benes::Kind::Leaf;
    node.switch_l.push_back(flat.v[0]);
    return node;
  }
  const InnerRanges r = split_inner(flat.v, flat.len);
  auto sub = [](std::span<const LweShort> v, std::span<const std::uint64_t> h) {
    BenesFlat f{{v.begin(), v.end()}, {h.begin(), h.end()}, 0};
    f.n = h.empty() ? 0 : h.size() <= 5 ? 2 : 2 * h[0];
    return f;
  };
  node.kind = Benes::Kind::Inner;
  node.switch_l.assign(r.switch_l.begin(), r.switch_l.end());
  node.switch_r.assign(r.switch_r.begin(), r.switch_r.end());
  node.left = sub(r.left_v, r.left_h);
  node.right = sub(r.right_v, r.right_h);
  return node;
}

BenesFlat flatten(const Benes& node) {
  BenesFlat out;
  flatten_into(node, out);
  out.n = node.kind == Benes::Kind::Inner ? 2 * node.switch_l.size()
          : node.kind == Benes::Kind::Leaf ? 2
                                           : 0;
  return out;
}

Benes::~Benes() {
  // Subnetworks are moved to a work list and released there one level at a time, so the
  // stack depth does not follow the tree's depth.
  std::vector<Benes> pending = std::move(children);
  while (!pending.empty()) {
    Benes last = std::move(pending.back());
    pending.pop_back();
    for (Benes& child : last.children) pending.push_back(std::move(child));
    last.children.clear();
  }
}

Benes unflatten(const BenesFlat& flat) {
  // Pre-order with an explicit stack (left subnetwork before right, as the flat form lists
  // them), so the first range that does not fit is the one a recursive decoder would meet.
  // Each node is filled in place: a parent's two children are made before either is filled,
  // and never move afterwards.
  struct Pending {
    Benes* node;
    std::span<const LweShort> v;
    std::span<const std::uint64_t> h;
  };
  Benes root;
  std::vector<Pending> stack{{&root, std::span<const LweShort>(flat.v), std::span<const std::uint64_t>(flat.len)}};
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    if (p.h.empty()) continue;  // the empty node
    if (p.h.size() <= 5) {
      if (p.v.empty()) fatal("Benes::unflatten: leaf without a switch");
      p.node->kind = Benes::Kind::Leaf;
      p.node->switch_c.push_back(p.v[0]);
      continue;
    }
    const InnerRanges r = split_inner(p.v, p.h);
    p.node->kind = Benes::Kind::Inner;
    p.node->switch_l.assign(r.switch_l.begin(), r.switch_l.end());
    p.node->switch_r.assign(r.switch_r.begin(), r.switch_r.end());
    p.node->children.resize(2);
    stack.push_back({&p.node->children[1], r.right_v, r.right_h});
    stack.push_back({&p.node->children[0], r.left_v, r.left_h});
  }
  return root;
}

std::string switch_lines(const BenesFlat& flat) {
  unflatten(flat);  // a form that does not decode fails before any switch is decrypted
  // The same pre-order walk as unflatten, on the flat form itself.
  std::string out;
  std::vector<std::pair<std::span<const LweShort>, std::span<const std::uint64_t>>> stack{
      {std::span<const LweShort>(flat.v), std::span<const std::uint64_t>(flat.len)}};
  while (!stack.empty()) {
    const auto [v, h] = stack.back();
    stack.pop_back();
    if (h.size() <= 5) {
      append_switches(out, "switch_c", v);
      continue;
    }
    const InnerRanges r = split_inner(v, h);
    append_switches(out, "switch_l", r.switch_l);
    append_switches(out, "switch_r", r.switch_r);
    stack.emplace_back(r.right_v, r.right_h);
    stack.emplace_back(r.left_v, r.left_h);
  }
  return out;
}

}  // namespace molvar
