// Blind rotations of many independent inputs at once, each with its own accumulator.
//
// A single rotation reads the whole bootstrapping key, one GGSW per step (64 KB here, 57 MB
// in all), and uses each GGSW for one step only; the key is too large for the cache of a
// core, so every rotation streams it from the shared cache or from memory again. A batch
// instead advances a group of rotations in lockstep: at key index i every rotation of the
// group takes its step with GGSW(s_i) while that GGSW is in the core's cache, so the key is
// streamed once per group. The groups run on the pool's threads, one group per thread at a
// time. The keyswitches of the inputs go through the keyswitching key together the same way
// (keyswitch_each).
//
// Group size. GROUP_SIZE_REASONING
//
// Results: every rotation takes the steps of blind_rotate_assign, in the same order, through
// the same step code, so the words are those of one rotation at a time, whatever the group
// size, the thread count or the scheduling.
#pragma once
#include <cstddef>

#include "fhe/bootstrap_key.h"
#include "fhe/glwe.h"
#include "fhe/keyswitch.h"

namespace fhe {

inline constexpr std::size_t kBlindRotateGroup = 8;

// For i < count: *accs[i] <- X^(-phi_i) * *accs[i], phi_i the phase of lwes[i] (n + 1 words
// under the small key, n the key's input dimension) switched to Z_{2N}: word for word what
// blind_rotate_assign(*accs[i], lwes[i], bsk, t) gives, for any t. Rotations run in groups of
// at most group_size on at most thread_count threads of the pool (a single input is one
// rotation split over them, as blind_rotate_assign does it). The accumulators must be
// distinct.
//
// Throws std::invalid_argument, before any accumulator is touched, for a null pointer, an
// accumulator whose shape does not match the key, a polynomial size the transform does not
// have, or a group size of 0. If memory runs out the accumulators are left unspecified.
//
// Thread safety: the key is only read; concurrent batches on different accumulators are safe.
void blind_rotate_batch(GlweCiphertext* const* accs, const u64* const* lwes, std::size_t count,
                        const FourierMultiBitBootstrapKey& bsk, std::size_t thread_count,
                        std::size_t group_size = kBlindRotateGroup);

// The bootstrapping of count independent inputs up to the extraction, which stays with the
// caller: inputs[i] (big-key LWE ciphertexts of ksk's input dimension + 1 words) keyswitched
// to the small key with ksk (keyswitch_each), then blind_rotate_batch of the accumulators.
// Word for word the same as keyswitch(ksk, inputs[i], small, t) followed by
// blind_rotate_assign(*accs[i], small, bsk, t), one input at a time, for any t. Allocates
// ksk.output_lwe_size words per input for the keyswitched inputs.
//
// Throws std::invalid_argument, before any accumulator is touched, where blind_rotate_batch
// or keyswitch_each would, or if ksk's output does not have the key's input dimension + 1
// words.
//
// Thread safety: the keys are only read; concurrent batches on different accumulators are safe.
void keyswitch_blind_rotate_batch(const CompactKeyswitchKey& ksk, const FourierMultiBitBootstrapKey& bsk,
                                  const u64* const* inputs, GlweCiphertext* const* accs, std::size_t count,
                                  std::size_t thread_count, std::size_t group_size = kBlindRotateGroup);

}  // namespace fhe
