// What the engine tests share: one key set per test binary, made on first use (the
// bootstrapping key alone takes seconds), the exact negacyclic product that the transform is
// checked against, and one bootstrapped lookup assembled from the engine's own steps.
//
// Thread-safety: each evaluation key is made once, under a once_flag, and is read-only after
// that, so lookups may run on several threads. The encryption generator `eg` is not
// synchronised: draw from it on one thread only.
#pragma once
#include <cstddef>
#include <mutex>
#include <vector>

#include "fhe/blind_rotate.h"
#include "fhe/bootstrap_key.h"
#include "fhe/box_packing_keyswitch.h"
#include "fhe/glwe.h"
#include "fhe/keyswitch.h"
#include "fhe/lwe.h"
#include "fhe/packing_keyswitch.h"
#include "fhe/sample_extract.h"

namespace engine_fixture {

using namespace fhe;

inline constexpr u64 kDelta = u64{1} << 59;  // 16 values below the free top bit
inline constexpr std::size_t kN = params::kPolynomialSize;
inline constexpr std::size_t kBox = kN / 16;  // accumulator coefficients per table entry
inline const NoiseDistribution kLweNoise = NoiseDistribution::gaussian(params::kLweNoiseStdDev);
inline const NoiseDistribution kGlweNoise = NoiseDistribution::gaussian(params::kGlweNoiseStdDev);

class EngineKeys {
 public:
  SecretRandomGenerator sg{system_seed()};
  EncryptionRandomGenerator eg{system_seed(), system_seed()};
  LweSecretKey small = generate_lwe_secret_key(sg, params::kLweDimension);
  GlweSecretKey glwe = generate_glwe_secret_key(sg, params::kGlweDimension, kN);
  LweSecretKey big = glwe_key_as_lwe_key(glwe);

  const FourierMultiBitBootstrapKey& bootstrap_key() {
    std::call_once(bsk_once_, [&] {
      auto bsk = allocate_multi_bit_bootstrap_key(params::kLweDimension, params::kGlweDimension + 1,
                                                  kN, params::kPbsBaseLog, params::kPbsLevel);
      generate_multi_bit_bootstrap_key(bsk, small, glwe, kGlweNoise, eg);
      fbsk_ = allocate_fourier_multi_bit_bootstrap_key(params::kLweDimension,
                                                       params::kGlweDimension + 1, kN,
                                                       params::kPbsBaseLog, params::kPbsLevel);
      convert_to_fourier(bsk, fbsk_);
    });
    return fbsk_;
  }

  // Big key -> small key; the compact key is made from the same key.
  const LweKeyswitchKey& keyswitch_key() {
    make_keyswitch_keys();
    return ksk_;
  }
  const CompactKeyswitchKey& compact_keyswitch_key() {
    make_keyswitch_keys();
    return cksk_;
  }

  // Big LWE key -> GLWE key.
  const LwePackingKeyswitchKey& packing_key() {
    std::call_once(pksk_once_, [&] {
      pksk_ = generate_lwe_packing_keyswitch_key(big, glwe, params::kPbsBaseLog, params::kPbsLevel,
                                                 kGlweNoise, eg);
    });
    return pksk_;
  }
  // The same key in the Fourier domain, for the box packing.
  const FourierPackingKeyswitchKey& fourier_packing_key() {
    std::call_once(fpksk_once_, [&] { fpksk_ = convert_packing_key_to_fourier(packing_key(), 2); });
    return fpksk_;
  }

 private:
  void make_keyswitch_keys() {
    std::call_once(ksk_once_, [&] {
      ksk_ = generate_lwe_keyswitch_key(big, small, params::kKsBaseLog, params::kKsLevel, kLweNoise, eg);
      cksk_ = make_compact_keyswitch_key(ksk_);
    });
  }

  std::once_flag bsk_once_, ksk_once_, pksk_once_, fpksk_once_;
  FourierMultiBitBootstrapKey fbsk_;
  LweKeyswitchKey ksk_;
  CompactKeyswitchKey cksk_;
  LwePackingKeyswitchKey pksk_;
  FourierPackingKeyswitchKey fpksk_;
};

// Never destroyed: tests on other threads may still hold references at exit.
inline EngineKeys& keys() {
  static EngineKeys* k = new EngineKeys;
  return *k;
}

// Exact a * b in Z_{2^64}[X]/(X^n + 1), coefficients of b taken modulo 2^64 (so signed
// digits work as well as words).
template <class B>
std::vector<u64> negacyclic_product(const u64* a, const B* b, std::size_t n) {
  std::vector<u64> out(n, 0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      const u64 p = a[i] * static_cast<u64>(b[j]);
      if (i + j < n)
        out[i + j] += p;
      else
        out[i + j - n] -= p;
    }
  return out;
}

// The trivial accumulator body of a 16-entry table: entry v (kept modulo 4) fills the box
// of coefficients kBox * v .. kBox * v + kBox - 1.
inline std::vector<u64> table_accumulator(const u64 (&table)[16]) {
  std::vector<u64> body(kN);
  for (std::size_t v = 0; v < 16; ++v)
    for (std::size_t j = 0; j < kBox; ++j) body[v * kBox + j] = (table[v] % 4) * kDelta;
  return body;
}

// One bootstrapped lookup: keyswitch to the small key on `threads` threads, blind rotation of
// the trivial accumulator, extraction of coefficient kBox / 2, the middle of box 0, so that
// the switched phase may stray kBox / 2 - 1 units either way.
inline LweCiphertext bootstrapped_lookup(const LweCiphertext& in, const std::vector<u64>& acc_body,
                                         std::size_t threads = 1) {
  EngineKeys& k = keys();
  std::vector<u64> small_ct(params::kLweDimension + 1);
  keyswitch(k.compact_keyswitch_key(), in.data.data(), small_ct.data(), threads);
  auto acc = glwe_trivial(params::kGlweDimension + 1, acc_body.data(), kN);
  blind_rotate_assign(acc, small_ct.data(), k.bootstrap_key(), 1);
  return sample_extract(acc, kBox / 2);
}

// The value 0 .. 15 nearest to a phase.
inline u64 decode(u64 phase) { return ((phase + kDelta / 2) >> 59) & 15; }

}  // namespace engine_fixture
