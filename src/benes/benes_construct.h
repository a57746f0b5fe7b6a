// Oblivious construction of Benes networks from encrypted bits.
#pragma once
#include <utility>
#include <vector>

#include "benes/benes.h"

namespace molvar {

// The network of the stable partition of x (zeros first, then ones, each in input order)
// and the partitioned bits. x holds n >= 2 bit ciphertexts, n a power of two.
std::pair<Benes, std::vector<LweShort>> benes_construct_sub(const std::vector<LweShort>& x);
// The network that rotates the elements at the positions whose bit is 1 (see the cycle
// rule in the implementation). n >= 1, a power of two.
Benes gencycle_benes_construct_sub(const std::vector<LweShort>& x);

// Entry points: x is first extended to a power of two with encryptions of 1.
std::pair<BenesFlat, std::vector<LweShort>> benes_construct(std::vector<LweShort> x);
BenesFlat gencycle_benes_construct(std::vector<LweShort> x);

}  // namespace molvar
