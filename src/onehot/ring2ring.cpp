/*
 * Builds each level's box mapping from a piece layout, and uses that one mapping both to generate
 * a ring-to-ring key and to apply it, so a key fits a keyswitch only when both were made for the
 * same box sizes, offsets and level. The engine's std::invalid_argument becomes a FatalError
 * carrying its message. The rotation starts at the last piece. Each piece but piece 0 rotates
 * every accumulator by its negation, turns it down and keyswitches it one level lower, and piece 0
 * ends with a lone rotation.
 */
#include "onehot/ring2ring.h"

#include <stdexcept>
#include <string>

#include "lookup/lookup.h"
#include "lookup/lookup_batch.h"
#include "lookup/thread_choice.h"
#include "onehot/prefix_sum_keys.h"
#include "runtime/bit_math.h"
#include "runtime/fatal_error.h"
#include "runtime/interruption.h"
#include "values/lwe_int.h"

namespace molvar {

fhe::BoxResize ring2ring_box_resize(const std::vector<std::uint64_t>& box_sizes,
                                    const std::vector<std::uint64_t>& offsets, std::size_t i) {
  // at() makes a layout without piece i + 1 fail here; once i + 1 is in range, box_sizes[i] below
  // is in range too.
  const std::uint64_t in_box = at(box_sizes, i + 1, "ring2ring");
  const std::uint64_t a = half_span(at(offsets, i, "ring2ring"));
  fhe::BoxResize r;
  r.in_box = in_box;
  r.out_box = box_sizes[i];
  // Example: offset 3 gives a = 4, so level 0 keeps 3*4 = 12 boxes from 0 up and 1*4 = 4 below,
  // and level 1 with the same offset keeps 16 and 8.
  r.positive = (i + 3) * a;
  r.negative = (i + 1) * a;
  return r;
}

Ring2RingKey generate_ring2ring_key(const fhe::LweSecretKey& sk, const KeyContext& ctx, std::size_t base_log,
                                    std::size_t level_count, const fhe::NoiseDistribution& noise,
                                    fhe::CiphertextModulus modulus, fhe::EncryptionRandomGenerator& g,
                                    const std::vector<std::uint64_t>& box_sizes,
                                    const std::vector<std::uint64_t>& offsets, std::size_t i) {
  const fhe::BoxResize resize = ring2ring_box_resize(box_sizes, offsets, i);
  // fatal never returns, so every path either returns a key or throws.
  try {
    return fhe::generate_ring2ring_key(sk, ctx.glwe_secret_key, base_log, level_count, noise, modulus, g, resize,
                                       step_tasks());
  } catch (const std::invalid_argument& e) {
    fatal(e.what());
  }
}

void ring2ring_keyswitch(const PieceLayout& layout, const CompactRing2RingKey& key, const Accumulator& input,
                         Accumulator& output, std::size_t i) {
  const fhe::BoxResize resize = ring2ring_box_resize(layout.box_sizes, layout.offsets, i);
  try {
    // The result is built from input before it is assigned, which is what lets input and output be
    // the same accumulator.
    output = fhe::ring2ring_keyswitch(key, resize, input, step_tasks());
  } catch (const std::invalid_argument& e) {
    fatal(e.what());
  }
}

namespace {

// The piece negated, after the checks every rotation by a piece makes.
fhe::LweCiphertext negated_piece(const KeyContext& ctx, const LweShort& piece) {
  require_key_set(piece, ctx, "blind rotation");
  // blind_rotate receives only a raw pointer, so the length it will read, lwe_dimension + 1 words,
  // is checked here.
  if (piece.data.size() != ctx.lwe_dimension + 1)
    fatal("blind rotation: a piece of " + std::to_string(piece.data.size()) +
          " words, the bootstrapping key takes " + std::to_string(ctx.lwe_dimension + 1));
  return fhe::lwe_neg(piece);
}

}  // namespace

void rotate_by_negated(const KeyContext& ctx, Accumulator& acc, const LweShort& piece) {
  interruption_point();  // a rotation is one lookup's worth of work: a place to stop
  const fhe::LweCiphertext negated = negated_piece(ctx, piece);
  // negated owns the words this pointer points into, so it must outlive the call.
  blind_rotate(ctx, acc, negated.data.data());
}

void rotate_each_by_negated(const KeyContext& ctx, std::vector<Accumulator>& accs, const LweShort& piece) {
  // The piece is checked and negated once, and every accumulator of the batch reads that one
  // buffer.
  const fhe::LweCiphertext negated = negated_piece(ctx, piece);
  std::vector<Accumulator*> acc_ptrs(accs.size());
  for (std::size_t i = 0; i < accs.size(); ++i) acc_ptrs[i] = &accs[i];
  // blind_rotate_each takes parallel arrays of accumulator and piece pointers, and each piece
  // pointer here is the same negated buffer.
  const std::vector<const fhe::u64*> by_piece(accs.size(), negated.data.data());
  blind_rotate_each(ctx, acc_ptrs.data(), by_piece.data(), accs.size());
}

void ring2ring_rotate_each(const PieceLayout& layout, std::vector<Accumulator>& accs,
                           const std::vector<LweShort>& pieces) {
  const KeyContext& ctx = key_context();
  const std::size_t k = layout.piece_count();
  // d runs from k - 1 down to 1, k - 1 times in all; for k = 1 the body never runs and no
  // prefix-sum key is read.
  for (std::size_t d = k; d-- > 1;) {
    rotate_each_by_negated(ctx, accs, at(pieces, d, "ring2ring_rotate"));
    // Down by T boxes of the current size b_d: boxes 0 .. T-1 pass below zero, where the
    // keyswitch takes its negative boxes from; box T becomes box 0.
    const std::uint64_t x = d * half_span(layout.offsets[d - 1]) * layout.box_sizes[d];
    for (Accumulator& acc : accs) {
      // x is unsigned, so it is cast before negating to give the downward turn X^(-x).
      fhe::glwe_mul_monomial(acc, -static_cast<fhe::i64>(x));
      ring2ring_keyswitch(layout, prefix_sum_keys(k)[d - 1], acc, acc, d - 1);
    }
  }
  // No keyswitch follows this rotation, because the level-0 keyswitch has already brought the
  // accumulator to boxes of b_0.
  rotate_each_by_negated(ctx, accs, at(pieces, 0, "ring2ring_rotate"));
}

Accumulator ring2ring_rotate(const PieceLayout& layout, const Accumulator& accumulator,
                             const std::vector<LweShort>& pieces) {
  // Copying into a batch of one leaves the caller's accumulator unchanged and runs the same path
  // as the batched call.
  std::vector<Accumulator> one{accumulator};
  ring2ring_rotate_each(layout, one, pieces);
  return std::move(one[0]);
}

}  // namespace molvar
