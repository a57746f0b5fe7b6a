// How an encrypted index of up to 11 bits is cut into pieces that each ride in one short
// ciphertext, the most significant piece first.
//
// Piece j has width w_0 = m (the bits of the digit space) and w_j = m - 1 - floor(log2 j)
// for j >= 1, so that (j + 1) * 2^(w_j) <= 2^m: the piece can carry its own value plus j
// calibration corrections of at most 2^(w_j) each. offsets[j] is the number of index bits
// below piece j; box_sizes[j] = (N / digit space) >> offsets[j] is the number of accumulator
// coefficients one index value occupies at piece j's level, so the last piece's box is the
// plain lookup box and, whenever w_0 = m, the pieces' index space spans the N coefficients.
//
// A PieceLayout is a plain value; reading one from many threads at once is safe.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace molvar {

inline constexpr std::uint64_t kLayoutThreadCount = 8;

struct PieceLayout {
  std::vector<std::uint32_t> widths;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint64_t> box_sizes;
  std::uint64_t width = 0;  // the width that was cut (set by the caller)
  // Recorded with the layout (kLayoutThreadCount, set by the caller) and decides nothing:
  // how many threads a rotation or a step gets is chosen by lookup/thread_choice.h.
  std::uint64_t thread_count = 0;
  std::size_t piece_count() const { return widths.size(); }
};

// The cut of `width` bits: fatal error "Cannot decompose width {W} with limit {L}" when the
// widths reach 0 or their sum exceeds L = min(log2 N, 2^m - 1) before covering `width`.
// width 0 gives the empty layout. `width` and `thread_count` are left 0.
PieceLayout decompose_width(std::uint64_t width, std::uint64_t digit_space, std::uint64_t polynomial_size);
// A layout of min(count, what fits under L) pieces; never fails.
PieceLayout decompose_count(std::uint64_t count, std::uint64_t digit_space, std::uint64_t polynomial_size);

// The same with the digit space and N of the calling thread's key context.
PieceLayout decompose_width(std::uint64_t width);
PieceLayout decompose_count(std::uint64_t count);

}  // namespace molvar
