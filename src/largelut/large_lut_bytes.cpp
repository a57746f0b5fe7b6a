#include "largelut/large_lut_bytes.h"

#include <algorithm>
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

// Digit u of a table that build_large_lut made (body: its polynomial, x: the table with the
// digits before u): box v, the b_0 coefficients from b_0 * v, holds delta times digit u of
// entry v, a value below 16, for every v below the entry count, which is at most
// 2^(index width); the boxes past the entries are 0. Digits past 64 bits repeat digit u - 16.
void require_digit_table(const LargeLut& x, std::size_t u, const std::vector<fhe::u64>& body) {
  const std::string digit = "from_bytes: a large lookup table whose digit " + std::to_string(u);
  const std::uint64_t box = x.layout.box_sizes.at(0);
  const std::uint64_t entries = std::uint64_t{1} << x.layout.width;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] % kDelta != 0 || body[i] / kDelta >= kMessageCarrySpace)
      fail(digit + " has coefficient " + std::to_string(i) + " = " + std::to_string(body[i]) +
           ", not delta times a value below " + std::to_string(kMessageCarrySpace));
    const std::uint64_t v = i / box;
    if (body[i] != body[v * box])
      fail(digit + " changes within the box of index " + std::to_string(v) + " (" + std::to_string(box) +
           " coefficients from " + std::to_string(v * box) + ")");
    if (v >= entries && body[i] != 0)
      fail(digit + " has an entry at index " + std::to_string(v) + ", past the " + std::to_string(entries) +
           " entries of index width " + std::to_string(x.layout.width));
  }
  constexpr std::size_t kRepeat = 64 / kDigitBitsOfTable;  // digits of a 64-bit entry
  if (u >= kRepeat && !std::equal(body.begin(), body.end(), x.digit_accumulators[u - kRepeat].body()))
    fail(digit + " differs from digit " + std::to_string(u - kRepeat) +
         ", whose bits it repeats (an entry has 64 bits)");
}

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
  // A table of one entry (index width 0) can only be made with output width 0.
  if (width == 0 && x.v_width != 0)
    fail("from_bytes: a large lookup table of index width 0 (one entry) with output width " +
         std::to_string(x.v_width) + "; a table of one entry has output width 0");
  const std::size_t digits = d.get_count(8 * n, "digit accumulators");
  const std::uint64_t wanted = x.v_width / kDigitBitsOfTable + (x.v_width % kDigitBitsOfTable != 0);
  if (digits != wanted)
    fail("from_bytes: " + std::to_string(digits) + " digit accumulators for output width " +
         std::to_string(x.v_width) + ", which takes " + std::to_string(wanted));
  x.digit_accumulators.reserve(digits);
  std::vector<fhe::u64> body(n);
  for (std::size_t u = 0; u < digits; ++u) {
    for (fhe::u64& w : body) w = d.get_u64("digit accumulator");
    require_digit_table(x, u, body);
    Accumulator acc = fhe::glwe_trivial(p.glwe_dimension + 1, body.data(), n);
    acc.modulus = p.ciphertext_modulus;
    x.digit_accumulators.push_back(std::move(acc));
  }
  d.finish(expected);
  out = std::move(x);
}

}  // namespace molvar
