// Fixed parameter set of the engine and the records that describe a ciphertext modulus
// and a noise distribution.
#pragma once
#include <cstddef>
#include <cstdint>

namespace fhe {

using u64 = std::uint64_t;
using i64 = std::int64_t;
using u128 = unsigned __int128;

// Ciphertext modulus as stored in key files: 0 stands for the native modulus 2^64.
struct CiphertextModulus {
  u128 value = 0;
  bool is_native() const { return value == 0; }
  bool operator==(const CiphertextModulus&) const = default;
};

// A noise distribution: Gaussian (standard deviation as a fraction of the torus) or
// bounded uniform on [-2^bound_log2, 2^bound_log2].
struct NoiseDistribution {
  enum class Kind { Gaussian, TUniform };
  Kind kind = Kind::Gaussian;
  double std_dev = 0.0;
  double mean = 0.0;
  std::uint32_t bound_log2 = 0;
  static NoiseDistribution gaussian(double s) { return {Kind::Gaussian, s, 0.0, 0}; }
};

namespace params {
inline constexpr std::size_t kLweDimension = 863;
inline constexpr std::size_t kGlweDimension = 1;
inline constexpr std::size_t kPolynomialSize = 2048;
inline constexpr std::size_t kBigLweDimension = kGlweDimension * kPolynomialSize;  // 2048
inline constexpr double kLweNoiseStdDev = 2.154850045818961e-06;
inline constexpr double kGlweNoiseStdDev = 2.845267479601915e-15;
inline constexpr std::size_t kPbsBaseLog = 23;
inline constexpr std::size_t kPbsLevel = 1;
inline constexpr std::size_t kKsBaseLog = 3;
inline constexpr std::size_t kKsLevel = 5;
inline constexpr std::size_t kGroupingFactor = 1;
inline constexpr std::size_t kParamMessageModulus = 16;
inline constexpr std::size_t kParamCarryModulus = 1;
inline constexpr std::size_t kLogTwoN = 12;  // log2(2N): the modulus switch target
static_assert(std::size_t{1} << kLogTwoN == 2 * kPolynomialSize);
}  // namespace params

}  // namespace fhe
