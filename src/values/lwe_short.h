// The short ciphertext: one LWE ciphertext under the big key encoding v as v * 2^59.
#pragma once
#include <cstdint>

#include "fhe/lwe.h"

namespace molvar {

struct KeyContext;

// A short ciphertext knows the key set it was made under: key_set is that set's
// fingerprint (KeyContext::fingerprint). Everything that computes with ciphertexts checks
// it, so a value of another key set stops with a fatal error instead of giving garbage.
// Every LweShort of the system comes from the functions below, which set it; 0 (a
// default-made value) matches no key set.
struct LweShort : fhe::LweCiphertext {
  std::uint64_t key_set = 0;
};

// FatalError "<op>: ..." unless x was made under ctx's key set (ctx: the calling thread's).
void require_key_set(const LweShort& x, const KeyContext& ctx, const char* op);
// FatalError "<op>: ..." unless a and b were made under one key set.
void require_same_key_set(const LweShort& a, const LweShort& b, const char* op);

// A fresh encryption of v under the calling thread's key set. Fatal error in a process that
// holds evaluation keys only.
LweShort encrypt_short(std::uint32_t v);
// A constant that an operation needs: a fresh encryption of v (as encrypt_short), or in a
// process that holds evaluation keys only, its trivial encryption (trivial_short).
LweShort constant_short(std::uint32_t v);
// The noiseless encryption of v (taken modulo 32, as encrypt_short takes it): mask 0, body
// v * delta, under the calling thread's key set. For public constants only: it reads no
// secret key and draws no randomness, so anyone can tell its value.
LweShort trivial_short(std::uint64_t v);
// Phase rounded to the nearest multiple of delta (half up), modulo 32. Fatal error in a
// process that holds evaluation keys only.
std::uint32_t decrypt_short(const LweShort& x);

LweShort add0(const LweShort& a, const LweShort& b);
LweShort sub_short(const LweShort& a, const LweShort& b);
LweShort scalar_mul_short(const LweShort& a, std::uint64_t c);
// one_ciphertext - x: 1 - x for a bit.
LweShort not_short(const LweShort& x);

// The calling thread's cached encryptions of 0 and 1 under its key set.
const LweShort& zero_ciphertext();
const LweShort& one_ciphertext();

}  // namespace molvar
