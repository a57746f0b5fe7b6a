// Engine benchmarks: transforms (the engine's own against FFTW), external product, blind
// rotation against the transform floor, keyswitches, a complete bootstrapped lookup on one
// and two threads, and generation of the base keys.
//
// Derived figures are reported as counters:
//   BM_TransformFloor        863 x (2 forward + 2 backward) transforms, the engine's own;
//   BM_BlindRotate x_floor   blind rotation time / transform floor measured in this run;
//   BM_Lookup ks_share       keyswitch time / lookup time;
//   BM_Lookup/threads:2 x_one_thread, BM_TwoLookups speedup: against one lookup on one thread.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "fhe/blind_rotate.h"
#include "fhe/bootstrap_key.h"
#include "fhe/fft.h"
#include "fhe/ggsw.h"
#include "fhe/keyswitch.h"
#include "fhe/packing_keyswitch.h"
#include "fhe/sample_extract.h"

using namespace fhe;

namespace {

// The polynomial size of every GLWE and transform here; lookup_table cuts it into 16 boxes of N/16
// coefficients each.
constexpr std::size_t N = params::kPolynomialSize;
constexpr std::size_t kSmall = params::kLweDimension;

// Wall seconds on the steady clock since t0. The manual-time benchmarks hand this to
// SetIterationTime, so only the span they choose is reported.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The keys of one parameter set, generated once for the whole run.
struct Keys {
  LweSecretKey small, big;
  GlweSecretKey glwe;
  FourierMultiBitBootstrapKey fbsk;
  LweKeyswitchKey ksk;
  CompactKeyswitchKey cksk;
  LwePackingKeyswitchKey pksk;
};

// A function-local static, so key generation and every encryption in the run draw from this one
// generator.
EncryptionRandomGenerator& enc_gen() {
  static EncryptionRandomGenerator g(system_seed(), system_seed());
  return g;
}

// Built on the first call and kept for the whole process; the C++ rules for local statics make the
// first call do the work exactly once. The big LWE key is derived from the GLWE key, and the
// keyswitching key maps from it to the small key. Whichever benchmark runs first pays for this
// generation outside its timed loop, because each benchmark calls keys() before the loop.
const Keys& keys() {
  static const Keys* k = [] {
    auto* k = new Keys;
    SecretRandomGenerator sg(system_seed());
    auto& eg = enc_gen();
    k->small = generate_lwe_secret_key(sg, kSmall);
    k->glwe = generate_glwe_secret_key(sg, params::kGlweDimension, N);
    k->big = glwe_key_as_lwe_key(k->glwe);
    // The standard-domain key is a local: only its Fourier form survives in Keys, and bsk is freed
    // when the lambda returns.
    auto bsk = allocate_multi_bit_bootstrap_key(kSmall, params::kGlweDimension + 1, N, params::kPbsBaseLog,
                                                params::kPbsLevel);
    generate_multi_bit_bootstrap_key(bsk, k->small, k->glwe,
                                     NoiseDistribution::gaussian(params::kGlweNoiseStdDev), eg);
    k->fbsk = allocate_fourier_multi_bit_bootstrap_key(kSmall, params::kGlweDimension + 1, N,
                                                       params::kPbsBaseLog, params::kPbsLevel);
    convert_to_fourier(bsk, k->fbsk);
    k->ksk = generate_lwe_keyswitch_key(k->big, k->small, params::kKsBaseLog, params::kKsLevel,
                                        NoiseDistribution::gaussian(params::kLweNoiseStdDev), eg);
    k->cksk = make_compact_keyswitch_key(k->ksk);
    k->pksk = generate_lwe_packing_keyswitch_key(k->big, k->glwe, 23, 1,
                                                 NoiseDistribution::gaussian(params::kGlweNoiseStdDev), eg);
    return k;
  }();
  return *k;
}

// A fixed seed gives the same full 64-bit words in every run, so transform timings compare across
// runs.
std::vector<u64> random_torus(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<u64> v(n);
  for (auto& x : v) x = rng();
  return v;
}

// Coefficient j lies in box j / (N/16) and holds (box mod 4) << 59. For example, the first
// coefficient of box 6 holds 2 << 59.
std::vector<u64> lookup_table() {
  std::vector<u64> lut(N);
  for (std::size_t j = 0; j < N; ++j) lut[j] = ((j / (N / 16)) % 4) << 59;
  return lut;
}

// The message sits in bits 59 and up. Messages 0 to 15 are used here, and their box index in
// lookup_table is the message itself.
LweCiphertext big_input(u64 message) {
  return lwe_encrypt(keys().big, message << 59, NoiseDistribution::gaussian(params::kLweNoiseStdDev), enc_gen());
}

// Value v owns the box of coefficients 128v .. 128v + 127; extraction reads the middle of
// box 0, so that the switched phase may stray up to 63 units either way.
constexpr std::size_t kExtract = N / 32;

// One bootstrapped lookup: keyswitch, blind rotation, extraction of the middle of box 0.
LweCiphertext lookup(const LweCiphertext& in, const std::vector<u64>& lut, std::size_t threads,
                     std::vector<u64>& small) {
  const Keys& k = keys();
  // The keyswitch always runs as one task; `threads` only reaches the blind rotation. `small` is
  // caller scratch of kSmall + 1 words and is overwritten.
  keyswitch(k.cksk, in.data.data(), small.data(), 1);
  GlweCiphertext acc = glwe_trivial(k.fbsk.glwe_size, lut.data(), N);
  blind_rotate_assign(acc, small.data(), k.fbsk, threads);
  return sample_extract(acc, kExtract);
}

// ------------------------------------------------------------------ transforms

class ScopedVariant {
 public:
  // prev_ is declared before ok_, so the active variant is read before fft_select_variant changes
  // it. The destructor restores it even when the selection failed, which leaves later benchmarks
  // on the variant that was active before.
  explicit ScopedVariant(FftVariant v) : prev_(fft_active_variant()), ok_(fft_select_variant(v)) {}
  ~ScopedVariant() { fft_select_variant(prev_); }
  bool ok() const { return ok_; }

 private:
  FftVariant prev_;
  bool ok_;
};

void BM_FftForward(benchmark::State& state) {
  ScopedVariant variant(static_cast<FftVariant>(state.range(0)));
  // Returning here still runs the destructor, so the previous variant stays selected.
  if (!variant.ok()) return state.SkipWithError("variant not supported here");
  const auto a = random_torus(N, 1);
  FourierBuffer f = make_fourier_buffer(N);
  for (auto _ : state) {
    fft_forward_torus(f.get(), a.data());
    benchmark::DoNotOptimize(f.get());
    benchmark::ClobberMemory();
  }
  state.SetLabel(fft_implementation_name());
}

void BM_FftBackward(benchmark::State& state) {
  ScopedVariant variant(static_cast<FftVariant>(state.range(0)));
  if (!variant.ok()) return state.SkipWithError("variant not supported here");
  const auto a = random_torus(N, 2);
  FourierBuffer f = make_fourier_buffer(N), g = make_fourier_buffer(N);
  // The spectrum is made once, outside the loop. Each iteration copies it into g, and out keeps
  // accumulating across iterations; the wraparound modulo 2^64 does not affect the timing.
  fft_forward_torus(f.get(), a.data());
  std::vector<u64> out(N, 0);
  for (auto _ : state) {
    std::copy(f.get(), f.get() + N, g.get());  // the backward transform clobbers its input
    fft_backward_add_torus(out.data(), g.get());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(fft_implementation_name()) + ", includes a 16 KB copy");
}

// Each argument is cast to FftVariant by ScopedVariant, so every transform benchmark runs once per
// variant 0, 1 and 2.
#define VARIANT_ARGS ArgName("variant")->Arg(0)->Arg(1)->Arg(2)

BENCHMARK(BM_FftForward)->VARIANT_ARGS;
BENCHMARK(BM_FftBackward)->VARIANT_ARGS;

// The reference: FFTW's N/2-point complex transform with the negacyclic twist, as the engine
// did before it had its own transform.
struct FftwReference {
  fftw_plan fwd, bwd;
  std::vector<std::complex<double>> twist, untwist;
  fftw_complex *in, *out;
  // The plans are made with FFTW_MEASURE, which times trial transforms on in and out; this happens
  // before any data is written to them. Both plans are unnormalised, and untwist carries the 1/h
  // that undoes the pair.
  FftwReference() {
    const int h = static_cast<int>(N / 2);
    in = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * h));
    out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * h));
    fwd = fftw_plan_dft_1d(h, in, out, FFTW_BACKWARD, FFTW_MEASURE);
    bwd = fftw_plan_dft_1d(h, out, in, FFTW_FORWARD, FFTW_MEASURE);
    for (int j = 0; j < h; ++j) {
      const double t = M_PI * j / static_cast<double>(N);
      twist.emplace_back(std::cos(t), std::sin(t));
      untwist.push_back(std::complex<double>(std::cos(t), -std::sin(t)) / static_cast<double>(h));
    }
  }
  // Folds coefficient j with coefficient j + N/2 into one complex value, read as signed integers,
  // and multiplies it by e^{i pi j / N}. This turns the negacyclic size-N product into a cyclic
  // N/2-point transform, whose result is left in `out`.
  void forward(const u64* a) {
    auto* z = reinterpret_cast<std::complex<double>*>(in);
    for (std::size_t j = 0; j < N / 2; ++j)
      z[j] = std::complex<double>(static_cast<double>(static_cast<i64>(a[j])),
                                  static_cast<double>(static_cast<i64>(a[j + N / 2]))) *
             twist[j];
    fftw_execute(fwd);
  }
  // Reads the spectrum that forward() left in `out`, so forward() must have run at least once. The
  // real part goes back to coefficient j and the imaginary part to coefficient j + N/2.
  void backward_add(u64* a) {
    fftw_execute(bwd);
    auto* z = reinterpret_cast<std::complex<double>*>(in);
    for (std::size_t j = 0; j < N / 2; ++j) {
      const std::complex<double> v = z[j] * untwist[j];
      for (int h = 0; h < 2; ++h) {
        const double x = std::nearbyint(h ? v.imag() : v.real());
        // Reduces the rounded value modulo 2^64 into signed range so that the i64 cast is in
        // range. For example, x = 1.25 * 2^64 rounds x * 2^-64 to 1 and leaves r = 2^62.
        const double r = x - std::nearbyint(x * 0x1.0p-64) * 0x1.0p64;
        a[j + h * N / 2] += static_cast<u64>(static_cast<i64>(r));
      }
    }
  }
};

void BM_FftwForward(benchmark::State& state) {
  // The plans are made here, outside the timed loop, so FFTW's planning time is not counted.
  FftwReference ref;
  const auto a = random_torus(N, 1);
  for (auto _ : state) {
    ref.forward(a.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel("FFTW reference, twist included");
}
BENCHMARK(BM_FftwForward);

void BM_FftwBackward(benchmark::State& state) {
  FftwReference ref;
  const auto a = random_torus(N, 2);
  ref.forward(a.data());
  std::vector<u64> out(N, 0);
  for (auto _ : state) {
    ref.backward_add(out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel("FFTW reference, untwist and exact reduction included");
}
BENCHMARK(BM_FftwBackward);

// 863 x (2 forward + 2 backward) transforms with the engine's own transform: the least a blind
// rotation of this parameter set can cost.
double transform_floor_once() {
  const auto a = random_torus(2 * N, 3);
  FourierBuffer f = make_fourier_buffer(2 * N);
  std::vector<u64> out(2 * N, 0);
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kSmall; ++i) {
    fft_forward_torus(f.get(), a.data());
    fft_forward_torus(f.get() + N, a.data() + N);
    fft_backward_add_torus(out.data(), f.get());
    fft_backward_add_torus(out.data() + N, f.get() + N);
  }
  benchmark::DoNotOptimize(out.data());
  return seconds_since(t0);
}

// A value of 0 means no floor has been measured yet. Both transform_floor and BM_TransformFloor
// keep the minimum.
double g_floor_seconds = 0;  // best floor seen in this run

double transform_floor() {
  // Measures only if nothing is recorded yet, taking the best of five passes. When
  // BM_TransformFloor ran earlier in the process, its best is used instead.
  if (g_floor_seconds == 0) {
    g_floor_seconds = 1e9;
    for (int i = 0; i < 5; ++i) g_floor_seconds = std::min(g_floor_seconds, transform_floor_once());
  }
  return g_floor_seconds;
}

void BM_TransformFloor(benchmark::State& state) {
  for (auto _ : state) {
    const double t = transform_floor_once();
    state.SetIterationTime(t);
    // Feeds the shared minimum, so a later x_floor is set against the best pass seen anywhere in
    // the run.
    g_floor_seconds = g_floor_seconds == 0 ? t : std::min(g_floor_seconds, t);
  }
  state.SetLabel(fft_implementation_name());
}
BENCHMARK(BM_TransformFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------ bootstrapping

void BM_ExternalProduct(benchmark::State& state) {
  const Keys& k = keys();
  const GgswShape shape = k.fbsk.ggsw_shape();
  const auto glwe = random_torus(shape.glwe_size * N, 4);
  std::vector<u64> acc(shape.glwe_size * N, 0);
  ExternalProductScratch scratch(shape);
  std::size_t i = 0;
  for (auto _ : state) {
    // Cycles through the odd-indexed GGSWs 1, 3, ..., 2 * kSmall - 1. For example, i = kSmall
    // comes back to index 1. acc is never reset, so each product adds onto the last.
    external_product_add(acc.data(), k.fbsk.ggsw(2 * (i++ % kSmall) + 1), glwe.data(), shape, scratch);
    benchmark::DoNotOptimize(acc.data());
  }
}
BENCHMARK(BM_ExternalProduct)->Unit(benchmark::kMicrosecond);

// Set only by BM_Lookup/threads:1. The counters that divide by it are skipped while it is still 0.
double g_lookup_one_thread = 0;  // seconds, best of this run

void BM_BlindRotate(benchmark::State& state) {
  const Keys& k = keys();
  const std::size_t threads = static_cast<std::size_t>(state.range(0));
  const auto lut = lookup_table();
  std::vector<u64> small(kSmall + 1);
  // The keyswitch happens once, outside the loop, so only the rotation is timed.
  keyswitch(k.cksk, big_input(5).data.data(), small.data(), 1);
  double best = 1e9;
  for (auto _ : state) {
    // The accumulator is rebuilt in each iteration before t0, because the rotation works in place
    // and would otherwise start from the previous result.
    GlweCiphertext acc = glwe_trivial(k.fbsk.glwe_size, lut.data(), N);
    const auto t0 = std::chrono::steady_clock::now();
    blind_rotate_assign(acc, small.data(), k.fbsk, threads);
    const double t = seconds_since(t0);
    state.SetIterationTime(t);
    best = std::min(best, t);
    benchmark::DoNotOptimize(acc.data.data());
  }
  // transform_floor() measures the floor here, after the loop, if no floor exists yet, so that
  // measurement stays out of this benchmark's time.
  state.counters["x_floor"] = best / transform_floor();
  state.counters["floor_ms"] = transform_floor() * 1e3;
}
BENCHMARK(BM_BlindRotate)->ArgName("threads")->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Keyswitch(benchmark::State& state) {
  const Keys& k = keys();
  const auto in = big_input(3);
  std::vector<u64> out(kSmall + 1);
  for (auto _ : state) {
    // The "tasks" argument is passed straight through as the keyswitch's last parameter.
    keyswitch(k.cksk, in.data.data(), out.data(), static_cast<std::size_t>(state.range(0)));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Keyswitch)->ArgName("tasks")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_KeyswitchExact(benchmark::State& state) {
  const Keys& k = keys();
  const auto in = big_input(3);
  std::vector<u64> out(kSmall + 1);
  for (auto _ : state) {
    keyswitch(k.ksk, in.data.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel("full 64-bit key");
}
BENCHMARK(BM_KeyswitchExact)->Unit(benchmark::kMicrosecond);

// Keyswitch, blind rotation and extraction; the keyswitch's share is timed separately inside.
void BM_Lookup(benchmark::State& state) {
  const Keys& k = keys();
  const std::size_t threads = static_cast<std::size_t>(state.range(0));
  const auto lut = lookup_table();
  std::vector<u64> small(kSmall + 1);
  double best = 1e9, ks_total = 0, total = 0;
  std::size_t wrong = 0;
  u64 m = 0;
  for (auto _ : state) {
    // Encryption stays outside the span that is timed: t0 is taken only after it.
    state.PauseTiming();
    const auto in = big_input(m % 16);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    keyswitch(k.cksk, in.data.data(), small.data(), 1);
    const double ks = seconds_since(t0);
    GlweCiphertext acc = glwe_trivial(k.fbsk.glwe_size, lut.data(), N);
    blind_rotate_assign(acc, small.data(), k.fbsk, threads);
    const auto out = sample_extract(acc, kExtract);
    const double t = seconds_since(t0);
    state.SetIterationTime(t);
    best = std::min(best, t);
    ks_total += ks;
    total += t;
    const u64 phase = lwe_phase(k.big, out);
    // Adding 2^58 and shifting by 59 rounds the phase to the nearest multiple of 2^59. For
    // example, m = 6 encrypts 6 << 59, rotates to box 6 and must read (6 mod 4) = 2.
    wrong += ((phase + (u64{1} << 58)) >> 59) % 4 != (m % 16) % 4;
    ++m;
  }
  if (threads == 1) g_lookup_one_thread = best;
  // The ratio of summed keyswitch time to summed lookup time, over all iterations, not over the
  // best one.
  state.counters["ks_share"] = ks_total / total;
  state.counters["best_ms"] = best * 1e3;
  if (threads > 1 && g_lookup_one_thread > 0) state.counters["x_one_thread"] = best / g_lookup_one_thread;
  if (wrong) state.SkipWithError("wrong lookup result");
}
BENCHMARK(BM_Lookup)->ArgName("threads")->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// Two independent lookups at once, one per thread, each on one thread: time per pair.
void BM_TwoLookupsTwoThreads(benchmark::State& state) {
  // Builds the keys before the first timed iteration, so their generation falls neither in the
  // timed span nor inside the spawned thread.
  keys();
  const auto lut = lookup_table();
  const auto in0 = big_input(1), in1 = big_input(2);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // The thread is created inside the timed span, so its start-up and join are part of each
    // pair's time. Each thread has its own `small` scratch, while lut, the inputs and the keys are
    // only read.
    std::thread other([&] {
      std::vector<u64> small(kSmall + 1);
      benchmark::DoNotOptimize(lookup(in1, lut, 1, small).data.data());
    });
    std::vector<u64> small(kSmall + 1);
    benchmark::DoNotOptimize(lookup(in0, lut, 1, small).data.data());
    other.join();
    const double t = seconds_since(t0);
    state.SetIterationTime(t);
    total += t;
  }
  // Throughput of the two threads over that of one lookup at a time on one thread.
  if (g_lookup_one_thread > 0)
    state.counters["speedup"] = 2 * g_lookup_one_thread / (total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TwoLookupsTwoThreads)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PackingKeyswitch(benchmark::State& state) {
  const Keys& k = keys();
  const auto in = big_input(7);
  GlweCiphertext out;
  for (auto _ : state) {
    packing_keyswitch(k.pksk, in.data.data(), out);
    benchmark::DoNotOptimize(out.data.data());
  }
}
BENCHMARK(BM_PackingKeyswitch)->Unit(benchmark::kMillisecond);

// Two inputs through one pass of the key (the entries of a two-entry encrypted table), to
// set against two BM_PackingKeyswitch.
void BM_PackingKeyswitchPair(benchmark::State& state) {
  const Keys& k = keys();
  const auto a = big_input(7), b = big_input(9);
  const u64* in[] = {a.data.data(), b.data.data()};
  GlweCiphertext out[2];
  for (auto _ : state) {
    // Both inputs go through one call; out[1] is kept live so that the whole call cannot be
    // dropped.
    packing_keyswitch_each(k.pksk, in, 2, out);
    benchmark::DoNotOptimize(out[1].data.data());
  }
}
BENCHMARK(BM_PackingKeyswitchPair)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------ key generation

void BM_KeygenSecretKeys(benchmark::State& state) {
  // One generator is made outside the loop, so each iteration draws fresh keys from where the last
  // one stopped.
  SecretRandomGenerator sg(system_seed());
  for (auto _ : state) {
    auto small = generate_lwe_secret_key(sg, kSmall);
    auto glwe = generate_glwe_secret_key(sg, params::kGlweDimension, N);
    auto big = glwe_key_as_lwe_key(glwe);
    benchmark::DoNotOptimize(big.data.data());
  }
  state.SetLabel("small LWE key, GLWE key, big key copy");
}
BENCHMARK(BM_KeygenSecretKeys)->Unit(benchmark::kMicrosecond);

void BM_KeygenBootstrapKey(benchmark::State& state) {
  const Keys& k = keys();
  double gen = 0, conv = 0;
  for (auto _ : state) {
    // Generation and Fourier conversion are timed apart with the steady clock. Both still count
    // toward the benchmark's own time, and the counters are averages per iteration.
    auto t0 = std::chrono::steady_clock::now();
    auto bsk = allocate_multi_bit_bootstrap_key(kSmall, params::kGlweDimension + 1, N, params::kPbsBaseLog,
                                                params::kPbsLevel);
    generate_multi_bit_bootstrap_key(bsk, k.small, k.glwe, NoiseDistribution::gaussian(params::kGlweNoiseStdDev),
                                     enc_gen());
    gen += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    auto fbsk = allocate_fourier_multi_bit_bootstrap_key(kSmall, params::kGlweDimension + 1, N,
                                                         params::kPbsBaseLog, params::kPbsLevel);
    convert_to_fourier(bsk, fbsk);
    conv += seconds_since(t0);
    benchmark::DoNotOptimize(fbsk.data.get());
  }
  state.counters["generate_s"] = gen / static_cast<double>(state.iterations());
  state.counters["to_fourier_s"] = conv / static_cast<double>(state.iterations());
}
BENCHMARK(BM_KeygenBootstrapKey)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_KeygenKeyswitchKey(benchmark::State& state) {
  const Keys& k = keys();
  for (auto _ : state) {
    auto ksk = generate_lwe_keyswitch_key(k.big, k.small, params::kKsBaseLog, params::kKsLevel,
                                          NoiseDistribution::gaussian(params::kLweNoiseStdDev), enc_gen());
    // Building the compact copy falls inside the timed iteration, as the label says.
    auto cksk = make_compact_keyswitch_key(ksk);
    benchmark::DoNotOptimize(cksk.words.data.data());
  }
  state.SetLabel("with its compact copy");
}
BENCHMARK(BM_KeygenKeyswitchKey)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_KeygenPackingKeyswitchKey(benchmark::State& state) {
  const Keys& k = keys();
  for (auto _ : state) {
    auto pksk = generate_lwe_packing_keyswitch_key(k.big, k.glwe, 23, 1,
                                                   NoiseDistribution::gaussian(params::kGlweNoiseStdDev), enc_gen());
    benchmark::DoNotOptimize(pksk.data.data());
  }
}
BENCHMARK(BM_KeygenPackingKeyswitchKey)->Unit(benchmark::kMillisecond)->Iterations(2);

// All six base keys from scratch, as a program without key files does at start-up.
void BM_KeygenAll(benchmark::State& state) {
  for (auto _ : state) {
    // The generators are seeded inside the loop, so seeding counts toward the start-up time
    // measured here.
    SecretRandomGenerator sg(system_seed());
    EncryptionRandomGenerator eg(system_seed(), system_seed());
    auto small = generate_lwe_secret_key(sg, kSmall);
    auto glwe = generate_glwe_secret_key(sg, params::kGlweDimension, N);
    auto big = glwe_key_as_lwe_key(glwe);
    auto bsk = allocate_multi_bit_bootstrap_key(kSmall, params::kGlweDimension + 1, N, params::kPbsBaseLog,
                                                params::kPbsLevel);
    generate_multi_bit_bootstrap_key(bsk, small, glwe, NoiseDistribution::gaussian(params::kGlweNoiseStdDev), eg);
    auto fbsk = allocate_fourier_multi_bit_bootstrap_key(kSmall, params::kGlweDimension + 1, N,
                                                         params::kPbsBaseLog, params::kPbsLevel);
    convert_to_fourier(bsk, fbsk);
    auto ksk = generate_lwe_keyswitch_key(big, small, params::kKsBaseLog, params::kKsLevel,
                                          NoiseDistribution::gaussian(params::kLweNoiseStdDev), eg);
    auto pksk = generate_lwe_packing_keyswitch_key(big, glwe, 23, 1,
                                                   NoiseDistribution::gaussian(params::kGlweNoiseStdDev), eg);
    benchmark::DoNotOptimize(fbsk.data.get());
    benchmark::DoNotOptimize(ksk.data.data());
    benchmark::DoNotOptimize(pksk.data.data());
  }
}
BENCHMARK(BM_KeygenAll)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
