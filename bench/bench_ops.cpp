// Short-ciphertext operations and integer arithmetic. Each benchmark reports the number of
// bootstrapped lookups per iteration ("lookups") and the time per lookup ("per_lookup").
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "arith/int_arith.h"
#include "arith/int_bits.h"
#include "arith/selection.h"
#include "arith/short_ops.h"
#include "keys/key_context.h"
#include "lookup/lookup.h"
#include "values/lwe_int.h"

using namespace molvar;

namespace {
// Makes the key context and runs op once before counting, so per-thread setup such as cached
// ciphertexts stays out of the figures; lookups is the counter's growth over the timed loop
// divided by the iteration count.
void run(benchmark::State& state, const std::function<void()>& op) {
  key_context();
  op();  // warm-up: per-thread caches
  // Read after the warm-up, so the warm-up's lookups are not counted.
  const std::uint64_t before = lookup_count();
  for (auto _ : state) op();
  const double lookups = static_cast<double>(lookup_count() - before) /
                         static_cast<double>(state.iterations());
  state.counters["lookups"] = lookups;
  // The library turns total lookups, taken as a rate and inverted, into elapsed time per lookup;
  // this is skipped when op does no lookup, which would divide by zero.
  if (lookups > 0)
    state.counters["per_lookup"] = benchmark::Counter(
        lookups * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Each benchmark encrypts its inputs once, outside run, so only the operation is timed and
// counted.
void BM_TableLookup(benchmark::State& s) {
  const LweShort x = encrypt_short(5);
  run(s, [&] { benchmark::DoNotOptimize(table_lookup(x, {1, 2, 3, 0, 1, 2})); });
}
void BM_EncryptedTableLookup2(benchmark::State& s) {
  const LweShort c = encrypt_short(1), x = encrypt_short(2), y = encrypt_short(3);
  run(s, [&] { benchmark::DoNotOptimize(encrypted_table_lookup({x, y}, c)); });
}
void BM_FullAdder(benchmark::State& s) {
  const LweShort a = encrypt_short(3), b = encrypt_short(2), c = encrypt_short(1);
  run(s, [&] { benchmark::DoNotOptimize(full_adder(a, b, c)); });
}
void BM_CmuxPacked8(benchmark::State& s) {
  const LweShort c = encrypt_short(1);
  const LwePacked x = encrypt_packed(0x12, 8), y = encrypt_packed(0x34, 8);
  run(s, [&] { benchmark::DoNotOptimize(cmux_packed(c, x, y)); });
}
void BM_ToBit8(benchmark::State& s) {
  const LweInt x = encrypt_int(0xA5, 8);
  run(s, [&] { benchmark::DoNotOptimize(int_to_bits(x)); });
}

// Both operands have range(0) bits and the constants are cut to that width: 8 bits gives a = 0xEF
// and b = 0x34, while 16 bits keeps the full 0xBEEF and 0x1234.
template <typename F>
void int_binary(benchmark::State& s, F f) {
  const std::size_t bits = static_cast<std::size_t>(s.range(0));
  const LweInt a = encrypt_int(0xBEEF & ((1u << bits) - 1), bits);
  const LweInt b = encrypt_int(0x1234 & ((1u << bits) - 1), bits);
  // The digit vectors are passed, not the LweInt, since that is what the arithmetic functions
  // take.
  run(s, [&] { benchmark::DoNotOptimize(f(a.v, b.v)); });
}
// a of range(0) bits against b of range(1) bits: the digits only the wider one has.
template <typename F>
void int_binary_mixed(benchmark::State& s, F f) {
  const std::size_t a_bits = static_cast<std::size_t>(s.range(0)), b_bits = static_cast<std::size_t>(s.range(1));
  // For {8, 16}: a = 0xEF on 8 bits, b = 0x1234 on 16 bits.
  const LweInt a = encrypt_int(0xBEEF & ((1u << a_bits) - 1), a_bits);
  const LweInt b = encrypt_int(0x1234 & ((1u << b_bits) - 1), b_bits);
  run(s, [&] { benchmark::DoNotOptimize(f(a.v, b.v)); });
}
void BM_IntAdd(benchmark::State& s) { int_binary(s, lwe_add_int); }
void BM_IntSub(benchmark::State& s) { int_binary(s, lwe_sub_int); }
void BM_IntLt(benchmark::State& s) { int_binary(s, lwe_lt_int); }
void BM_IntEq(benchmark::State& s) { int_binary(s, lwe_eq_int); }
void BM_IntMul(benchmark::State& s) { int_binary(s, lwe_mul_int); }
void BM_IntLtMixed(benchmark::State& s) { int_binary_mixed(s, lwe_lt_int); }
void BM_IntEqMixed(benchmark::State& s) { int_binary_mixed(s, lwe_eq_int); }
void BM_IntOddShift16(benchmark::State& s) {
  const LweInt a = encrypt_int(0xBEEF, 16);
  run(s, [&] { benchmark::DoNotOptimize(rshift(a, 3)); });
}
}  // namespace

BENCHMARK(BM_TableLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptedTableLookup2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullAdder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmuxPacked8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToBit8)->Unit(benchmark::kMillisecond);
// Each Arg is the operand width in bits, read by int_binary as range(0).
BENCHMARK(BM_IntAdd)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntSub)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntLt)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntEq)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntMul)->Arg(8)->Unit(benchmark::kMillisecond);
// Both orders are run, so either operand can be the wider one.
BENCHMARK(BM_IntLtMixed)->Args({8, 16})->Args({16, 8})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntEqMixed)->Args({8, 16})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntOddShift16)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
