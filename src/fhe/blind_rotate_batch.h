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
// Group size (kBlindRotateGroup). A step reads one GGSW of 64 KB (four Fourier polynomials)
// and, per rotation, its accumulator (32 KB, read and rewritten) through 64 KB of digit and
// product scratch that the group shares. The GGSW in use, the next one being fetched, the
// scratch and the accumulators of the group have to stay in a core's level-2 cache (2 MB on
// the machine this was measured on, beside 48 KB of level 1 and a shared last level of
// 300 MB) from one step to the next: 3 x 64 KB + G x 32 KB, 0.45 MB for G = 8, 0.7 MB for
// 16, 1.2 MB for 32, by which size the group competes with everything else the core holds.
// What a group saves shrinks as 1/G: a step of a rotation alone took 9.5 us of processor
// time with the key streamed, 8.0 to 8.4 us with a key that stays in the level-2 cache (so
// some 12 % of a rotation waited for the key), and 8.3 us in a group of 8 (4 %); groups of 16
// were no faster (9.6 us even with the small key, whose 1 MB no longer fitted beside 16
// accumulators). Whole lookups in batches of 64 (bench_batch, per lookup against plain
// lookups timed in the same rounds, one thread): 0.73 with groups of 1 (only the shared
// keyswitch), 0.74 with 4, 0.69 with 8, 0.68 with 16, 0.70 with 32. Those figures come from a
// machine whose two cores other processes kept busy and differ by a few hundredths from run
// to run; beyond 8 nothing is left to gain and larger groups leave fewer groups to share
// between the threads, so 8.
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
