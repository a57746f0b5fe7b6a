// Large lookup tables, each figure next to one plain bootstrapped lookup measured first in
// the same run ("x_lookup" = time / plain lookup time), so ratios hold on a busy machine:
//   BM_PlainLookup               the unit: one 16-entry bootstrapped lookup, one thread;
//   BM_Pack/inputs/form/threads  pack_into_glwe of 16, 48, 256 ciphertexts (box 8), form 0
//                                one keyswitch per input, form 1 the Fourier-domain sum;
//   BM_PackLevel/digits          the first level of a lookup of a 2048-entry table: the 256
//                                box centres of 1 or 2 digit accumulators packed (box 8)
//                                straight from them, in one pass over the packing key;
//   BM_Calibrate/threads         calibration of an 11-bit index from its bits (6 bootstraps,
//                                4 keyswitches);
//   BM_Lookup/threads            an 8-bit output read from a 2048-entry table;
//   BM_Build                     construction of a 2048-entry table with a 64-bit output;
//   BM_DigitNoise                noise of looked-up digits and of plain lookups, in bits.
// The thread pool is held to the given number of threads.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "fhe/box_packing_keyswitch.h"
#include "keys/key_context.h"
#include "largelut/large_lut.h"
#include "largelut/lwe_ciphertext_list.h"
#include "largelut/pack_into_glwe.h"
#include "lookup/lookup.h"
#include "lookup_unit.h"
#include "values/lwe_int.h"

using namespace molvar;
using namespace molvar::bench;
using fhe::u64;

namespace {

// Times op per iteration (manual time, best kept) with the pool held to `threads`.
void timed(benchmark::State& state, std::size_t threads, const std::function<void()>& op) {
  report_ratio(state, time_best(state, threads, op));
}

BENCHMARK(BM_PlainLookup)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

LweCiphertextList sample_inputs(std::size_t count) {
  std::vector<fhe::LweCiphertext> list;
  for (std::size_t t = 0; t < count; ++t) list.push_back(encrypt_short(static_cast<std::uint32_t>(t % 16)));
  return flatten_lwe_list(list);
}

void BM_Pack(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const bool fourier = state.range(1) != 0;
  const auto threads = static_cast<std::size_t>(state.range(2));
  const LweCiphertextList in = sample_inputs(count);
  const KeyContext& ctx = key_context();
  fhe::GlweCiphertext out;
  timed(state, threads, [&] {
    if (fourier)
      fhe::box_packing_keyswitch_fourier(fourier_packing_keyswitch_key(), in.data.data(), count, 8, out, threads);
    else
      fhe::box_packing_keyswitch(ctx.packing_keyswitch_key, in.data.data(), count, 8, out, threads);
  });
}
BENCHMARK(BM_Pack)
    ->ArgNames({"inputs", "fourier", "threads"})
    ->ArgsProduct({{1, 2, 4, 16}, {0, 1}, {1}})
    ->ArgsProduct({{16, 48, 256}, {1}, {1, 2}})
    ->Args({16, 0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_PackLevel(benchmark::State& state) {
  const auto digits = static_cast<std::size_t>(state.range(0));
  const KeyContext& ctx = key_context();
  const std::size_t n = ctx.polynomial_size;
  std::vector<Accumulator> accs;
  for (std::size_t u = 0; u < digits; ++u) {
    // An encrypted accumulator (uniform mask), as a rotated one is.
    Accumulator a = fhe::glwe_zero(ctx.glwe_dimension + 1, n);
    a.modulus = ctx.ciphertext_modulus;
    pack_into_glwe(sample_inputs(4), a, 512, 1);
    accs.push_back(std::move(a));
  }
  // The degrees of level 1 of an 11-bit layout: 256 box centres of size 1, 64 below zero.
  std::vector<std::size_t> degrees(256);
  for (std::size_t t = 0; t < degrees.size(); ++t) degrees[t] = t < 64 ? n - 64 + t : t - 64;
  std::vector<Accumulator> next(digits);
  std::vector<ExtractedPacking> packings;
  for (std::size_t u = 0; u < digits; ++u) packings.push_back({&accs[u], &next[u]});
  timed(state, 1, [&] {
    pack_extracted_into_glwe(ctx.packing_keyswitch_key, fourier_packing_keyswitch_key(), packings, degrees, 64, 8, 1);
  });
}
BENCHMARK(BM_PackLevel)->ArgName("digits")->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

std::vector<std::uint64_t> sample_table(std::size_t entries) {
  std::vector<std::uint64_t> t(entries);
  for (std::size_t v = 0; v < entries; ++v) t[v] = v * 0x9E3779B97F4A7C15ull + 11;
  return t;
}

std::vector<LweShort> encrypt_bits(std::uint64_t v, std::size_t width) {
  std::vector<LweShort> bits;
  for (std::size_t i = 0; i < width; ++i) bits.push_back(encrypt_short(static_cast<std::uint32_t>((v >> i) & 1)));
  return bits;
}

const LargeLut& table_2048x8() {
  static const LargeLut lut = build_large_lut(sample_table(2048), 8);
  return lut;
}

void BM_Calibrate(benchmark::State& state) {
  const auto bits = encrypt_bits(1234, 11);
  timed(state, static_cast<std::size_t>(state.range(0)),
        [&] { benchmark::DoNotOptimize(calibrate_bit(table_2048x8(), bits)); });
}
BENCHMARK(BM_Calibrate)->ArgName("threads")->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Lookup(benchmark::State& state) {
  const LwePacked pieces = calibrate_bit(table_2048x8(), encrypt_bits(1234, 11));
  LwePacked out;
  timed(state, static_cast<std::size_t>(state.range(0)), [&] { out = lookup(table_2048x8(), pieces); });
  if (decrypt_packed(out) != sample_table(2048)[1234] % 256) state.SkipWithError("wrong lookup result");
}
BENCHMARK(BM_Lookup)->ArgName("threads")->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Build(benchmark::State& state) {
  const auto table = sample_table(2048);
  timed(state, 1, [&] { benchmark::DoNotOptimize(build_large_lut(table, 64)); });
}
BENCHMARK(BM_Build)->UseManualTime()->Unit(benchmark::kMillisecond);

// Largest |phase - value * delta| over the samples, in bits.
double noise_bits(const std::vector<std::pair<LweShort, std::uint64_t>>& samples) {
  const KeyContext& ctx = key_context();
  double worst = 1;
  for (const auto& [c, v] : samples) {
    const auto e = static_cast<std::int64_t>(fhe::lwe_phase(ctx.big_lwe_secret_key, c) - v * ctx.delta);
    worst = std::max(worst, std::fabs(static_cast<double>(e)));
  }
  return std::log2(worst);
}

// Not a timing: the noise of looked-up digits (8 indices, 2 digits each) against that of
// 16 plain lookups, as counters.
void BM_DigitNoise(benchmark::State& state) {
  const auto table = sample_table(2048);
  const LweShort x = encrypt_short(5);
  const Accumulator plain_acc = generate_lut_plain({1, 2, 3, 0, 1, 2});
  std::vector<std::pair<LweShort, std::uint64_t>> digits, plain;
  for (auto _ : state) {
    for (std::uint64_t index : {0, 300, 777, 1023, 1024, 1500, 1999, 2047}) {
      const LwePacked out = lookup(table_2048x8(), calibrate_bit(table_2048x8(), encrypt_bits(index, 11)));
      for (std::size_t u = 0; u < out.v.size(); ++u) digits.emplace_back(out.v[u], (table[index] >> (4 * u)) & 15);
    }
    for (int i = 0; i < 16; ++i) plain.emplace_back(bootstrapped_lookup(x, plain_acc), 2);
  }
  state.counters["digit_noise_bits"] = noise_bits(digits);
  state.counters["plain_noise_bits"] = noise_bits(plain);
}
BENCHMARK(BM_DigitNoise)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
