// Plaintext counterparts for the network tests: a network with decrypted switches, a
// wire-level simulator of it, the sequential partition rule on plain bits, and the check of
// one encrypted construction against them.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "benes/benes.h"
#include "benes/benes_construct.h"
#include "values/lwe_short.h"

namespace benes_plain {

using molvar::Benes;

struct Plain {
  Benes::Kind kind = Benes::Kind::Empty;
  std::vector<int> l, r, c;
  std::vector<Plain> sub;  // inner node: left, right
  bool operator==(const Plain&) const = default;
};

// Decrypted switch bits; anything but 0 or 1 is a failure.
inline std::vector<int> dec_bits(const std::vector<molvar::LweShort>& v) {
  std::vector<int> out;
  for (const auto& s : v) {
    const std::uint32_t b = molvar::decrypt_short(s);
    EXPECT_LE(b, 1u) << "switch or bit decrypts to " << b;
    out.push_back(static_cast<int>(b));
  }
  return out;
}

inline Plain dec_net(const Benes& b) {
  Plain p;
  p.kind = b.kind;
  p.l = dec_bits(b.switch_l);
  p.r = dec_bits(b.switch_r);
  p.c = dec_bits(b.switch_c);
  for (const Benes& s : b.children) p.sub.push_back(dec_net(s));
  return p;
}

inline Plain dec_flat(const molvar::BenesFlat& f) { return dec_net(molvar::unflatten(f)); }

inline std::vector<molvar::LweShort> enc_bits(const std::vector<int>& x) {
  std::vector<molvar::LweShort> out;
  for (int b : x) out.push_back(molvar::encrypt_short(static_cast<std::uint32_t>(b)));
  return out;
}

inline std::vector<int> iota(std::size_t n) {
  std::vector<int> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

// The data after the network: first column on pairs (2k, 2k+1), unshuffle, left on the
// even wires, right on the odd wires, shuffle, last column; inverse swaps the columns and
// inverts the subnetworks.
template <typename T>
std::vector<T> run(std::vector<T> d, const Plain& p, bool inverse) {
  const std::size_t n = d.size();
  auto column = [&](const std::vector<int>& s) {
    EXPECT_GE(s.size(), n / 2);
    for (std::size_t k = 0; k < n / 2 && k < s.size(); ++k)
      if (s[k]) std::swap(d[2 * k], d[2 * k + 1]);
  };
  if (p.kind == Benes::Kind::Inner) {
    EXPECT_GT(n, 2u);
    column(inverse ? p.r : p.l);
    std::vector<T> up, lo;
    for (std::size_t k = 0; k < n / 2; ++k) {
      up.push_back(d[2 * k]);
      lo.push_back(d[2 * k + 1]);
    }
    up = run(up, p.sub.at(0), inverse);
    lo = run(lo, p.sub.at(1), inverse);
    for (std::size_t k = 0; k < n / 2; ++k) {
      d[2 * k] = up[k];
      d[2 * k + 1] = lo[k];
    }
    column(inverse ? p.l : p.r);
  } else if (p.kind == Benes::Kind::Leaf && n <= 2) {
    EXPECT_EQ(n, 2u);
    if (n == 2 && p.c.at(0)) std::swap(d[0], d[1]);
  }
  return d;
}

// Positions 0 .. n-1 in the stable partition of x: zeros first, then ones, each in order.
inline std::vector<int> partition_order(const std::vector<int>& x) {
  std::vector<int> out;
  for (int want : {0, 1})
    for (std::size_t i = 0; i < x.size(); ++i)
      if (x[i] == want) out.push_back(static_cast<int>(i));
  return out;
}

// The partition rule, sequentially: switch_l[k] = parity of x[0..2k], a = parity of all
// bits negated, switch_r[k] = a AND (k-th even bit after the subnetworks); leaf switch
// x[0] AND NOT x[1]. Returns the network and the bits it produces.
inline std::pair<Plain, std::vector<int>> reference(const std::vector<int>& x) {
  const std::size_t n = x.size();
  Plain p;
  if (n == 2) {
    p.kind = Benes::Kind::Leaf;
    p.c = {x[0] & (1 - x[1])};
    return {p, p.c[0] ? std::vector<int>{x[1], x[0]} : x};
  }
  p.kind = Benes::Kind::Inner;
  int parity = 0;
  for (std::size_t k = 0; k < n / 2; ++k) {
    parity ^= x[2 * k];
    p.l.push_back(parity);
    parity ^= x[2 * k + 1];
  }
  std::vector<int> first = x;
  for (std::size_t k = 0; k < n / 2; ++k)
    if (p.l[k]) std::swap(first[2 * k], first[2 * k + 1]);
  std::vector<int> up, lo;
  for (std::size_t k = 0; k < n / 2; ++k) {
    up.push_back(first[2 * k]);
    lo.push_back(first[2 * k + 1]);
  }
  auto [left, su] = reference(up);
  auto [right, sw] = reference(lo);
  std::vector<int> out(n);
  for (std::size_t k = 0; k < n / 2; ++k) {
    out[2 * k] = su[k];
    out[2 * k + 1] = sw[k];
    p.r.push_back((1 - parity) & su[k]);
  }
  p.sub = {left, right};
  return {p, out};
}

// The data after each network in turn, or after their inverses in reverse order.
template <typename T>
std::vector<T> run_all(std::vector<T> d, const std::vector<molvar::BenesFlat>& nets, bool inverse) {
  if (!inverse)
    for (const auto& f : nets) d = run(d, dec_flat(f), false);
  else
    for (auto it = nets.rbegin(); it != nets.rend(); ++it) d = run(d, dec_flat(*it), true);
  return d;
}

inline std::size_t log2_exact(std::size_t n) {
  std::size_t m = 0;
  while ((std::size_t{1} << m) < n) ++m;
  return m;
}

// benes_construct on the bits x: the padded length, the switch count, the network of the
// sequential rule, the stable partition and its inverse, and the returned bits.
inline void check_partition(const std::vector<int>& x) {
  SCOPED_TRACE(::testing::PrintToString(x));
  auto [flat, sorted] = molvar::benes_construct(enc_bits(x));
  const std::size_t n = molvar::next_power_of_two(x.size());
  std::vector<int> xe = x;
  xe.resize(n, 1);
  EXPECT_EQ(flat.n, n);
  EXPECT_EQ(flat.v.size(), n * log2_exact(n) - n / 2);
  const Plain net = dec_flat(flat);
  EXPECT_EQ(net, reference(xe).first);
  const std::vector<int> moved = run(iota(n), net, false);
  EXPECT_EQ(moved, partition_order(xe));
  EXPECT_EQ(run(moved, net, true), iota(n));
  std::vector<int> want_sorted = xe;
  std::sort(want_sorted.begin(), want_sorted.end());
  EXPECT_EQ(dec_bits(sorted), want_sorted);
}

// check_partition on every bit sequence of every length from lo to hi.
inline void check_every_partition(std::size_t lo, std::size_t hi) {
  for (std::size_t len = lo; len <= hi; ++len)
    for (unsigned m = 0; m < (1u << len); ++m) {
      std::vector<int> x;
      for (std::size_t i = 0; i < len; ++i) x.push_back((m >> i) & 1);
      check_partition(x);
    }
}

}  // namespace benes_plain
