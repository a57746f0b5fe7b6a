// Ring-to-ring keyswitches between the levels of a piece layout, and the rotation of an
// accumulator by calibrated pieces that uses them.
//
// Level i of a layout maps boxes of b_{i+1} coefficients (the layout of piece i+1's rotation)
// to boxes of b_i: with A_i = 2^(o_i - 1), the P_i = (i+3)*A_i boxes from 0 up and the
// T_i = (i+1)*A_i boxes just below 0. Those are all the boxes a rotation by piece i+1 can
// have moved the box holding the value into, once the accumulator has been turned down by
// T_i boxes (see ring2ring_rotate).
//
// Keys, accumulators and pieces are only read; functions reading a key context use the
// calling thread's.
#pragma once
#include <cstddef>
#include <vector>

#include "fhe/ring2ring_keyswitch.h"
#include "keys/key_context.h"
#include "largelut/piece_layout.h"
#include "lookup/lookup.h"
#include "values/lwe_short.h"

namespace molvar {

using Ring2RingKey = fhe::Ring2RingKey;
using CompactRing2RingKey = fhe::CompactRing2RingKey;

// The box mapping of level i: out box b_i, in box b_{i+1}, P_i positive and T_i negative
// boxes. Fatal error (index out of range) when the layout has no piece i + 1.
fhe::BoxResize ring2ring_box_resize(const std::vector<std::uint64_t>& box_sizes,
                                    const std::vector<std::uint64_t>& offsets, std::size_t i);

// The key of level i for the layout given by box_sizes and offsets, from sk (the big LWE
// key) to ctx's GLWE key, drawing from g. Fatal errors carry the engine's messages.
Ring2RingKey generate_ring2ring_key(const fhe::LweSecretKey& sk, const KeyContext& ctx, std::size_t base_log,
                                    std::size_t level_count, const fhe::NoiseDistribution& noise,
                                    fhe::CiphertextModulus modulus, fhe::EncryptionRandomGenerator& g,
                                    const std::vector<std::uint64_t>& box_sizes,
                                    const std::vector<std::uint64_t>& offsets, std::size_t i);

// output = the level-i re-layout of input (the compact form of a key made for the same
// layout and i); the mask part on step_tasks() tasks (lookup/thread_choice.h), the result
// the same whatever their number. input and output may be the same.
void ring2ring_keyswitch(const PieceLayout& layout, const CompactRing2RingKey& key, const Accumulator& input,
                         Accumulator& output, std::size_t i);

// The accumulator rotated by the negated calibrated pieces, least significant first, with
// one ring-to-ring keyswitch between two rotations: k blind rotations and k - 1 keyswitches,
// using the calling thread's prefix-sum key set for k pieces (prefix_sum_keys.h; none for
// k = 1). The caller's accumulator and pieces are not changed. Fatal errors: fewer pieces
// than the layout has (index out of range), a piece that is not a small-key ciphertext.
Accumulator ring2ring_rotate(const PieceLayout& layout, const Accumulator& accumulator,
                             const std::vector<LweShort>& pieces);

// ring2ring_rotate of every accumulator of accs, in place, by the same pieces: the
// accumulators go through the levels together, each level's rotations as one batch
// (lookup/lookup_batch.h), so that they share the bootstrapping key's stream and the pool's
// threads. Each accumulator ends word for word as ring2ring_rotate leaves it alone. Same
// fatal errors, raised before any accumulator is rotated by the piece concerned; an
// interrupted call leaves accs unspecified.
void ring2ring_rotate_each(const PieceLayout& layout, std::vector<Accumulator>& accs,
                           const std::vector<LweShort>& pieces);

// acc <- X^(phi) * acc, phi the modulus-switched phase of the piece, i.e. a blind rotation by
// the negated piece (blind_rotate, lookup.h). Shared by both one-hot rotations.
void rotate_by_negated(const KeyContext& ctx, Accumulator& acc, const LweShort& piece);
// The same for every accumulator of accs, as one batch (lookup/lookup_batch.h), word for word
// the rotations one at a time; it stops only between the batch's chunks.
void rotate_each_by_negated(const KeyContext& ctx, std::vector<Accumulator>& accs, const LweShort& piece);

}  // namespace molvar
