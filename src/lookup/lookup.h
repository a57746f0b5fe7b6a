// Programmable bootstrapping with lookup tables of up to 16 entries.
//
// Every lookup entry point starts with an interruption point (interruption.h): a long
// operation, a sequence of lookups, can be stopped between two of them by Interrupted.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "fhe/glwe.h"
#include "values/lwe_short.h"

namespace molvar {

struct KeyContext;
using Accumulator = fhe::GlweCiphertext;

// Trivial accumulator: box v (128 coefficients) holds delta * (table[v] mod 4); boxes past
// the table hold the filler delta * 3. More than 16 entries is a fatal error.
Accumulator generate_lut_plain(const std::vector<std::uint64_t>& table);
// Keyswitch, blind rotation of a copy of acc, extraction of coefficient box_size / 2.
LweShort bootstrapped_lookup(const LweShort& x, const Accumulator& acc);
// The same, rotating acc itself.
LweShort bootstrapped_lookup_in_place(const LweShort& x, Accumulator& acc);
// bootstrapped_lookup of x with each accumulator, bit for bit, x keyswitched once for all of
// them (the keyswitch is exact and deterministic, so sharing it changes no result). Counts
// as accs.size() lookups; accs must not be null.
std::vector<LweShort> bootstrapped_lookups(const LweShort& x, const std::vector<const Accumulator*>& accs);
LweShort table_lookup(const LweShort& x, const std::vector<std::uint64_t>& table);
// acc <- X^(-phi) * acc, phi the phase of the small-key ciphertext `lwe` (lwe_dimension + 1
// words) switched to Z_{2N}, with the set's bootstrapping key: the blind rotation of every
// lookup, on the threads thread_choice.h gives it.
void blind_rotate(const KeyContext& ctx, Accumulator& acc, const fhe::u64* lwe);
// Encryption of table[v] for an index encrypting v; 0 for v >= table.size().
LweShort encrypted_table_lookup(const std::vector<LweShort>& table, const LweShort& index);
// The accumulator encrypted_table_lookup rotates by the index: the entries packed into
// their boxes. No lookup; the index is only checked for its key set. bootstrapped_lookup of
// the index with it is encrypted_table_lookup(table, index), word for word.
Accumulator encrypted_table_accumulator(const std::vector<LweShort>& table, const LweShort& index);
// Number of bootstrapped lookups run on the calling thread so far (for cost reports).
std::uint64_t lookup_count();
// Adds n to the calling thread's count: for the lookups of a batch (lookup_batch.h).
void count_lookups(std::uint64_t n);
// FatalError "<op>: ..." unless x is a ciphertext a lookup under ctx can take (its key set,
// its length).
void require_lookup_input(const KeyContext& ctx, const LweShort& x, const std::string& op);

}  // namespace molvar
