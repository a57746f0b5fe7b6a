// Digests of key files: damage to a key file is found for certain when it is loaded.
//
// A key file carries no checksum in its own layout, and the load check (key_check.h) finds
// only damage that changes what a fixed encryption decrypts to: one flipped bit of a
// keyswitching key can pass it and then give wrong results. So every key file gets a digest
// file beside it, "<file>.digest", written atomically when the key file is written and
// compared whenever the key file is read. A key directory written by a build that wrote no
// digests gets them on its first load, once the load check has passed.
//
// The digest: the file's bytes cut into chunks of kDigestChunkBytes, each chunk hashed as
// little-endian words (runtime/word_hash.h, the checksum shape, seeded with the chunk's
// index; a last partial word is zero-padded), then the chunk hashes hashed, seeded with the
// file's size. Chunks let a file be digested while it is written piece by piece, and let a
// large file be digested by several threads. It detects damage; it authenticates nothing.
//
// The digest file is one line of text: "key-digest-1 <size in bytes> <16 hex digits>\n".
//
// Thread safety: KeyDigestBuilder belongs to one thread; the functions may be called from any
// thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace molvar {

inline constexpr std::size_t kDigestChunkBytes = std::size_t{1} << 20;

struct KeyFileDigest {
  std::uint64_t size = 0;  // bytes of the file
  std::uint64_t hash = 0;
  bool operator==(const KeyFileDigest&) const = default;
};

// The digest of bytes handed over in pieces of any size.
class KeyDigestBuilder {
 public:
  void add(const unsigned char* data, std::size_t size);
  KeyFileDigest finish() const;

 private:
  std::vector<std::uint64_t> chunk_hashes_;
  std::vector<unsigned char> pending_;  // bytes of the chunk being filled
  std::uint64_t size_ = 0;
};

// The digest of a whole file's bytes; chunks are hashed on the pool's threads.
KeyFileDigest digest_of(const unsigned char* data, std::size_t size);

// "<key_path>.digest".
std::string key_digest_path(const std::string& key_path);

// The digest file's text, and its reading: std::nullopt when the text is not exactly one
// such line.
std::string encode_key_digest(const KeyFileDigest& d);
std::optional<KeyFileDigest> decode_key_digest(const std::string& text);

}  // namespace molvar
