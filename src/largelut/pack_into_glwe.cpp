/*
 * Packs lists of big-key LWE ciphertexts into GLWE ciphertexts with box replication. The count of
 * inputs alone chooses between single keyswitches and a Fourier-domain form. pack checks shapes,
 * runs one form into a fresh result, then moves it into the output with the output's previous
 * modulus. The batch overload sends every Fourier-sized packing to one batched call and handles
 * the rest one by one. pack_extracted_into_glwe either forms the extracted lists and reuses the
 * batch overload, or hands sources and degrees straight to the batched Fourier packing.
 */
#include "largelut/pack_into_glwe.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "keys/key_context.h"
#include "largelut/slot_extraction.h"
#include "lookup/thread_choice.h"
#include "runtime/fatal_error.h"

namespace molvar {

const fhe::FourierPackingKeyswitchKey& fourier_packing_keyswitch_key() {
  return key_set().fourier_packing_keyswitch_key();
}

namespace {

void check(const fhe::LwePackingKeyswitchKey& key, const LweCiphertextList& inputs, const fhe::GlweCiphertext& output) {
  if (output.polynomial_size == 0) fatal("pack_into_glwe: output polynomial size 0");
  if (output.polynomial_size != key.output_polynomial_size || output.glwe_size() != key.output_glwe_size)
    fatal("pack_into_glwe: output of GLWE size " + std::to_string(output.glwe_size()) + " and polynomial size " +
          std::to_string(output.polynomial_size) + ", the packing key makes " +
          std::to_string(key.output_glwe_size) + " and " + std::to_string(key.output_polynomial_size));
  const std::size_t size = key.input_lwe_dimension() + 1;
  // An empty input list passes whatever its lwe_size, so zero_lwe_list(0, 0, m) can be packed.
  if (inputs.lwe_size != size && inputs.count() != 0)
    fatal("pack_into_glwe: inputs of " + std::to_string(inputs.lwe_size) + " words, expected " +
          std::to_string(size));
}

void pack(const fhe::LwePackingKeyswitchKey& key, const fhe::FourierPackingKeyswitchKey* fourier,
          const LweCiphertextList& inputs, fhe::GlweCiphertext& output, std::size_t box, std::size_t thread_count) {
  check(key, inputs, output);
  // A thread_count of 0 still runs as one task.
  const std::size_t tasks = std::max<std::size_t>(1, thread_count);
  const std::size_t count = inputs.count();
  // The result is built apart and moved into output only at the end, so output is untouched if the
  // keyswitch throws.
  fhe::GlweCiphertext result;
  // With kFourierPackingFromInputs at 4, three inputs take three single keyswitches, and four or
  // more take the Fourier form. A null fourier, from the context overload, fetches the key set's
  // Fourier key.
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

void pack_into_glwe(const fhe::LwePackingKeyswitchKey& key, const fhe::FourierPackingKeyswitchKey& fourier,
                    const std::vector<GlwePacking>& packings, std::size_t thread_count) {
  // Every packing is checked before any keyswitch, so a bad one fails with no output replaced.
  for (const GlwePacking& p : packings) check(key, *p.inputs, *p.output);
  const std::size_t tasks = std::max<std::size_t>(1, thread_count);
  // Batch entries hold pointers into results, which is sized once here and never resized.
  std::vector<fhe::GlweCiphertext> results(packings.size());
  std::vector<fhe::BoxPacking> batch;
  for (std::size_t i = 0; i < packings.size(); ++i) {
    const LweCiphertextList& in = *packings[i].inputs;
    if (in.count() >= kFourierPackingFromInputs)
      batch.push_back({in.data.data(), in.count(), packings[i].box, &results[i]});
    else
      fhe::box_packing_keyswitch(key, in.data.data(), in.count(), packings[i].box, results[i], tasks);
  }
  // One call for all Fourier-sized packings, so they share a single pass over the Fourier key.
  if (!batch.empty()) fhe::box_packing_keyswitch_fourier_batch(fourier, batch, tasks);
  for (std::size_t i = 0; i < packings.size(); ++i) {
    // Each output keeps its own previous modulus, as the single pack does.
    results[i].modulus = packings[i].output->modulus;
    *packings[i].output = std::move(results[i]);
  }
}

void pack_extracted_into_glwe(const fhe::LwePackingKeyswitchKey& key, const fhe::FourierPackingKeyswitchKey& fourier,
                              const std::vector<ExtractedPacking>& packings, const std::vector<std::size_t>& degrees,
                              std::size_t negated_count, std::size_t box, std::size_t thread_count) {
  // The number of degrees, not of packings, chooses the path: with fewer than 4 degrees, small
  // lists are formed.
  if (degrees.size() < kFourierPackingFromInputs) {
    // One keyswitch per input: the extractions are formed, a few of them.
    std::vector<LweCiphertextList> lists;
    // The reserve keeps lists from reallocating, since formed stores &lists.back() for each
    // packing.
    lists.reserve(packings.size());
    std::vector<GlwePacking> formed;
    for (const ExtractedPacking& p : packings) {
      lists.push_back(extract_coefficients(*p.source, degrees, negated_count, thread_count));
      *p.output = fhe::glwe_zero(p.source->glwe_size(), p.source->polynomial_size);
      p.output->modulus = p.source->modulus;
      formed.push_back({&lists.back(), p.output, box});
    }
    pack_into_glwe(key, fourier, formed, thread_count);
    return;
  }
  // These are the shape and degree checks that check and extract_coefficients would make, done for
  // every packing before any work.
  for (const ExtractedPacking& p : packings) {
    const fhe::GlweCiphertext& c = *p.source;
    if (c.polynomial_size != key.output_polynomial_size || c.glwe_size() != key.output_glwe_size)
      fatal("pack_into_glwe: source of GLWE size " + std::to_string(c.glwe_size()) + " and polynomial size " +
            std::to_string(c.polynomial_size) + ", the packing key takes " + std::to_string(key.output_glwe_size) +
            " and " + std::to_string(key.output_polynomial_size));
    for (std::size_t d : degrees)
      if (d >= c.polynomial_size)
        fatal("extract_coefficients: degree " + std::to_string(d) + " >= " + std::to_string(c.polynomial_size));
  }
  const std::size_t tasks = std::max<std::size_t>(1, thread_count);
  std::vector<fhe::GlweCiphertext> results(packings.size());
  std::vector<fhe::BoxPacking> batch;
  for (std::size_t i = 0; i < packings.size(); ++i)
    batch.push_back({nullptr, degrees.size(), box, &results[i], packings[i].source, degrees.data(), negated_count});
  fhe::box_packing_keyswitch_fourier_batch(fourier, batch, tasks);
  for (std::size_t i = 0; i < packings.size(); ++i) {
    // The moduli come from the sources, matching the formed path, whose outputs were given the
    // source modulus.
    results[i].modulus = packings[i].source->modulus;
    *packings[i].output = std::move(results[i]);
  }
}

}  // namespace molvar
