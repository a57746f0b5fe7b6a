// A contiguous list of LWE ciphertexts of one size, stored one after another in one buffer.
//
// A plain value: reading one from many threads at once is safe; writers need exclusive use.
#pragma once
#include <cstddef>
#include <vector>

#include "fhe/lwe.h"
#include "fhe/params.h"

namespace molvar {

struct LweCiphertextList {
  std::vector<fhe::u64> data;  // count() ciphertexts of lwe_size words each
  std::size_t lwe_size = 0;
  fhe::CiphertextModulus modulus;
  std::size_t count() const { return lwe_size ? data.size() / lwe_size : 0; }
  fhe::u64* slot(std::size_t i) { return data.data() + i * lwe_size; }
  const fhe::u64* slot(std::size_t i) const { return data.data() + i * lwe_size; }
};

// count zero ciphertexts of lwe_size words.
LweCiphertextList zero_lwe_list(std::size_t count, std::size_t lwe_size, fhe::CiphertextModulus modulus);

// The first N + 1 words of every ciphertext, in order, N the polynomial size of the calling
// thread's key context; a ciphertext of fewer words is a fatal error.
LweCiphertextList flatten_lwe_list(const std::vector<fhe::LweCiphertext>& list);

}  // namespace molvar
