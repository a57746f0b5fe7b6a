// The short ciphertext: one LWE ciphertext under the big key encoding v as v * 2^59.
#pragma once
#include <cstdint>

#include "fhe/lwe.h"

namespace molvar {

using LweShort = fhe::LweCiphertext;

LweShort encrypt_short(std::uint32_t v);
// Phase rounded to the nearest multiple of delta (half up), modulo 32.
std::uint32_t decrypt_short(const LweShort& x);

LweShort add0(const LweShort& a, const LweShort& b);
LweShort sub_short(const LweShort& a, const LweShort& b);
LweShort scalar_mul_short(const LweShort& a, std::uint64_t c);
// one_ciphertext - x: 1 - x for a bit.
LweShort not_short(const LweShort& x);

// The calling thread's cached encryptions of 0 and 1.
const LweShort& zero_ciphertext();
const LweShort& one_ciphertext();

}  // namespace molvar
