// Packing a list of LWE ciphertexts under the big key into one GLWE ciphertext with box
// replication: input t fills coefficients t*box ... t*box + box - 1 (negated where this
// passes N), i.e. output = sum_t PKS(input_t) * X^(t*box) * (1 + X + ... + X^(box-1)).
//
// The calling thread's packing keyswitching key is used. For a few inputs each is
// keyswitched on its own (exact sum of single keyswitches); from kFourierPackingFromInputs
// inputs on, the whole sum is formed with one Fourier-domain product per key row, against the
// Fourier form of the key (64 MiB, made once per key set on first use, held by the set).
// Which form runs depends only on the number of inputs; the result never depends on
// thread_count or on the pool's size. The two forms agree in phase up to
// noise far below the decryption margin. The Fourier form's cost is one pass over that key
// (64 MiB read) whatever the number of inputs, which is why the batch forms below exist.
//
// Thread safety: called on a thread that owns a key context; the tasks it starts on the pool
// receive the keys by reference and never touch a key context.
#pragma once
#include <cstddef>
#include <vector>

#include "fhe/box_packing_keyswitch.h"
#include "fhe/glwe.h"
#include "largelut/lwe_ciphertext_list.h"

namespace molvar {

inline constexpr std::size_t kFourierPackingFromInputs = 4;

// thread_count: the tasks the packing is split into (step_tasks(), lookup/thread_choice.h).
// output is replaced. Fatal errors: inputs of another size than N + 1 words, an output with
// polynomial size 0 or another shape than the key's output.
void pack_into_glwe(const LweCiphertextList& inputs, fhe::GlweCiphertext& output, std::size_t box,
                    std::size_t thread_count);

// The same with the keys given: `fourier` must be the Fourier form of `key` (it is used from
// kFourierPackingFromInputs inputs on). Touches no key context, so it may run on any thread.
void pack_into_glwe(const fhe::LwePackingKeyswitchKey& key, const fhe::FourierPackingKeyswitchKey& fourier,
                    const LweCiphertextList& inputs, fhe::GlweCiphertext& output, std::size_t box,
                    std::size_t thread_count);

// Several packings at once, with the keys given: each output is, bit for bit, what
// pack_into_glwe makes of its own inputs and box, and those packed in the Fourier form share
// one pass over the Fourier key (which is what a lookup's digits save at every level). The
// outputs must be distinct objects, none of them holding inputs. Same fatal errors, checked
// for every packing before any work.
struct GlwePacking {
  const LweCiphertextList* inputs;
  fhe::GlweCiphertext* output;
  std::size_t box;
};
void pack_into_glwe(const fhe::LwePackingKeyswitchKey& key, const fhe::FourierPackingKeyswitchKey& fourier,
                    const std::vector<GlwePacking>& packings, std::size_t thread_count);

// pack_into_glwe, with the keys given, of extract_coefficients(*source, degrees,
// negated_count, ·) for each source, bit for bit, without forming the extracted lists (which
// are N + 1 words per degree); the outputs get the sources' modulus. From
// kFourierPackingFromInputs degrees on the packings share one pass over the Fourier key.
// Outputs must be distinct and none may be a source. Fatal errors: a degree of N or more, a
// source of another shape than the key's output.
struct ExtractedPacking {
  const fhe::GlweCiphertext* source;
  fhe::GlweCiphertext* output;
};
void pack_extracted_into_glwe(const fhe::LwePackingKeyswitchKey& key, const fhe::FourierPackingKeyswitchKey& fourier,
                              const std::vector<ExtractedPacking>& packings, const std::vector<std::size_t>& degrees,
                              std::size_t negated_count, std::size_t box, std::size_t thread_count);

// The Fourier form of the calling thread's packing keyswitching key, made on first use of
// its key set in the process and held by the set (key_set.h). The reference stays valid
// while the thread computes under that set.
const fhe::FourierPackingKeyswitchKey& fourier_packing_keyswitch_key();

}  // namespace molvar
