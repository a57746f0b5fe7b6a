// Batched lookups in the engine: many independent lookups (keyswitch, blind rotation,
// extraction) through keyswitch_blind_rotate_batch, against the same lookups one at a time,
// and the share of a rotation's time that goes into streaming the bootstrapping key.
//
// Figures, all against one plain lookup measured first in the same run (keyswitch, rotation
// and extraction of one input, pool held to one thread, best time):
//   BM_OneAtATime/threads:T    kBatch lookups one after another, as the lookups run today (the
//                              keyswitch and each rotation spread over T threads);
//   BM_Batch/threads:T/group:G the same lookups in one batch of groups of at most G;
//     x_lookup                 time per lookup / plain lookup;
//     per_s                    lookups per second;
//     x_one_at_a_time          throughput against BM_OneAtATime on as many threads;
//   BM_RotationStep            time per step of one rotation: with a key small enough to stay
//                              in the core's cache (hot) and with the full key streamed from
//                              the shared cache or memory (streamed), one rotation alone and
//                              in a group; stream_share = 1 - hot / streamed.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fhe/blind_rotate.h"
#include "fhe/blind_rotate_batch.h"
#include "fhe/bootstrap_key.h"
#include "fhe/keyswitch.h"
#include "fhe/sample_extract.h"

using namespace fhe;

namespace {

constexpr std::size_t N = params::kPolynomialSize;
constexpr std::size_t kSmall = params::kLweDimension;
constexpr std::size_t kBatch = 64;  // the elements of the XOR of two 64-element lists
constexpr std::size_t kExtract = N / 32;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The keys as the system holds them: the bootstrapping key without the GGSWs of 1 - s_i,
// the compact keyswitching key.
struct Keys {
  LweSecretKey small, big;
  GlweSecretKey glwe;
  FourierMultiBitBootstrapKey fbsk;
  CompactKeyswitchKey cksk;
};

EncryptionRandomGenerator& enc_gen() {
  static EncryptionRandomGenerator g(system_seed(), system_seed());
  return g;
}

const Keys& keys() {
  static const Keys* k = [] {
    auto* k = new Keys;
    SecretRandomGenerator sg(system_seed());
    auto& eg = enc_gen();
    k->small = generate_lwe_secret_key(sg, kSmall);
    k->glwe = generate_glwe_secret_key(sg, params::kGlweDimension, N);
    k->big = glwe_key_as_lwe_key(k->glwe);
    auto bsk = allocate_multi_bit_bootstrap_key(kSmall, params::kGlweDimension + 1, N, params::kPbsBaseLog,
                                                params::kPbsLevel);
    generate_multi_bit_bootstrap_key(bsk, k->small, k->glwe,
                                     NoiseDistribution::gaussian(params::kGlweNoiseStdDev), eg);
    k->fbsk = allocate_fourier_multi_bit_bootstrap_key(kSmall, params::kGlweDimension + 1, N,
                                                       params::kPbsBaseLog, params::kPbsLevel);
    convert_to_fourier(bsk, k->fbsk);
    drop_complement_ggsws(k->fbsk);
    k->cksk = make_compact_keyswitch_key(generate_lwe_keyswitch_key(
        k->big, k->small, params::kKsBaseLog, params::kKsLevel,
        NoiseDistribution::gaussian(params::kLweNoiseStdDev), eg));
    return k;
  }();
  return *k;
}

// The table of input v is entry (v + t) mod 4 for table t: every input has a table of its own.
std::vector<u64> table_body(std::size_t t) {
  std::vector<u64> body(N);
  for (std::size_t j = 0; j < N; ++j) body[j] = (((j / (N / 16)) + t) % 4) << 59;
  return body;
}

struct Work {
  std::vector<LweCiphertext> inputs;
  std::vector<std::vector<u64>> tables;
  std::vector<u64> expected;
};

const Work& work() {
  static const Work* w = [] {
    auto* w = new Work;
    for (std::size_t i = 0; i < kBatch; ++i) {
      const u64 v = i % 16;
      w->inputs.push_back(lwe_encrypt(keys().big, v << 59, NoiseDistribution::gaussian(params::kLweNoiseStdDev),
                                      enc_gen()));
      w->tables.push_back(table_body(i % 4));
      w->expected.push_back((v + i % 4) % 4);
    }
    return w;
  }();
  return *w;
}

bool wrong_result(const LweCiphertext& out, std::size_t i) {
  return ((lwe_phase(keys().big, out) + (u64{1} << 58)) >> 59) % 4 != work().expected[i];
}

std::size_t count_wrong(const std::vector<LweCiphertext>& out) {
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < out.size(); ++i) wrong += wrong_result(out[i], i);
  return wrong;
}

double g_plain = 0;                          // seconds, best plain lookup of this run
std::map<std::size_t, double> g_one_at_a_time;  // threads -> seconds per kBatch lookups

void report(benchmark::State& state, double best_batch_seconds) {
  const double per = best_batch_seconds / static_cast<double>(kBatch);
  state.counters["per_s"] = 1.0 / per;
  state.counters["best_ms"] = best_batch_seconds * 1e3;
  if (g_plain > 0) state.counters["x_lookup"] = per / g_plain;
}

// One lookup, one thread: the unit.
void BM_PlainLookup(benchmark::State& state) {
  const Keys& k = keys();
  const Work& w = work();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
  std::vector<u64> small(kSmall + 1);
  double best = 1e9;
  std::size_t i = 0, wrong = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    keyswitch(k.cksk, w.inputs[i].data.data(), small.data(), 1);
    GlweCiphertext acc = glwe_trivial(k.fbsk.glwe_size, w.tables[i].data(), N);
    blind_rotate_assign(acc, small.data(), k.fbsk, 1);
    const LweCiphertext out = sample_extract(acc, kExtract);
    const double t = seconds_since(t0);
    state.SetIterationTime(t);
    best = std::min(best, t);
    wrong += wrong_result(out, i);
    i = (i + 1) % kBatch;
  }
  g_plain = best;
  state.counters["best_ms"] = best * 1e3;
  if (wrong) state.SkipWithError("wrong lookup result");
}
BENCHMARK(BM_PlainLookup)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// kBatch lookups one after another, each keyswitch and rotation given the threads.
void BM_OneAtATime(benchmark::State& state) {
  const Keys& k = keys();
  const Work& w = work();
  const std::size_t threads = static_cast<std::size_t>(state.range(0));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  std::vector<u64> small(kSmall + 1);
  double best = 1e9;
  std::size_t wrong = 0;
  for (auto _ : state) {
    std::vector<LweCiphertext> out;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kBatch; ++i) {
      keyswitch(k.cksk, w.inputs[i].data.data(), small.data(), threads);
      GlweCiphertext acc = glwe_trivial(k.fbsk.glwe_size, w.tables[i].data(), N);
      blind_rotate_assign(acc, small.data(), k.fbsk, threads);
      out.push_back(sample_extract(acc, kExtract));
    }
    const double t = seconds_since(t0);
    state.SetIterationTime(t);
    best = std::min(best, t);
    wrong += count_wrong(out);
  }
  g_one_at_a_time[threads] = best;
  report(state, best);
  if (wrong) state.SkipWithError("wrong lookup result");
}
BENCHMARK(BM_OneAtATime)->ArgName("threads")->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same kBatch lookups as one batch.
void BM_Batch(benchmark::State& state) {
  const Keys& k = keys();
  const Work& w = work();
  const std::size_t threads = static_cast<std::size_t>(state.range(0));
  const std::size_t group = static_cast<std::size_t>(state.range(1));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  std::vector<const u64*> in;
  for (const auto& c : w.inputs) in.push_back(c.data.data());
  double best = 1e9;
  std::size_t wrong = 0;
  for (auto _ : state) {
    std::vector<GlweCiphertext> accs;
    std::vector<GlweCiphertext*> acc_ptrs;
    for (std::size_t i = 0; i < kBatch; ++i) accs.push_back(glwe_trivial(k.fbsk.glwe_size, w.tables[i].data(), N));
    for (auto& a : accs) acc_ptrs.push_back(&a);
    std::vector<LweCiphertext> out;
    const auto t0 = std::chrono::steady_clock::now();
    keyswitch_blind_rotate_batch(k.cksk, k.fbsk, in.data(), acc_ptrs.data(), kBatch, threads, group);
    for (const auto& a : accs) out.push_back(sample_extract(a, kExtract));
    const double t = seconds_since(t0);
    state.SetIterationTime(t);
    best = std::min(best, t);
    wrong += count_wrong(out);
  }
  report(state, best);
  if (g_one_at_a_time.count(threads)) state.counters["x_one_at_a_time"] = g_one_at_a_time[threads] / best;
  if (wrong) state.SkipWithError("wrong lookup result");
}
BENCHMARK(BM_Batch)
    ->ArgNames({"threads", "group"})
    ->ArgsProduct({{1, 2}, {1, 2, 4, 8, 16, 32}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------ the key stream

// The first `dim` GGSWs of the key as a key of input dimension dim: 64 KB each, so that 16
// of them (1 MB) stay in the level-2 cache of a core.
FourierMultiBitBootstrapKey leading_ggsws(std::size_t dim) {
  const auto& full = keys().fbsk;
  FourierMultiBitBootstrapKey k = allocate_fourier_multi_bit_bootstrap_key(
      dim, full.glwe_size, full.polynomial_size, full.base_log, full.level_count);
  const std::size_t doubles = full.ggsw_shape().fourier_polys() * full.polynomial_size;
  for (std::size_t i = 0; i < dim; ++i)
    std::memcpy(k.data.get() + ggsw_of_secret(i) * doubles, full.ggsw(ggsw_of_secret(i)), doubles * sizeof(double));
  drop_complement_ggsws(k);
  return k;
}

// Small-key ciphertexts with a uniform mask of dimension dim (every step taken).
std::vector<std::vector<u64>> uniform_inputs(std::size_t count, std::size_t dim) {
  std::vector<std::vector<u64>> out(count, std::vector<u64>(dim + 1));
  for (auto& c : out) fill_uniform(enc_gen(), c.data(), c.size());
  return out;
}

std::map<std::size_t, double> g_hot_step;  // group size -> seconds per rotation step, hot key

// Time per step and rotation of a group of `group` rotations (1: blind_rotate_assign on one
// thread), key hot (range(1) = 1) or streamed (0).
void BM_RotationStep(benchmark::State& state) {
  const std::size_t group = static_cast<std::size_t>(state.range(0));
  const bool hot = state.range(1) != 0;
  const std::size_t dim = hot ? 16 : kSmall;
  const FourierMultiBitBootstrapKey hot_key = hot ? leading_ggsws(dim) : FourierMultiBitBootstrapKey{};
  const FourierMultiBitBootstrapKey& key = hot ? hot_key : keys().fbsk;
  // As many steps per timed run as a full rotation has.
  const std::size_t rounds = hot ? kSmall / dim : 1;
  const auto inputs = uniform_inputs(group, dim);
  std::vector<const u64*> in;
  for (const auto& c : inputs) in.push_back(c.data());
  const auto body = table_body(0);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
  double best = 1e9;
  for (auto _ : state) {
    std::vector<GlweCiphertext> accs(group, glwe_trivial(key.glwe_size, body.data(), N));
    std::vector<GlweCiphertext*> acc_ptrs;
    for (auto& a : accs) acc_ptrs.push_back(&a);
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t r = 0; r < rounds; ++r) {
      if (group == 1)
        blind_rotate_assign(accs[0], in[0], key, 1);
      else
        blind_rotate_batch(acc_ptrs.data(), in.data(), group, key, 1, group);
    }
    const double t = seconds_since(t0);
    state.SetIterationTime(t);
    best = std::min(best, t);
    benchmark::DoNotOptimize(accs[0].data.data());
  }
  const double per_step = best / static_cast<double>(rounds * dim * group);
  state.counters["step_us"] = per_step * 1e6;
  if (hot) g_hot_step[group] = per_step;
  else if (g_hot_step.count(group)) state.counters["stream_share"] = 1 - g_hot_step[group] / per_step;
}
BENCHMARK(BM_RotationStep)
    ->ArgNames({"group", "hot"})
    ->ArgsProduct({{1, 2, 4, 8, 16}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
