#include "fhe/keyswitch.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace fhe {

LweKeyswitchKey generate_lwe_keyswitch_key(const LweSecretKey& input_key,
                                           const LweSecretKey& output_key, std::size_t base_log,
                                           std::size_t level_count, const NoiseDistribution& noise,
                                           EncryptionRandomGenerator& g) {
  LweKeyswitchKey k;
  k.base_log = base_log;
  k.level_count = level_count;
  k.output_lwe_size = output_key.dimension() + 1;
  k.data.resize(input_key.dimension() * level_count * k.output_lwe_size);
  for (std::size_t j = 0; j < input_key.dimension(); ++j)
    for (std::size_t b = 0; b < level_count; ++b) {
      const std::size_t level = level_count - b;
      lwe_encrypt_into(output_key, input_key.data[j] * gadget_scale(base_log, level), noise, g,
                       k.data.data() + (j * level_count + b) * k.output_lwe_size);
    }
  return k;
}

CompactKeyswitchKey make_compact_keyswitch_key(const LweKeyswitchKey& key) {
  CompactKeyswitchKey c;
  c.base_log = key.base_log;
  c.level_count = key.level_count;
  c.input_lwe_dimension = key.input_lwe_dimension();
  c.output_lwe_size = key.output_lwe_size;
  c.data.resize(key.data.size());
  for (std::size_t i = 0; i < key.data.size(); ++i)
    c.data[i] = static_cast<std::uint32_t>((key.data[i] + (u64{1} << 31)) >> 32);
  return c;
}

namespace {
void check_levels(std::size_t level_count) {
  if (level_count == 0 || level_count > 16)
    throw std::invalid_argument("keyswitch: level count " + std::to_string(level_count));
}
}  // namespace

void keyswitch(const LweKeyswitchKey& key, const u64* in, u64* out) {
  const std::size_t m = key.output_lwe_size;
  const std::size_t n = key.input_lwe_dimension();
  check_levels(key.level_count);
  std::fill(out, out + m, 0);
  out[m - 1] = in[n];
  i64 d[16];
  for (std::size_t j = 0; j < n; ++j) {
    decompose(in[j], {key.base_log, key.level_count}, d);
    for (std::size_t b = 0; b < key.level_count; ++b) {
      const u64* row = key.data.data() + (j * key.level_count + b) * m;
      const u64 digit = static_cast<u64>(d[b]);
      for (std::size_t c = 0; c < m; ++c) out[c] -= digit * row[c];
    }
  }
}

namespace {
__attribute__((target_clones("avx512f", "avx2", "default")))
void accumulate_columns(std::uint32_t* acc, const std::uint32_t* key, const std::int32_t* digits,
                        std::size_t rows, std::size_t stride, std::size_t begin, std::size_t end) {
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint32_t d = static_cast<std::uint32_t>(digits[r]);
    if (d == 0) continue;
    const std::uint32_t* row = key + r * stride;
    for (std::size_t c = begin; c < end; ++c) acc[c] += d * row[c];
  }
}
}  // namespace

void keyswitch(const CompactKeyswitchKey& key, const u64* in, u64* out, std::size_t task_count) {
  const std::size_t m = key.output_lwe_size;
  const std::size_t n = key.input_lwe_dimension;
  const std::size_t L = key.level_count;
  check_levels(L);
  std::vector<std::int32_t> digits(n * L);
  i64 d[16];
  for (std::size_t j = 0; j < n; ++j) {
    decompose(in[j], {key.base_log, L}, d);
    for (std::size_t b = 0; b < L; ++b) digits[j * L + b] = static_cast<std::int32_t>(d[b]);
  }
  std::vector<std::uint32_t> acc(m, 0);
  // Tasks own disjoint column ranges, so the result never depends on the split.
  const std::size_t tasks = std::max<std::size_t>(1, std::min(task_count, m / 64));
  const std::size_t chunk = ((m + tasks - 1) / tasks + 15) / 16 * 16;
  auto run = [&](std::size_t t) {
    const std::size_t begin = t * chunk, end = std::min(m, begin + chunk);
    if (begin < end) accumulate_columns(acc.data(), key.data.data(), digits.data(), n * L, m, begin, end);
  };
  if (tasks == 1)
    run(0);
  else
    tbb::parallel_for(std::size_t{0}, tasks, run);
  for (std::size_t c = 0; c < m; ++c) out[c] = u64{0} - (static_cast<u64>(acc[c]) << 32);
  out[m - 1] += in[n];
}

}  // namespace fhe
