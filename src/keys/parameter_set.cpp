/*
 * Builds the single ParameterSet from the fhe::params constants on first use, and renders parts of
 * it as text. It gives the key-file suffix from the message and carry moduli, floats in plain
 * decimal, and noise distributions.
 */
#include "keys/parameter_set.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace molvar {

const ParameterSet& parameter_set() {
  static const ParameterSet p{
      fhe::params::kLweDimension,
      fhe::params::kGlweDimension,
      fhe::params::kPolynomialSize,
      fhe::NoiseDistribution::gaussian(fhe::params::kLweNoiseStdDev),
      fhe::NoiseDistribution::gaussian(fhe::params::kGlweNoiseStdDev),
      fhe::params::kPbsBaseLog,
      fhe::params::kPbsLevel,
      fhe::params::kKsBaseLog,
      fhe::params::kKsLevel,
      fhe::params::kParamMessageModulus,
      fhe::params::kParamCarryModulus,
      fhe::CiphertextModulus{},
  };
  return p;
}

std::string key_file_suffix(const ParameterSet& p) {
  // E.g. moduli 4 and 4 give "16".
  return std::to_string(p.param_message_modulus * p.param_carry_modulus);
}

std::string format_float(double v) {
  // Non-finite values and zero are settled first, since the digit walk below expects a finite
  // mantissa and an exponent.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // Shortest round-trip digits in scientific form, then the exponent written out.
  char buf[64];
  // With no precision given, to_chars writes the shortest digits that read back exactly, e.g.
  // "2.15485e-06".
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string sci(buf, res.ptr);
  std::size_t i = 0;
  const bool negative = sci[0] == '-';
  if (negative) ++i;
  const std::size_t e = sci.find('e');
  std::string digits;
  for (; i < e; ++i)
    if (sci[i] != '.') digits += sci[i];
  // For "2.15485e-06": digits "215485", exponent -6, point -5.
  const long exponent = std::strtol(sci.c_str() + e + 1, nullptr, 10);
  // value = 0.d1 d2 ... dk * 10^point
  const long point = exponent + 1;
  const long count = static_cast<long>(digits.size());
  std::string out = negative ? "-" : "";
  // point -5 gives "0." + "00000" + "215485"; 1.5e3 (digits "15", point 4) gives "1500"; 1.25e0
  // (point 1) gives "1.25".
  if (point <= 0)
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  else if (point >= count)
    out += digits + std::string(static_cast<std::size_t>(point - count), '0');
  else
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  return out;
}

std::string noise_text(const fhe::NoiseDistribution& d) {
  if (d.kind == fhe::NoiseDistribution::Kind::TUniform)
    return "TUniform(" + std::to_string(d.bound_log2) + ")";
  return "Gaussian(\xC2\xB5=" + format_float(d.mean) + ",sigma=" + format_float(d.std_dev) + ")";
}

}  // namespace molvar
