// The memory a ciphertext value holds, record and heap storage together: the sizes the
// checks of memory_budget.h add up before a value is built.
//
// Thread safety: pure functions of their arguments.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "fhe/params.h"
#include "runtime/memory_budget.h"
#include "values/lwe_int.h"
#include "values/lwe_short.h"

namespace molvar {

// One short ciphertext under the big key: its record and its big-dimension + 1 words.
inline constexpr std::uint64_t kShortBytes =
    sizeof(LweShort) + (fhe::params::kBigLweDimension + 1) * sizeof(std::uint64_t);

inline std::uint64_t bytes_of(const LweShort& x) {
  return add_bytes(sizeof x, bytes_for(x.data.capacity(), sizeof(std::uint64_t)));
}

template <class T>
std::uint64_t bytes_of(const std::vector<T>& list) {
  std::uint64_t out = bytes_for(list.capacity() - list.size(), sizeof(T));
  for (const T& x : list) out = add_bytes(out, bytes_of(x));
  return out;
}

inline std::uint64_t bytes_of(const LweInt& x) { return add_bytes(sizeof x, bytes_of(x.v)); }
inline std::uint64_t bytes_of(const LwePacked& x) {
  return add_bytes(add_bytes(sizeof x, bytes_of(x.v)),
                   bytes_for(x.piece_widths.capacity(), sizeof(std::uint32_t)));
}

// Fatal error unless `count` new short ciphertexts fit in memory. Callers pass counts that
// cannot overflow: at most a few times the length of a vector that exists, or from ceil_div.
inline void require_shorts(const char* operation, std::uint64_t count, const std::string& what) {
  require_memory(operation, bytes_for(count, kShortBytes),
                 what + " (" + std::to_string(count) + " ciphertexts of " + std::to_string(kShortBytes) + " bytes)");
}

}  // namespace molvar
