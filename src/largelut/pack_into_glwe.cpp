#include "largelut/pack_into_glwe.h"

#include <algorithm>
#include <memory>
#include <string>

#include "algorithms/fatal_error.h"
#include "algorithms/key_context.h"
#include "largelut/pool_threads.h"

namespace molvar {

namespace {

// The Fourier key of this thread and the key context it was made from. A thread's key
// context lives as long as the thread, so the pair stays valid; a key context made later
// on the same thread (after a failed first one) gets its own conversion.
struct FourierKeyCache {
  const KeyContext* owner = nullptr;
  std::unique_ptr<fhe::FourierPackingKeyswitchKey> key;
};
thread_local FourierKeyCache t_fourier_key;

}  // namespace

const fhe::FourierPackingKeyswitchKey& fourier_packing_keyswitch_key() {
  const KeyContext& ctx = key_context();
  if (t_fourier_key.owner != &ctx || !t_fourier_key.key) {
    t_fourier_key.key.reset();
    t_fourier_key.key = std::make_unique<fhe::FourierPackingKeyswitchKey>(
        fhe::convert_packing_key_to_fourier(ctx.packing_keyswitch_key, pool_thread_count()));
    t_fourier_key.owner = &ctx;
  }
  return *t_fourier_key.key;
}

namespace {

void pack(const fhe::LwePackingKeyswitchKey& key, const fhe::FourierPackingKeyswitchKey* fourier,
          const LweCiphertextList& inputs, fhe::GlweCiphertext& output, std::size_t box, std::size_t thread_count) {
  if (output.polynomial_size == 0) fatal("pack_into_glwe: output polynomial size 0");
  if (output.polynomial_size != key.output_polynomial_size || output.glwe_size() != key.output_glwe_size)
    fatal("pack_into_glwe: output of GLWE size " + std::to_string(output.glwe_size()) + " and polynomial size " +
          std::to_string(output.polynomial_size) + ", the packing key makes " +
          std::to_string(key.output_glwe_size) + " and " + std::to_string(key.output_polynomial_size));
  const std::size_t size = key.input_lwe_dimension() + 1;
  if (inputs.lwe_size != size && inputs.count() != 0)
    fatal("pack_into_glwe: inputs of " + std::to_string(inputs.lwe_size) + " words, expected " +
          std::to_string(size));
  const std::size_t tasks = std::max<std::size_t>(1, std::min(thread_count, pool_thread_count()));
  const std::size_t count = inputs.count();
  fhe::GlweCiphertext result;
  if (count >= kFourierPackingFromInputs)
    fhe::box_packing_keyswitch_fourier(fourier ? *fourier : fourier_packing_keyswitch_key(), inputs.data.data(),
                                       count, box, result, tasks);
  else
    fhe::box_packing_keyswitch(key, inputs.data.data(), count, box, result, tasks);
  result.modulus = output.modulus;
  output = std::move(result);
}

}  // namespace

void pack_into_glwe(const LweCiphertextList& inputs, fhe::GlweCiphertext& output, std::size_t box,
                    std::size_t thread_count) {
  pack(key_context().packing_keyswitch_key, nullptr, inputs, output, box, thread_count);
}

void pack_into_glwe(const fhe::LwePackingKeyswitchKey& key, const fhe::FourierPackingKeyswitchKey& fourier,
                    const LweCiphertextList& inputs, fhe::GlweCiphertext& output, std::size_t box,
                    std::size_t thread_count) {
  pack(key, &fourier, inputs, output, box, thread_count);
}

}  // namespace molvar
