// Multi-bit blind rotation (grouping factor 1) and the modulus switch to 2N.
#pragma once
#include <cstddef>

#include "fhe/bootstrap_key.h"
#include "fhe/glwe.h"

namespace fhe {

// Rounds a torus value to Z_{2N}: round(x * 2N / 2^64) mod 2N.
inline std::size_t modulus_switch(u64 x, std::size_t log_two_n) {
  return static_cast<std::size_t>((((x >> (63 - log_two_n)) + 1) >> 1) & ((u64{1} << log_two_n) - 1));
}

// acc <- X^(-phi) * acc, phi the phase of lwe (n + 1 words under the small key) switched to
// Z_{2N}. The rotation runs on thread_count threads, at most one per output polynomial: the
// calling thread and pool threads that are free to join at once (run_team); with fewer free,
// it runs on those it gets. The caller decides thread_count; the result does not depend on it.
void blind_rotate_assign(GlweCiphertext& acc, const u64* lwe, const FourierMultiBitBootstrapKey& bsk,
                         std::size_t thread_count);

}  // namespace fhe
