// Keys: generation of the six base keys, their files (write, load), encoding and decoding,
// and the key set check that runs when a key context is made.
//
// Runs in a temporary directory of its own, removed at the end. Loading reads files that
// were just written, so it measures reading from the page cache plus decoding.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fhe/serialization.h"
#include "keys/key_check.h"
#include "keys/key_context.h"
#include "keys/key_files.h"
#include "scratch_main.h"

using namespace molvar;
using molvar::bench::silently;

namespace {

// Seconds of wall time since t, read from the steady clock so that clock changes do not affect the
// figures.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// One key set, written to ./keys of the scratch directory.
KeyContext& key_set() {
  // A function-local static, so the key set is built or loaded once on the first call and shared
  // by every later benchmark in the run. Each benchmark calls key_set() before its loop, so
  // generating the files is never part of a timed loop.
  static std::unique_ptr<KeyContext> ctx = [] {
    std::unique_ptr<KeyContext> c;
    silently([&] { c = std::make_unique<KeyContext>(load_or_generate_keys(parameter_set())); });
    // The context keeps only the half of the bootstrapping key that the rotation reads;
    // writing and encoding need the whole key of the file.
    c->fourier_bootstrap_key = read_key_file<fhe::FourierMultiBitBootstrapKey>(
        key_file_path(kKeyDirectory, "mb_bsk_"));
    return c;
  }();
  return *ctx;
}

// Builds fresh secret keys from system seeds each iteration, outside the timers, then times the
// bootstrapping key (allocation, generation and Fourier conversion together), the keyswitching key
// and the packing keyswitching key separately.
void BM_GenerateSixKeys(benchmark::State& state) {
  const ParameterSet& p = parameter_set();
  const std::size_t n = p.lwe_dimension, k = p.glwe_dimension, N = p.polynomial_size;
  double bsk = 0, ksk = 0, pksk = 0;
  for (auto _ : state) {
    fhe::SecretRandomGenerator sg(fhe::system_seed());
    fhe::EncryptionRandomGenerator eg(fhe::system_seed(), fhe::system_seed());
    auto small = fhe::generate_lwe_secret_key(sg, n);
    auto glwe = fhe::generate_glwe_secret_key(sg, k, N);
    auto big = fhe::glwe_key_as_lwe_key(glwe);
    auto t = std::chrono::steady_clock::now();
    // The Fourier key is allocated inside the bootstrapping-key timer, so its allocation counts in
    // bsk_s.
    auto fourier = fhe::allocate_fourier_multi_bit_bootstrap_key(n, k + 1, N, p.pbs_base_log, p.pbs_level);
    {
      // The standard-domain key lives only in this block and is destroyed after conversion, before
      // the keyswitch timer starts, so only the Fourier form stays alive.
      auto standard = fhe::allocate_multi_bit_bootstrap_key(n, k + 1, N, p.pbs_base_log, p.pbs_level);
      fhe::generate_multi_bit_bootstrap_key(standard, small, glwe, p.glwe_noise, eg);
      fhe::convert_to_fourier(standard, fourier);
    }
    bsk += seconds_since(t);
    t = std::chrono::steady_clock::now();
    auto ks = fhe::generate_lwe_keyswitch_key(big, small, p.ks_base_log, p.ks_level, p.lwe_noise, eg);
    ksk += seconds_since(t);
    t = std::chrono::steady_clock::now();
    auto pks = fhe::generate_lwe_packing_keyswitch_key(big, glwe, p.pbs_base_log, p.pbs_level,
                                                       p.glwe_noise, eg);
    pksk += seconds_since(t);
    // Keeps the three generated keys observable so their generation is not optimized away.
    benchmark::DoNotOptimize(fourier.data.get());
    benchmark::DoNotOptimize(ks.data.data());
    benchmark::DoNotOptimize(pks.data.data());
  }
  // With Iterations(2), each counter is the mean seconds of two generations.
  const double it = static_cast<double>(state.iterations());
  state.counters["bsk_s"] = bsk / it;
  state.counters["ksk_s"] = ksk / it;
  state.counters["pksk_s"] = pksk / it;
}
BENCHMARK(BM_GenerateSixKeys)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Writes the context's six keys under bench_ names, so the files that the loading benchmarks read
// are left untouched. The bootstrapping key written is the whole key that key_set() read from its
// file.
void BM_WriteSixKeyFiles(benchmark::State& state) {
  KeyContext& c = key_set();
  for (auto _ : state) {
    // A false return from write_key_file counts as success here. The && chain stops at the first
    // failure, and the benchmark is then marked as skipped with an error.
    bool ok = !write_key_file("./keys/bench_small_16.bin", c.small_lwe_secret_key) &&
              !write_key_file("./keys/bench_glwe_16.bin", c.glwe_secret_key) &&
              !write_key_file("./keys/bench_big_16.bin", c.big_lwe_secret_key) &&
              !write_key_file("./keys/bench_bsk_16.bin", c.fourier_bootstrap_key) &&
              !write_key_file("./keys/bench_ksk_16.bin", c.keyswitch_key) &&
              !write_key_file("./keys/bench_pksk_16.bin", c.packing_keyswitch_key);
    if (!ok) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_WriteSixKeyFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LoadSixKeyFiles(benchmark::State& state) {
  key_set();
  const std::string suffix = key_file_suffix(parameter_set());
  for (auto _ : state) {
    // Each read decodes its file into the typed key, so the time covers reading from the page
    // cache plus decoding for all six keys.
    auto a = read_key_file<fhe::LweSecretKey>(key_file_path(kKeyDirectory, "small_lwe_sk_"));
    auto b = read_key_file<fhe::GlweSecretKey>(key_file_path(kKeyDirectory, "glwe_sk_"));
    auto c = read_key_file<fhe::LweSecretKey>(key_file_path(kKeyDirectory, "big_lwe_sk_"));
    auto d = read_key_file<fhe::FourierMultiBitBootstrapKey>(key_file_path(kKeyDirectory, "mb_bsk_"));
    auto e = read_key_file<fhe::LweKeyswitchKey>(key_file_path(kKeyDirectory, "ksk_"));
    auto f = read_key_file<fhe::LwePackingKeyswitchKey>(key_file_path(kKeyDirectory, "pksk_"));
    benchmark::DoNotOptimize(d.data.get());
    benchmark::DoNotOptimize(e.data.data());
    benchmark::DoNotOptimize(f.data.data());
  }
}
BENCHMARK(BM_LoadSixKeyFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading alone, for the share of the file system in loading.
void BM_ReadSixKeyFiles(benchmark::State& state) {
  key_set();
  const std::string suffix = key_file_suffix(parameter_set());
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Reset on each pass, so after the loop bytes holds the size of one pass over the six files,
    // and the throughput figure is that size times the iterations.
    bytes = 0;
    for (const char* prefix : {"small_lwe_sk_", "glwe_sk_", "big_lwe_sk_", "mb_bsk_", "ksk_", "pksk_"})
      bytes += read_whole_file(key_file_path(kKeyDirectory, prefix)).size;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ReadSixKeyFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The digests that loading compares with the files' digest files: the share of the check
// against damage in a load (BM_KeyContextFromFiles).
void BM_DigestSixKeyFiles(benchmark::State& state) {
  key_set();
  // The files are read once before the loop, so only digest_of over bytes already in memory is
  // timed.
  std::vector<FileBytes> files;
  std::size_t bytes = 0;
  for (const char* prefix : {"small_lwe_sk_", "glwe_sk_", "big_lwe_sk_", "mb_bsk_", "ksk_", "pksk_"}) {
    files.push_back(read_whole_file(key_file_path(kKeyDirectory, prefix)));
    bytes += files.back().size;
  }
  for (auto _ : state)
    for (const FileBytes& f : files) benchmark::DoNotOptimize(digest_of(f.data.get(), f.size));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_DigestSixKeyFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// Encodes the key once before the loop. With decode set, each iteration decodes those same bytes;
// otherwise each iteration encodes the key again. Either way the bytes per iteration are the
// encoded size.
template <class K>
void encode_decode(benchmark::State& state, const K& key, bool decode) {
  const std::vector<unsigned char> bytes = fhe::encode_bytes(key);
  for (auto _ : state) {
    if (decode) {
      K k = fhe::decode_bytes<K>(bytes.data(), bytes.size());
      benchmark::DoNotOptimize(&k);
    } else {
      auto b = fhe::encode_bytes(key);
      benchmark::DoNotOptimize(b.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size() * state.iterations()));
}

void BM_EncodeBootstrapKey(benchmark::State& s) { encode_decode(s, key_set().fourier_bootstrap_key, false); }
void BM_DecodeBootstrapKey(benchmark::State& s) { encode_decode(s, key_set().fourier_bootstrap_key, true); }
void BM_EncodeKeyswitchKey(benchmark::State& s) { encode_decode(s, key_set().keyswitch_key, false); }
void BM_DecodeKeyswitchKey(benchmark::State& s) { encode_decode(s, key_set().keyswitch_key, true); }
void BM_EncodePackingKeyswitchKey(benchmark::State& s) { encode_decode(s, key_set().packing_keyswitch_key, false); }
void BM_DecodePackingKeyswitchKey(benchmark::State& s) { encode_decode(s, key_set().packing_keyswitch_key, true); }
void BM_EncodeGlweSecretKey(benchmark::State& s) { encode_decode(s, key_set().glwe_secret_key, false); }
void BM_DecodeGlweSecretKey(benchmark::State& s) { encode_decode(s, key_set().glwe_secret_key, true); }
BENCHMARK(BM_EncodeBootstrapKey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeBootstrapKey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeKeyswitchKey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeKeyswitchKey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodePackingKeyswitchKey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodePackingKeyswitchKey)->Unit(benchmark::kMillisecond)->UseRealTime();
// The GLWE secret key pair is timed in microseconds, and without UseRealTime it reports CPU time
// like the other pairs do not.
BENCHMARK(BM_EncodeGlweSecretKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeGlweSecretKey)->Unit(benchmark::kMicrosecond);

// Runs the same check that making a key context runs, on the shared context. Its bootstrapping key
// is the whole one read from the file, not the half a fresh context keeps.
void BM_KeySetCheck(benchmark::State& state) {
  const KeyContext& c = key_set();
  for (auto _ : state) check_key_set(c, parameter_set());
}
BENCHMARK(BM_KeySetCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

// Everything a thread does to make its key context from present files: load, the compact
// keyswitching key, the check.
void BM_KeyContextFromFiles(benchmark::State& state) {
  key_set();
  for (auto _ : state) {
    KeyContext c;
    silently([&] { c = load_or_generate_keys(parameter_set()); });
    benchmark::DoNotOptimize(c.keyswitch_key.data.data());
  }
}
BENCHMARK(BM_KeyContextFromFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The benchmarks run in a scratch directory made with this prefix, so ./keys and the bench_ files
// are created there and removed at the end.
int main(int argc, char** argv) {
  return molvar::bench::run_in_scratch_directory(argc, argv, "molvar-bench-keys-");
}
