// Large keys that are streamed whole by every operation (the keyswitching keys) ask for huge
// pages: on 4 KB pages the stream also walks the page tables for every 4 KB read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace fhe {

// Reserves room for count elements and asks for huge pages on it before it is first touched.
// Only a hint; nothing changes where it is refused.
template <class T>
void reserve_huge_pages(std::vector<T>& v, std::size_t count) {
  v.reserve(count);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
  const std::uintptr_t first = (begin + kHuge - 1) / kHuge * kHuge;
  const std::uintptr_t last = (begin + count * sizeof(T)) / kHuge * kHuge;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace fhe
