// Oblivious construction of Benes networks from encrypted bits.
#pragma once
#include <utility>
#include <vector>

#include "benes/benes.h"
#include "benes/benes_levels.h"

namespace molvar {

// The network of the stable partition of x (zeros first, then ones, each in input order)
// and the partitioned bits. x holds n >= 2 bit ciphertexts, n a power of two.
std::pair<Benes, std::vector<LweShort>> benes_construct_sub(const std::vector<LweShort>& x);
// The cycle network of x (n >= 1, a power of two): switch_l[k] = (NOT x[2k]) AND x[2k+1],
// switch_r[k] = x[2k+1], recursion on the upper half only (the right subnetwork is empty).
// When x[n-1] is 1 (for n >= 4 also when x[n-2] is), it rotates the elements at the
// positions p0 < p1 < ... < pt whose bit is 1: p_i receives the element of p_(i+1), and
// p_t that of p0. Each base case prints its decrypted switch ("c: "; "c: ?" in a process
// that holds evaluation keys only, which cannot decrypt).
Benes gencycle_benes_construct_sub(const std::vector<LweShort>& x);

// Every level's constants and the filler bits are constant_short()s: fresh encryptions, or
// trivial ones in a process that holds evaluation keys only.
// Entry points: x is first extended to a power of two with encryptions of 1. benes_construct
// needs at least 2 bits (fatal error naming Benes_construct otherwise).
std::pair<BenesFlat, std::vector<LweShort>> benes_construct(std::vector<LweShort> x);
BenesFlat gencycle_benes_construct(std::vector<LweShort> x);

}  // namespace molvar
