/*
 * Builds a gadget key into one vector. It first checks the decomposition and the total word count,
 * with overflow checks, and only then allocates. It sizes the buffer, optionally on huge pages,
 * and fills every row with exactly one encrypt call, walking the rows in storage order so that the
 * random generator is drawn from in a fixed sequence.
 */
#include "fhe/gadget_key.h"

#include <stdexcept>
#include <string>

#include "fhe/huge_pages.h"

namespace fhe {

void generate_gadget_key(const char* operation, std::size_t input_count, DecompositionParams p,
                         std::size_t row_words, GadgetKeyPages pages, const GadgetRowEncryptor& encrypt,
                         std::vector<u64>& data) {
  check_key_decomposition(operation, p);
  std::size_t rows, words;
  // Either product can overflow size_t; for example input_count = 2^40, level_count = 2^30 on 64
  // bits fails the first multiply, so nothing is allocated.
  if (__builtin_mul_overflow(input_count, p.level_count, &rows) ||
      __builtin_mul_overflow(rows, row_words, &words) || words > data.max_size())
    throw std::invalid_argument(std::string(operation) + ": a key of " + std::to_string(input_count) +
                                " inputs, " + std::to_string(p.level_count) + " levels and rows of " +
                                std::to_string(row_words) + " words is too large");
  // Clearing first means the huge-page reservation and the resize start from an empty vector, and
  // resize value-initialises every word to zero.
  data.clear();
  if (pages == GadgetKeyPages::Huge) reserve_huge_pages(data, words);
  data.resize(words);
  for (std::size_t j = 0; j < input_count; ++j)
    for (std::size_t b = 0; b < p.level_count; ++b)
      encrypt(j, gadget_scale(p.base_log, p.level_count - b), data.data() + (j * p.level_count + b) * row_words);
}

}  // namespace fhe
