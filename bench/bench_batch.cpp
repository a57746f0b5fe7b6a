// Batched lookups in the engine: many independent lookups (keyswitch, blind rotation,
// extraction) through keyswitch_blind_rotate_batch, against the same lookups one at a time,
// and the share of a rotation's time that goes into streaming the bootstrapping key.
//
// Figures, all against plain lookups measured in the same run (keyswitch, rotation and
// extraction of one input at a time, pool held to one thread):
//   BM_PlainLookup             one plain lookup, best wall and processor time (the unit);
//   BM_Paired/threads:T        kBatch lookups one at a time on T threads (as they run today) and
//                              as one batch, each round timed back to back with kBatch plain
//                              lookups; medians of the per-round ratios (see there);
//   BM_GroupSweep/threads:T    the batch with groups of 1 to 32, paired the same way;
//   BM_Keyswitches             kBatch keyswitches one at a time and through keyswitch_each;
//   BM_RotationStep            processor time per step of one rotation (one thread), one rotation
//                              alone (group 1) or in a group: key:0 a key small enough to stay
//                              in the core's cache; key:1 the full key, used rotation after
//                              rotation (it stays in the shared last-level cache if it fits);
//                              key:2 the full key with the shared cache cleared before each run
//                              (the key comes from memory); stream_share = 1 - hot / this.
// Processor time (cpu_...) is given beside wall time because a machine whose cores other
// processes share disturbs it less; it still counts the time a thread waits for memory.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <time.h>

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

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Best wall and processor times over the timed runs of a benchmark.
class BestTimes {
 public:
  void start() {
    wall0_ = std::chrono::steady_clock::now();
    cpu0_ = process_cpu_seconds();
  }
  // Ends a timed run and hands its wall time to the benchmark.
  void stop(benchmark::State& state) {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0_).count();
    const double cpu = process_cpu_seconds() - cpu0_;
    state.SetIterationTime(wall);
    wall_ = std::min(wall_, wall);
    cpu_ = std::min(cpu_, cpu);
  }
  double wall() const { return wall_; }
  double cpu() const { return cpu_; }

 private:
  std::chrono::steady_clock::time_point wall0_;
  double cpu0_ = 0, wall_ = 1e9, cpu_ = 1e9;
};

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

BestTimes g_plain;  // the unit; 1e9 until it ran

// One lookup, one thread: the unit.
void BM_PlainLookup(benchmark::State& state) {
  const Keys& k = keys();
  const Work& w = work();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
  std::vector<u64> small(kSmall + 1);
  BestTimes t;
  std::size_t i = 0, wrong = 0;
  for (auto _ : state) {
    GlweCiphertext acc = glwe_trivial(k.fbsk.glwe_size, w.tables[i].data(), N);
    t.start();
    keyswitch(k.cksk, w.inputs[i].data.data(), small.data(), 1);
    blind_rotate_assign(acc, small.data(), k.fbsk, 1);
    const LweCiphertext out = sample_extract(acc, kExtract);
    t.stop(state);
    wrong += wrong_result(out, i);
    i = (i + 1) % kBatch;
  }
  g_plain = t;
  state.counters["best_ms"] = t.wall() * 1e3;
  state.counters["cpu_ms"] = t.cpu() * 1e3;
  if (wrong) state.SkipWithError("wrong lookup result");
}
BENCHMARK(BM_PlainLookup)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The lookups one at a time on `threads` threads, or as one batch (group > 0); returns the
// wall and process times, and counts wrong results into *wrong.
struct Times {
  double wall, cpu;
};

Times run_lookups(std::size_t threads, std::size_t group, std::size_t* wrong) {
  const Keys& k = keys();
  const Work& w = work();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  std::vector<GlweCiphertext> accs;
  std::vector<GlweCiphertext*> acc_ptrs;
  std::vector<const u64*> in;
  for (std::size_t i = 0; i < kBatch; ++i) accs.push_back(glwe_trivial(k.fbsk.glwe_size, w.tables[i].data(), N));
  for (std::size_t i = 0; i < kBatch; ++i) {
    acc_ptrs.push_back(&accs[i]);
    in.push_back(w.inputs[i].data.data());
  }
  std::vector<u64> small(kSmall + 1);
  std::vector<LweCiphertext> out;
  const auto w0 = std::chrono::steady_clock::now();
  const double c0 = process_cpu_seconds();
  if (group > 0) {
    keyswitch_blind_rotate_batch(k.cksk, k.fbsk, in.data(), acc_ptrs.data(), kBatch, threads, group);
    for (const auto& a : accs) out.push_back(sample_extract(a, kExtract));
  } else {
    for (std::size_t i = 0; i < kBatch; ++i) {
      keyswitch(k.cksk, in[i], small.data(), threads);
      blind_rotate_assign(accs[i], small.data(), k.fbsk, threads);
      out.push_back(sample_extract(accs[i], kExtract));
    }
  }
  const Times t{std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count(),
                process_cpu_seconds() - c0};
  *wrong += count_wrong(out);
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The comparisons that a busy machine disturbs least: every round times kBatch plain lookups
// (one at a time, one thread) and, back to back with them, the other ways of doing the same
// lookups; the counters are medians over the rounds of the per-round figures.
//
// BM_Paired/threads:T: the lookups one at a time on T threads (as they run today) and the
// batch (group size kBlindRotateGroup) on T threads:
//   batch_x_lookup, one_at_a_time_x_lookup  time per lookup / plain lookup (wall);
//   cpu_batch_x_lookup                      the same by processor time of the process;
//   batch_per_s, one_at_a_time_per_s        lookups per second;
//   batch_speedup                           one at a time / batch (wall).
void BM_Paired(benchmark::State& state) {
  const std::size_t threads = static_cast<std::size_t>(state.range(0));
  std::vector<double> batch, alone, cpu_batch, batch_rate, alone_rate, speedup;
  std::size_t wrong = 0;
  const double n = static_cast<double>(kBatch);
  for (auto _ : state) {
    const Times plain = run_lookups(1, 0, &wrong);
    const Times one = threads == 1 ? plain : run_lookups(threads, 0, &wrong);
    const Times b = run_lookups(threads, kBlindRotateGroup, &wrong);
    state.SetIterationTime(plain.wall + (threads == 1 ? 0 : one.wall) + b.wall);
    batch.push_back(b.wall / plain.wall);
    alone.push_back(one.wall / plain.wall);
    cpu_batch.push_back(b.cpu / plain.cpu);
    batch_rate.push_back(n / b.wall);
    alone_rate.push_back(n / one.wall);
    speedup.push_back(one.wall / b.wall);
  }
  state.counters["batch_x_lookup"] = median(batch);
  state.counters["one_at_a_time_x_lookup"] = median(alone);
  state.counters["cpu_batch_x_lookup"] = median(cpu_batch);
  state.counters["batch_per_s"] = median(batch_rate);
  state.counters["one_at_a_time_per_s"] = median(alone_rate);
  state.counters["batch_speedup"] = median(speedup);
  if (wrong) state.SkipWithError("wrong lookup result");
}
BENCHMARK(BM_Paired)->ArgName("threads")->Arg(1)->Arg(2)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// BM_GroupSweep/threads:T: the batch with groups of 1 to 32 on T threads; g<G> = time per
// lookup / plain lookup (wall), cpu_g<G> the same by processor time.
void BM_GroupSweep(benchmark::State& state) {
  const std::size_t threads = static_cast<std::size_t>(state.range(0));
  const std::size_t groups[] = {1, 2, 4, 8, 16, 32};
  std::map<std::size_t, std::vector<double>> wall, cpu;
  std::size_t wrong = 0;
  for (auto _ : state) {
    const Times plain = run_lookups(1, 0, &wrong);
    double total = plain.wall;
    for (std::size_t g : groups) {
      const Times b = run_lookups(threads, g, &wrong);
      total += b.wall;
      wall[g].push_back(b.wall / plain.wall);
      cpu[g].push_back(b.cpu / plain.cpu);
    }
    state.SetIterationTime(total);
  }
  for (std::size_t g : groups) {
    state.counters["g" + std::to_string(g)] = median(wall[g]);
    state.counters["cpu_g" + std::to_string(g)] = median(cpu[g]);
  }
  if (wrong) state.SkipWithError("wrong lookup result");
}
BENCHMARK(BM_GroupSweep)->ArgName("threads")->Arg(1)->Arg(2)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// kBatch keyswitches, one at a time (together:1) or through keyswitch_each, on one thread.
void BM_Keyswitches(benchmark::State& state) {
  const Keys& k = keys();
  const Work& w = work();
  const bool together = state.range(0) != 0;
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
  std::vector<std::vector<u64>> small(kBatch, std::vector<u64>(kSmall + 1));
  std::vector<const u64*> in;
  std::vector<u64*> out;
  for (std::size_t i = 0; i < kBatch; ++i) {
    in.push_back(w.inputs[i].data.data());
    out.push_back(small[i].data());
  }
  BestTimes t;
  for (auto _ : state) {
    t.start();
    if (together)
      keyswitch_each(k.cksk, in.data(), kBatch, out.data(), 1);
    else
      for (std::size_t i = 0; i < kBatch; ++i) keyswitch(k.cksk, in[i], out[i], 1);
    t.stop(state);
    benchmark::DoNotOptimize(small[0].data());
  }
  state.counters["per_ms"] = t.wall() / static_cast<double>(kBatch) * 1e3;
  state.counters["cpu_per_ms"] = t.cpu() / static_cast<double>(kBatch) * 1e3;
  if (g_plain.wall() < 1e9) state.counters["cpu_x_lookup"] = t.cpu() / static_cast<double>(kBatch) / g_plain.cpu();
}
BENCHMARK(BM_Keyswitches)->ArgName("together")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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

// Reads a buffer twice the size of the shared cache, which pushes the key out of it (reads
// only, so that no dirty lines are left to be written back during the timed run).
void clear_shared_cache() {
  static const std::vector<u64> junk(std::size_t{640} << 17, 1);  // 640 MB
  u64 sum = 0;
  for (std::size_t i = 0; i < junk.size(); i += 8) sum += junk[i];
  benchmark::DoNotOptimize(sum);
}

std::map<std::size_t, double> g_hot_step;  // group size -> processor seconds per step, hot key

// Processor time per step and rotation of a group of `group` rotations (1: blind_rotate_assign
// on one thread); range(1): 0 hot key, 1 full key, 2 full key from memory.
void BM_RotationStep(benchmark::State& state) {
  const std::size_t group = static_cast<std::size_t>(state.range(0));
  const int where = static_cast<int>(state.range(1));
  const bool hot = where == 0;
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
  BestTimes t;
  for (auto _ : state) {
    std::vector<GlweCiphertext> accs(group, glwe_trivial(key.glwe_size, body.data(), N));
    std::vector<GlweCiphertext*> acc_ptrs;
    for (auto& a : accs) acc_ptrs.push_back(&a);
    if (where == 2) clear_shared_cache();
    t.start();
    for (std::size_t r = 0; r < rounds; ++r) {
      if (group == 1)
        blind_rotate_assign(accs[0], in[0], key, 1);
      else
        blind_rotate_batch(acc_ptrs.data(), in.data(), group, key, 1, group);
    }
    t.stop(state);
    benchmark::DoNotOptimize(accs[0].data.data());
  }
  const double steps = static_cast<double>(rounds * dim * group);
  state.counters["step_us"] = t.wall() / steps * 1e6;
  state.counters["cpu_step_us"] = t.cpu() / steps * 1e6;
  if (hot)
    g_hot_step[group] = t.cpu() / steps;
  else if (g_hot_step.count(group))
    state.counters["stream_share"] = 1 - g_hot_step[group] / (t.cpu() / steps);
}
BENCHMARK(BM_RotationStep)
    ->ArgNames({"group", "key"})
    ->ArgsProduct({{1, 2, 4, 8, 16}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
