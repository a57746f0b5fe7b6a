// Prefix-sum key sets: for a layout of k pieces (k = 2, 3, 4), the k - 1 ring-to-ring keys
// of its levels (key i made for level i of decompose_count(k)), 320 MiB each in a file. In
// memory a set holds their compact forms (fhe::CompactRing2RingKey, 160 MiB each), made as
// each key is read or generated; the full keys are not kept.
//
// A set is stored in keys/pksk_ring2ring_onehot_encode_16_{k}.bin (relative to the working
// directory): a u64 count, then the keys encoded like the packing keyswitching key. It is
// generated once per key directory and written through a temporary file and a rename under
// the key directory's generation lock, so two processes that both find it missing end with
// one complete file, which the second one loads. A stored set is used only after a test
// keyswitch shows that it was made for the calling thread's GLWE key.
//
// Each thread holds the sets it has used in per-thread slots (not yet created, alive,
// destroyed) until it ends. A set belongs to the base key set it was made or checked under
// (KeyContext::fingerprint). The sets are immutable once made, so the threads of a process
// share one copy per file and base key set: a thread that finds a set already held for the
// same file (same identity, key_store.h) and the same base key set takes that copy instead
// of reading and checking the file again. It prints the same lines as if it had read it.
//
// Thread safety: prefix_sum_keys and load_or_generate_ring2ring_keys may be called from any
// number of threads; the returned sets are read-only and stay valid until the calling
// thread ends. A short internal lock guards the table of shared copies.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "keys/key_context.h"
#include "onehot/ring2ring.h"

namespace molvar {

// A set as it is used. A set as it is stored is a std::vector<Ring2RingKey>.
using Ring2RingKeySet = std::vector<CompactRing2RingKey>;

inline constexpr std::size_t kMaxPrefixSumPieces = 4;

// "keys/pksk_ring2ring_onehot_encode_" + (message_modulus * carry_modulus) + "_" + k + ".bin".
std::string prefix_sum_key_path(std::size_t k);
// True when that path names a regular file (symbolic links followed). Prints nothing.
bool prefix_sum_key_file_exists(std::size_t k);

// The calling thread's set for k, made on first access there: prints
// "generating ring2ring prefixsum key for {k}..." and runs load_or_generate_ring2ring_keys.
// When that fails the slot stays empty and the next access starts over. k outside 2 .. 4 is
// a fatal error.
const Ring2RingKeySet& prefix_sum_keys(std::size_t k);

// Makes sure the thread's encryption generator exists ("Initializing PRNG..." when it does
// not), then loads the file ("loading ring2ring onehot encode keys for {k}...") or
// generates and writes it ("Generating ring2ring onehot encode keys for {k}..."), holding
// the generator for the whole generation and write. The keys are decoded, or generated and
// written, one at a time, and each is kept only in its compact form. Fatal errors: the
// file's read or decoding errors, "Failed to write to file {path}: {error}", and a stored
// set that does not belong to the thread's keys (the message names the file and says to
// remove it).
std::shared_ptr<const Ring2RingKeySet> load_or_generate_ring2ring_keys(std::size_t k);

// Fatal error unless set holds the k - 1 keys of decompose_count(k) for ctx's keys: shapes,
// then one keyswitch of a known encryption per key with the compact form that is used,
// decrypted and compared with the re-laid-out plaintext. Prints nothing; its test
// encryption uses a generator of its own.
void check_prefix_sum_key_set(const KeyContext& ctx, const Ring2RingKeySet& set, std::size_t k,
                              const std::string& path);

}  // namespace molvar
