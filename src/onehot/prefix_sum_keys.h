// Prefix-sum key sets: for a layout of k pieces (k = 2, 3, 4), the k - 1 ring-to-ring keys
// of its levels (key i made for level i of decompose_count(k)), 320 MiB each in a file. In
// memory a set holds their compact forms (fhe::CompactRing2RingKey, 160 MiB each), made as
// each key is read or generated; the full keys are not kept.
//
// A set is stored in the key directory of the key set it belongs to, as
// pksk_ring2ring_onehot_encode_16_{k}.bin: a u64 count, then the keys encoded like the
// packing keyswitching key. It is generated once per key directory and written through a
// temporary file and a rename under the key directory's generation lock, so two processes
// that both find it missing end with one complete file, which the second one loads. A stored
// set is used only after a test keyswitch shows that it was made for the key set's GLWE key.
//
// The key set holds the set of each k once made (KeySet::prefix_sum_set), for all its
// threads. Each thread announces a set the first time it uses it, with the same lines
// whether it reads the file or takes the set already held.
//
// Thread safety: prefix_sum_keys and load_or_generate_ring2ring_keys may be called from any
// number of threads; the returned sets are read-only and live as long as their key set.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "keys/key_context.h"
#include "onehot/ring2ring.h"

namespace molvar {

// The file of the set for k pieces in the key directory of `set`, or of the calling thread's
// key set: "keys/pksk_ring2ring_onehot_encode_16_{k}.bin" while that directory is ./keys,
// else its absolute path.
std::string prefix_sum_key_path(const KeySet& set, std::size_t k);
std::string prefix_sum_key_path(std::size_t k);
// True when that path names a regular file (symbolic links followed). Prints nothing.
bool prefix_sum_key_file_exists(std::size_t k);

// The calling thread's set for k, made on first use by its key set: on the first access on
// this thread prints "generating ring2ring prefixsum key for {k}...", makes sure the thread's
// encryption generator exists ("Initializing PRNG..." when it does not), then either takes
// the set its key set holds ("loading ring2ring onehot encode keys for {k}...") or runs
// load_or_generate_ring2ring_keys. When that fails nothing is kept and the next access starts
// over. k outside 2 .. 4 is a fatal error.
const Ring2RingKeySet& prefix_sum_keys(std::size_t k);

// Loads the file ("loading ring2ring onehot encode keys for {k}...") or generates and
// writes it ("Generating ring2ring onehot encode keys for {k}..."), holding the thread's
// encryption generator for the whole generation and write. The keys are decoded, or
// generated and written, one at a time, and each is kept only in its compact form. When the
// key set's directory no longer exists, a generated set is not written. Fatal errors: the
// file's read or decoding errors, "Failed to write to file {path}: {error}", and a stored set
// that does not belong to the key set (the message names the file and says to remove it).
Ring2RingKeySet load_or_generate_ring2ring_keys(const KeySet& set, std::size_t k);

// Fatal error unless set holds the k - 1 keys of decompose_count(k) for ctx's keys: shapes,
// then one keyswitch of a fixed known encryption per key with the compact form that is used,
// decrypted and compared with the re-laid-out plaintext. Deterministic: a given set always
// passes or always fails. Prints nothing; its test encryption uses a generator of its own.
void check_prefix_sum_key_set(const KeyContext& ctx, const Ring2RingKeySet& set, std::size_t k,
                              const std::string& path);

}  // namespace molvar
