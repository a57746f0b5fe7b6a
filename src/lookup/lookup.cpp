#include "lookup/lookup.h"

#include <algorithm>
#include <string>

#include "fhe/blind_rotate.h"
#include "fhe/keyswitch.h"
#include "fhe/packing_keyswitch.h"
#include "fhe/polynomial.h"
#include "fhe/sample_extract.h"
#include "keys/key_context.h"
#include "lookup/thread_choice.h"
#include "runtime/fatal_error.h"
#include "runtime/interruption.h"

namespace molvar {

Accumulator generate_lut_plain(const std::vector<std::uint64_t>& table) {
  const KeyContext& ctx = key_context();
  const u64 m = ctx.message_modulus;
  const u64 p = m * ctx.carry_modulus;
  if (table.size() > p)
    fatal("generate_lut_plain: LUT size " + std::to_string(table.size()) +
          " exceeds message modulus " + std::to_string(m) + " * carry_modulus " +
          std::to_string(ctx.carry_modulus));
  const std::size_t n = ctx.polynomial_size;
  const std::size_t box = n / p;
  std::vector<u64> body(n, ctx.delta * (m - 1));
  for (std::size_t l = 0; l < table.size(); ++l)
    for (std::size_t j = 0; j < box; ++j) body[l * box + j] = ctx.delta * (table[l] % m);
  Accumulator acc = fhe::glwe_trivial(ctx.glwe_dimension + 1, body.data(), n);
  acc.modulus = ctx.ciphertext_modulus;
  return acc;
}

namespace {
thread_local std::uint64_t t_lookup_count = 0;
}

void blind_rotate(const KeyContext& ctx, Accumulator& acc, const fhe::u64* lwe) {
  const RotationThreads threads(1, ctx.fourier_bootstrap_key.glwe_size);
  fhe::blind_rotate_assign(acc, lwe, ctx.fourier_bootstrap_key, threads.plan().threads_each);
}

std::uint64_t lookup_count() { return t_lookup_count; }

void count_lookups(std::uint64_t n) { t_lookup_count += n; }

void require_lookup_input(const KeyContext& ctx, const LweShort& x, const std::string& op) {
  require_key_set(x, ctx, op.c_str());
  if (x.data.size() != ctx.big_lwe_dimension() + 1)
    fatal(op + ": input of " + std::to_string(x.data.size()) + " words, expected " +
          std::to_string(ctx.big_lwe_dimension() + 1));
}

namespace {

// x keyswitched to the small key, after the checks every lookup makes.
std::vector<u64> keyswitch_input(const KeyContext& ctx, const LweShort& x) {
  require_lookup_input(ctx, x, "bootstrapped lookup");
  std::vector<u64> small(ctx.compact_keyswitch_key.output_lwe_size);
  fhe::keyswitch(ctx.compact_keyswitch_key, x.data.data(), small.data(), step_tasks());
  return small;
}

// Blind rotation of acc by the small-key ciphertext, extraction of the box centre.
LweShort rotate_and_extract(const KeyContext& ctx, const std::vector<u64>& small, Accumulator& acc) {
  ++t_lookup_count;
  blind_rotate(ctx, acc, small.data());
  LweShort out{fhe::sample_extract(acc, ctx.box_size / 2), ctx.fingerprint};
  out.modulus = ctx.ciphertext_modulus;
  return out;
}

}  // namespace

LweShort bootstrapped_lookup_in_place(const LweShort& x, Accumulator& acc) {
  // Every long operation is a sequence of lookups, so this is where it can stop: between
  // two of them, before this one has touched anything (on a worker, before it loads keys).
  interruption_point();
  const KeyContext& ctx = key_context();
  return rotate_and_extract(ctx, keyswitch_input(ctx, x), acc);
}

std::vector<LweShort> bootstrapped_lookups(const LweShort& x, const std::vector<const Accumulator*>& accs) {
  interruption_point();  // as in bootstrapped_lookup_in_place
  const KeyContext& ctx = key_context();
  const std::vector<u64> small = keyswitch_input(ctx, x);
  std::vector<LweShort> out;
  out.reserve(accs.size());
  for (const Accumulator* acc : accs) {
    Accumulator copy = *acc;
    out.push_back(rotate_and_extract(ctx, small, copy));
  }
  return out;
}

LweShort bootstrapped_lookup(const LweShort& x, const Accumulator& acc) {
  Accumulator copy = acc;
  return bootstrapped_lookup_in_place(x, copy);
}

LweShort table_lookup(const LweShort& x, const std::vector<std::uint64_t>& table) {
  return bootstrapped_lookup(x, generate_lut_plain(table));
}

namespace {
// out += X^shift * (1 + X + ... + X^(box-1)) * g, negacyclic. The window sum gives exactly
// the sum of the box's shifted copies of g, in O(N) instead of O(box * N).
void add_box_product(u64* out, const u64* g, std::size_t n, std::size_t box, std::size_t shift,
                     std::vector<u64>& window, std::vector<u64>& tmp) {
  window.assign(n, 0);
  // h[q] = g[q] for q >= 0, -g[q + n] for q < 0; window[p] = sum_{j<box} h[p - j].
  u64 run = 0;
  for (std::size_t j = 1; j < box; ++j) run -= g[n - j];
  for (std::size_t p = 0; p < n; ++p) {
    run += g[p];
    window[p] = run;
    const fhe::i64 leaving = static_cast<fhe::i64>(p) - static_cast<fhe::i64>(box) + 1;
    run -= leaving >= 0 ? g[leaving] : u64{0} - g[static_cast<std::size_t>(leaving + static_cast<fhe::i64>(n))];
  }
  tmp.resize(n);
  fhe::poly_mul_monomial(tmp.data(), window.data(), n, static_cast<fhe::i64>(shift));
  for (std::size_t p = 0; p < n; ++p) out[p] += tmp[p];
}
}  // namespace

Accumulator encrypted_table_accumulator(const std::vector<LweShort>& table, const LweShort& index) {
  // Before the packing keyswitches of the entries, not only before the final lookup.
  interruption_point();
  const KeyContext& ctx = key_context();
  const std::size_t n = ctx.polynomial_size;
  const std::size_t box = n / (ctx.message_modulus * ctx.carry_modulus);
  const std::size_t glwe_size = ctx.glwe_dimension + 1;
  Accumulator acc = fhe::glwe_zero(glwe_size, n);
  acc.modulus = ctx.ciphertext_modulus;
  std::vector<u64> window, tmp;
  require_key_set(index, ctx, "encrypted table lookup");
  for (std::size_t i = 0; i < table.size(); ++i) {
    require_key_set(table[i], ctx, "encrypted table lookup");
    if (table[i].data.size() != ctx.big_lwe_dimension() + 1)
      fatal("encrypted table lookup: entry " + std::to_string(i) + " has " +
            std::to_string(table[i].data.size()) + " words");
  }
  // Entries go through the packing key in pairs, which reads the key once for both.
  constexpr std::size_t kTogether = 2;
  fhe::GlweCiphertext g[kTogether];
  for (std::size_t first = 0; first < table.size(); first += kTogether) {
    const std::size_t count = std::min(kTogether, table.size() - first);
    const u64* in[kTogether];
    for (std::size_t m = 0; m < count; ++m) in[m] = table[first + m].data.data();
    fhe::packing_keyswitch_each(ctx.packing_keyswitch_key, in, count, g);
    for (std::size_t m = 0; m < count; ++m)
      for (std::size_t p = 0; p < glwe_size; ++p)
        add_box_product(acc.poly(p), g[m].poly(p), n, box, (first + m) * box, window, tmp);
  }
  return acc;
}

LweShort encrypted_table_lookup(const std::vector<LweShort>& table, const LweShort& index) {
  Accumulator acc = encrypted_table_accumulator(table, index);
  return bootstrapped_lookup_in_place(index, acc);
}

}  // namespace molvar
