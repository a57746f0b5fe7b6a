// The fixed parameter set from which keys are made, the encoding constants of short
// ciphertexts, and the text of the parameter set.
//
// Thread safety: constants and pure functions.
#pragma once
#include <cstddef>
#include <string>

#include "fhe/params.h"

namespace molvar {

using fhe::u64;

// The constant of the system from which keys are made; read-only, shared by all threads.
struct ParameterSet {
  std::size_t lwe_dimension;
  std::size_t glwe_dimension;
  std::size_t polynomial_size;
  fhe::NoiseDistribution lwe_noise;
  fhe::NoiseDistribution glwe_noise;
  std::size_t pbs_base_log;
  std::size_t pbs_level;
  std::size_t ks_base_log;
  std::size_t ks_level;
  std::size_t param_message_modulus;
  std::size_t param_carry_modulus;
  fhe::CiphertextModulus ciphertext_modulus;
};

const ParameterSet& parameter_set();

// The suffix of the key file names: param_message_modulus * param_carry_modulus in decimal
// ("16"). The two fields enter nothing else but the parameter record of the byte form of
// values, which a process compares with its own.
std::string key_file_suffix(const ParameterSet& params);

// Encoding constants of the key context. They belong to the encoding of short ciphertexts,
// not to the parameter set. A short plaintext v is stored as v * delta: the
// message_modulus * carry_modulus values of the message-and-carry space fill the 64-bit word
// just below its top bit, the padding bit, which stays free.
inline constexpr u64 kMessageModulus = 4;
inline constexpr u64 kCarryModulus = 4;
inline constexpr u64 kMessageCarrySpace = kMessageModulus * kCarryModulus;
inline constexpr u64 kDelta = (u64{1} << 63) / kMessageCarrySpace;
// Half a step: decoding rounds to the nearest multiple of delta.
inline constexpr u64 kHalfDelta = kDelta / 2;
// The thread count recorded for every multi-bit blind rotation (KeyContext::pbs_thread_count).
inline constexpr std::size_t kPbsThreadCount = 8;

// Coefficients of the lookup accumulator per value of the message-and-carry space: the
// polynomial is shared out evenly among the values.
constexpr std::size_t box_size_for(std::size_t polynomial_size) {
  return polynomial_size / kMessageCarrySpace;
}

static_assert(kDelta * kMessageCarrySpace == u64{1} << 63,
              "the message-and-carry space must fill the bits below the padding bit exactly");
static_assert(kDelta == u64{1} << 59 && kHalfDelta == u64{1} << 58);
static_assert(fhe::params::kPolynomialSize % kMessageCarrySpace == 0 &&
                  box_size_for(fhe::params::kPolynomialSize) == 128,
              "every value of the message-and-carry space gets a whole box");

// A float in plain decimal notation with the shortest digits that read back exactly, never
// with an exponent ("0.000002154850045818961"); zero is "0".
std::string format_float(double v);
// "Gaussian(\u00b5=<mean>,sigma=<std dev>)" or "TUniform(<bound exponent>)".
std::string noise_text(const fhe::NoiseDistribution& d);

}  // namespace molvar
