// The public constants that the network algorithms draw for themselves: the encryptions of
// 0 and 1 a construction level starts its first column from, the encryptions of 1 that fill
// a list of bits up to a power of two, and the encryptions of 0 that pad data for an
// application. Everyone knows their values, so they need not be secret, only well formed.
//
// A process that holds the secret keys draws fresh encryptions (the thread's encryption
// generator), as the algorithms always have. A process that holds evaluation keys only
// cannot encrypt, and takes noiseless trivial encryptions instead: the networks it builds
// and the data it permutes decrypt, in a process with the secret keys, to the same values.
//
// What a switch is cannot be printed by a process without the secret key: switch_trace_value
// gives the decrypted value where there is a key and "?" where there is none.
//
// STAND-IN: the key context will tell whether the process holds evaluation keys only
// (KeyContext::evaluation_only) and values/ will provide the trivial encryption; until then
// evaluation_keys_only() answers from this file (always false: every process loads a full
// key set today) and trivial_constant() builds the noiseless encryption itself. Only those
// two functions change when the key context provides both.
//
// Thread safety: every function reads the calling thread's key context only; fresh
// encryptions borrow the calling thread's generator.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "values/lwe_int.h"
#include "values/lwe_short.h"

namespace molvar {

// Whether the calling thread's key set holds evaluation keys only (stand-in: false).
bool evaluation_keys_only();

// The noiseless encryption of v (modulo 32, as encrypt_short takes it) under the calling
// thread's key set: mask 0, body v * delta. Anyone can read its value.
LweShort trivial_constant(std::uint32_t v);

// An encryption of the public bit or digit v: fresh with the secret keys, trivial without.
LweShort network_constant(std::uint32_t v);
// An encryption of 0 of bit_size bits (ceil(bit_size / 4) packed ciphertexts), fresh or
// trivial as network_constant. The caller has checked that it fits in memory.
LwePacked network_zero_packed(std::size_t bit_size);

// The text of a switch in a trace line: its decrypted value in decimal, or "?" in a
// process that holds evaluation keys only.
std::string switch_trace_value(const LweShort& s);

}  // namespace molvar
