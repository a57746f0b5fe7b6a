/*
 * Computes and reads key-file digests: each chunk of at most kDigestChunkBytes is hashed seeded
 * with its index, and combine hashes those chunk hashes seeded with the byte count.
 * KeyDigestBuilder and digest_of cut at the same chunk boundaries, so bytes streamed in any pieces
 * and the same bytes hashed at once give equal digests. The digest-file line is written by
 * encode_key_digest and read strictly by decode_key_digest.
 */
#include "keys/key_digest.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "fhe/parallel_tasks.h"
#include "runtime/word_hash.h"

namespace molvar {

namespace {

constexpr const char* kDigestTag = "key-digest-1";

// The hash of chunk `index`, `size` bytes (a multiple of 8 except for a file's last chunk).
std::uint64_t chunk_hash(std::uint64_t index, const unsigned char* data, std::size_t size) {
  const std::size_t words = size / 8, tail = size % 8;
  // Example: a 13-byte last chunk is one whole word plus 5 bytes, so it is copied and zero-padded
  // to 16 bytes, two words.
  if (tail == 0) return hash_le_words(kChecksumHash, index, data, words);
  // The zero-padded last word joins the whole words.
  std::vector<unsigned char> padded(data, data + size);
  padded.resize((words + 1) * 8, 0);
  return hash_le_words(kChecksumHash, index, padded.data(), words + 1);
}

KeyFileDigest combine(const std::vector<std::uint64_t>& chunk_hashes, std::uint64_t size) {
  return {size, hash_words(kChecksumHash, size, chunk_hashes.data(), chunk_hashes.size())};
}

}  // namespace

void KeyDigestBuilder::add(const unsigned char* data, std::size_t size) {
  size_ += size;
  while (size > 0) {
    // Each full chunk is hashed with its index, the number of chunks already hashed, just as
    // digest_of numbers chunk c.
    const std::size_t take = std::min(size, kDigestChunkBytes - pending_.size());
    pending_.insert(pending_.end(), data, data + take);
    data += take;
    size -= take;
    if (pending_.size() == kDigestChunkBytes) {
      chunk_hashes_.push_back(chunk_hash(chunk_hashes_.size(), pending_.data(), pending_.size()));
      pending_.clear();
    }
  }
}

KeyFileDigest KeyDigestBuilder::finish() const {
  // Works on a copy, so finish leaves the builder unchanged; empty input hashes no chunk at all
  // and combines an empty list with size 0.
  std::vector<std::uint64_t> hashes = chunk_hashes_;
  if (!pending_.empty()) hashes.push_back(chunk_hash(hashes.size(), pending_.data(), pending_.size()));
  return combine(hashes, size_);
}

KeyFileDigest digest_of(const unsigned char* data, std::size_t size) {
  const std::size_t chunks = (size + kDigestChunkBytes - 1) / kDigestChunkBytes;
  std::vector<std::uint64_t> hashes(chunks);
  const std::size_t tasks = std::min(chunks, fhe::pool_thread_count());
  fhe::parallel_tasks(tasks, [&](std::size_t t) {
    // Task t takes chunks from t*chunks/tasks up to (t+1)*chunks/tasks: 10 chunks on 4 tasks give
    // 0-2, 2-5, 5-7 and 7-10, each chunk once, each written to its own slot.
    for (std::size_t c = t * chunks / tasks; c < (t + 1) * chunks / tasks; ++c) {
      const std::size_t first = c * kDigestChunkBytes;
      hashes[c] = chunk_hash(c, data + first, std::min(kDigestChunkBytes, size - first));
    }
  });
  return combine(hashes, size);
}

std::string key_digest_path(const std::string& key_path) { return key_path + ".digest"; }

std::string encode_key_digest(const KeyFileDigest& d) {
  // The longest line, with a 20-digit size, is 51 bytes.
  char line[64];
  std::snprintf(line, sizeof line, "%s %" PRIu64 " %016" PRIx64 "\n", kDigestTag, d.size, d.hash);
  return line;
}

std::optional<KeyFileDigest> decode_key_digest(const std::string& text) {
  // Parsed by hand, so that nothing but the exact line is taken: no sign, no leading spaces
  // or zeros in the size, exactly 16 lower-case hex digits, one final newline.
  const std::string tag = std::string(kDigestTag) + " ";
  if (text.compare(0, tag.size(), tag) != 0) return std::nullopt;
  std::size_t pos = tag.size();
  KeyFileDigest d;
  const std::size_t size_start = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[pos] - '0');
    if (d.size > (UINT64_MAX - digit) / 10) return std::nullopt;
    d.size = d.size * 10 + digit;
    ++pos;
  }
  // An empty size or a leading zero such as 012 is refused; a lone 0 is accepted.
  if (pos == size_start || (text[size_start] == '0' && pos - size_start > 1)) return std::nullopt;
  if (pos >= text.size() || text[pos] != ' ') return std::nullopt;
  ++pos;
  // Exactly 16 hex digits and the newline must end the text.
  if (text.size() != pos + 16 + 1 || text.back() != '\n') return std::nullopt;
  for (std::size_t i = 0; i < 16; ++i) {
    const char c = text[pos + i];
    const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) return std::nullopt;
    d.hash = (d.hash << 4) | static_cast<std::uint64_t>(v);
  }
  return d;
}

}  // namespace molvar
