#include "largelut/large_lut_bytes.h"

#include <string>
#include <utility>

#include "keys/key_context.h"
#include "runtime/fatal_error.h"

namespace molvar {

namespace {

// Output bits per digit accumulator: one value of the message-and-carry space.
constexpr std::uint64_t kDigitBitsOfTable = 4;
static_assert(std::uint64_t{1} << kDigitBitsOfTable == kMessageCarrySpace);
constexpr std::uint64_t kMaxIndexWidth = 11;

[[noreturn]] void fail(const std::string& message) { throw ValueBytesError(message); }

}  // namespace

std::vector<unsigned char> to_bytes(const LargeLut& x) {
  const std::size_t n = parameter_set().polynomial_size;
  ValueEncoder e(ValueKind::LargeLut, 24 + 8 * n * x.digit_accumulators.size());
  e.put_u64(x.layout.width);
  e.put_u64(x.v_width);
  e.put_u64(x.digit_accumulators.size());
  for (const Accumulator& acc : x.digit_accumulators) {
    if (acc.polynomial_size != n || acc.glwe_size() == 0 || acc.data.size() != acc.glwe_size() * n)
      fail("to_bytes: a digit accumulator of another shape");
    for (std::size_t i = 0; i < (acc.glwe_size() - 1) * n; ++i)
      if (acc.data[i] != 0) fail("to_bytes: a digit accumulator that is not a trivial encryption");
    const fhe::u64* body = acc.body();
    for (std::size_t i = 0; i < n; ++i) e.put_u64(body[i]);
  }
  return e.finish();
}

void from_bytes(const unsigned char* data, std::size_t size, LargeLut& out,
                const KeySetSource& expected) {
  const ParameterSet& p = parameter_set();
  const std::size_t n = p.polynomial_size;
  ValueDecoder d(data, size, ValueKind::LargeLut);
  LargeLut x;
  const std::uint64_t width = d.get_u64("index width");
  if (width > kMaxIndexWidth)
    fail("from_bytes: a large lookup table of index width " + std::to_string(width) +
         ", at most " + std::to_string(kMaxIndexWidth));
  try {
    x.layout = decompose_width(width, kMessageCarrySpace, n);
  } catch (const FatalError& e) {
    fail(std::string("from_bytes: ") + e.what());
  }
  x.layout.width = width;
  x.layout.thread_count = kLayoutThreadCount;
  x.v_width = d.get_u64("output width");
  const std::size_t digits = d.get_count(8 * n, "digit accumulators");
  const std::uint64_t wanted = x.v_width / kDigitBitsOfTable + (x.v_width % kDigitBitsOfTable != 0);
  if (digits != wanted)
    fail("from_bytes: " + std::to_string(digits) + " digit accumulators for output width " +
         std::to_string(x.v_width) + ", which takes " + std::to_string(wanted));
  x.digit_accumulators.reserve(digits);
  std::vector<fhe::u64> body(n);
  for (std::size_t u = 0; u < digits; ++u) {
    for (fhe::u64& w : body) w = d.get_u64("digit accumulator");
    Accumulator acc = fhe::glwe_trivial(p.glwe_dimension + 1, body.data(), n);
    acc.modulus = p.ciphertext_modulus;
    x.digit_accumulators.push_back(std::move(acc));
  }
  d.finish(expected);
  out = std::move(x);
}

}  // namespace molvar
