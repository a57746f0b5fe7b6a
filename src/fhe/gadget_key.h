// Gadget keys: for every input secret j and every level of a decomposition, an encryption of
// (secret j) * 2^(64 - base_log*level) under an output key. The LWE keyswitching key, the
// LWE packing keyswitching key and GLWE-to-GLWE keys differ only in what secret j is and in
// how one ciphertext is encrypted; the rows, their order and the order in which they draw
// from the random generator are the same, and are written here once.
#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "fhe/decomposition.h"

namespace fhe {

// Writes an encryption of (secret j) * scale into row (row_words words), drawing from the
// caller's generator.
using GadgetRowEncryptor = std::function<void(std::size_t j, u64 scale, u64* row)>;

// Huge: the key is streamed whole by every keyswitch that uses it, so it asks for huge pages
// (see huge_pages.h). Normal: it is read once or rarely (the LWE keyswitching key, whose
// compact copy is what keyswitches stream).
enum class GadgetKeyPages { Normal, Huge };

// Makes `data` input_count * level_count rows of row_words words: row (j, b), at word
// (j * level_count + b) * row_words, encrypts secret j times gadget_scale(base_log,
// level_count - b), i.e. levels least significant first, the order of decompose_all's
// digits. Rows are encrypted in storage order, one encrypt call each.
//
// Throws std::invalid_argument naming `operation`, before allocating, if p does not suit a
// keyswitching key (check_key_decomposition) or the word count overflows. Calls that share
// a generator must not overlap: encrypt draws from it.
void generate_gadget_key(const char* operation, std::size_t input_count, DecompositionParams p,
                         std::size_t row_words, GadgetKeyPages pages, const GadgetRowEncryptor& encrypt,
                         std::vector<u64>& data);

}  // namespace fhe
