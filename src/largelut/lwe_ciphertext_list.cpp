/*
 * Builds flat LweCiphertextList buffers. zero_lwe_list sizes a buffer of count zeroed ciphertexts,
 * and flatten_lwe_list copies a vector of separate ciphertexts into consecutive slots under the
 * context's modulus.
 */
#include "largelut/lwe_ciphertext_list.h"

#include <algorithm>
#include <string>

#include "keys/key_context.h"
#include "runtime/fatal_error.h"

namespace molvar {

LweCiphertextList zero_lwe_list(std::size_t count, std::size_t lwe_size, fhe::CiphertextModulus modulus) {
  LweCiphertextList list;
  list.lwe_size = lwe_size;
  list.modulus = modulus;
  // The division keeps count * lwe_size from overflowing before assign; lwe_size 0 skips the test
  // and gives an empty buffer whose count() is 0.
  if (lwe_size != 0 && count > list.data.max_size() / lwe_size)
    fatal("zero_lwe_list: " + std::to_string(count) + " ciphertexts of " + std::to_string(lwe_size) +
          " words do not fit in memory");
  list.data.assign(count * lwe_size, 0);
  return list;
}

LweCiphertextList flatten_lwe_list(const std::vector<fhe::LweCiphertext>& list) {
  const KeyContext& ctx = key_context();
  const std::size_t size = ctx.polynomial_size + 1;
  LweCiphertextList out;
  out.lwe_size = size;
  out.modulus = ctx.ciphertext_modulus;
  out.data.resize(list.size() * size);
  for (std::size_t t = 0; t < list.size(); ++t) {
    if (list[t].data.size() < size)
      fatal("flatten_lwe_list: ciphertext " + std::to_string(t) + " has " + std::to_string(list[t].data.size()) +
            " words, slice range end " + std::to_string(size));
    // Longer ciphertexts are cut: only their first N + 1 words are copied, so every slot has the
    // list's lwe_size.
    std::copy_n(list[t].data.begin(), size, out.slot(t));
  }
  return out;
}

}  // namespace molvar
