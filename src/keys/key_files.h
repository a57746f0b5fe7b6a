// Key files: one encoded key per file under ./keys (relative to the working directory at
// the time of the access).
//
// Writing goes through a temporary file in the same directory that is renamed into place,
// so a failed or interrupted write never leaves a truncated key file under the key's name.
// Every key file written has its digest file beside it (key_digest.h), and every key file
// read is compared with its digest.
// Secret keys are created readable by the owner only, and the key directory is created
// 0700. Key generation is serialised across processes by an advisory lock in the key
// directory (KeyGenerationLock).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "fhe/serialization.h"
#include "keys/key_digest.h"
#include "keys/parameter_set.h"
#include "runtime/fatal_error.h"

namespace molvar {

// The key directory of a thread that looks for its keys: relative to the working directory
// at the time of the access.
inline constexpr const char* kKeyDirectory = "./keys";

// prefix + the parameter set's key file suffix (key_file_suffix, "16") + tail + ".bin":
// "ksk_16.bin", "pksk_ring2ring_onehot_encode_16_4.bin". Every key file is named so.
std::string key_file_name(std::string_view prefix, std::string_view tail = {});
// directory + "/" + key_file_name(prefix, tail): "./keys/ksk_16.bin".
std::string key_file_path(std::string_view directory, std::string_view prefix, std::string_view tail = {});

// The directory part of a path: "." when it has none ("a.bin"), "/" for "/a.bin".
std::string parent_directory(const std::string& path);

// True when path names a regular file, symbolic links followed: a missing path, a
// directory or a dangling link count as absent.
bool key_file_exists(const std::string& path);

struct FileBytes {
  std::unique_ptr<unsigned char[]> data;
  std::size_t size = 0;
};

// The whole file. FatalError "Failed to read from file <path>: <error>" when it cannot be
// opened or read, or when it holds more than `limit` bytes: such a file is refused before
// anything is read (a key file padded with gigabytes costs nothing).
FileBytes read_whole_file(const std::string& path, std::uint64_t limit = UINT64_MAX);
enum class KeyFileAccess { Shared, OwnerOnly };

// A key file read whose digest is still to be written: its directory was written by a
// build that wrote no digests. The reader records it (record_key_file_digest) once the key
// has passed its load check.
struct UnrecordedDigest {
  std::string path;
  KeyFileDigest digest;
  KeyFileAccess access;
};

// read_whole_file, then the bytes compared with the file's digest file. A mismatch, or a
// digest file that cannot be read or is not one, is FatalError "Failed to read from file
// <path>: ..." naming the file and saying to remove it. A file without a digest file is
// added to `unrecorded` (when not null).
FileBytes read_key_file_bytes(const std::string& path, std::uint64_t limit, KeyFileAccess access,
                              std::vector<UnrecordedDigest>* unrecorded);
// Writes the digest file of a key file that has passed its check. A failure (a key
// directory that is read-only, say) is ignored: the next load checks the file again.
void record_key_file_digest(const UnrecordedDigest& d) noexcept;

// Files that read_whole_file has opened in this process, on any thread (for checks that
// key sets are shared rather than read again).
std::uint64_t file_reads();

// Writes bytes to path through a temporary file and a rename, creating the parent directory
// (mode 0700) when missing, and then the file's digest file the same way (a digest file
// left from an earlier file of that name is removed before the new file takes the name).
// Returns the error when the directory cannot be created; a failure to create, write or
// rename either file is FatalError "Failed to write to file <path>: <error>" and leaves no
// file of its own behind.
std::optional<std::string> write_file_replacing(const std::string& path, const unsigned char* data,
                                                std::size_t size, KeyFileAccess access);

// The same with the bytes handed over in pieces: produce calls its argument with each piece
// in order. Exceptions from produce remove the temporary file and pass through.
using ByteSink = std::function<void(const unsigned char* data, std::size_t size)>;
std::optional<std::string> write_file_replacing_pieces(const std::string& path,
                                                       const std::function<void(const ByteSink&)>& produce,
                                                       KeyFileAccess access);

// FatalError "Failed to read from file <path>: <size - used> bytes after the key" unless the
// key decoded from the file took all `size` bytes of it.
void refuse_bytes_after_the_key(const std::string& path, std::size_t used, std::size_t size);

// Secret keys get files that only their owner can read.
template <class K>
inline constexpr KeyFileAccess key_file_access =
    std::is_same_v<K, fhe::LweSecretKey> || std::is_same_v<K, fhe::GlweSecretKey>
        ? KeyFileAccess::OwnerOnly
        : KeyFileAccess::Shared;

// Reads the whole file and decodes one key from its start; the file must hold that key and
// nothing else, and no more than `limit` bytes (the size of the key the file must hold; a
// larger file is refused unread). A file that cannot be read or decoded, does not match its
// digest, or holds bytes after the key, is FatalError "Failed to read from file <path>:
// <error>". A file without a digest goes to `unrecorded` (read_key_file_bytes).
template <class K>
K read_key_file(const std::string& path, std::uint64_t limit = UINT64_MAX,
                std::vector<UnrecordedDigest>* unrecorded = nullptr) {
  const FileBytes bytes = read_key_file_bytes(path, limit, key_file_access<K>, unrecorded);
  std::size_t used = 0;
  K key;
  try {
    key = fhe::decode_bytes<K>(bytes.data.get(), bytes.size, &used);
  } catch (const std::exception& e) {
    fatal("Failed to read from file " + path + ": " + e.what());
  }
  refuse_bytes_after_the_key(path, used, bytes.size);
  return key;
}

// Encodes the key and writes it. Returns std::nullopt on success and the error when the key
// cannot be encoded or the key directory cannot be created; a failure of the file write
// itself is FatalError "Failed to write to file <path>: <error>".
template <class K>
std::optional<std::string> write_key_file(const std::string& path, const K& key) {
  std::vector<unsigned char> bytes;
  try {
    bytes = fhe::encode_bytes(key);
  } catch (const std::exception& e) {
    return std::string("cannot encode the key: ") + e.what();
  }
  return write_file_replacing(path, bytes.data(), bytes.size(), key_file_access<K>);
}

// A list of keys in the list layout (count, then the keys), written like write_key_file but
// encoding one key at a time, so that only one encoded key is in memory besides the list.
template <class K>
std::optional<std::string> write_key_list_file(const std::string& path, const std::vector<K>& list) {
  std::optional<std::string> encode_error;
  auto produce = [&](const ByteSink& put) {
    std::vector<unsigned char> bytes;
    fhe::ByteWriter(bytes).put_u64(list.size());
    put(bytes.data(), bytes.size());
    for (const K& key : list) {
      try {
        bytes = fhe::encode_bytes(key);
      } catch (const std::exception& e) {
        encode_error = std::string("cannot encode the key: ") + e.what();
        throw;
      }
      put(bytes.data(), bytes.size());
    }
  };
  try {
    return write_file_replacing_pieces(path, produce, key_file_access<K>);
  } catch (const std::exception&) {
    if (encode_error) return encode_error;
    throw;
  }
}

// An exclusive advisory lock (flock) on the file ".keygen.lock" in a directory, held for
// the lifetime of the object. Processes that find a key missing take it before generating
// and look for the file again once they hold it, so that of two processes started together
// the second loads what the first wrote.
class KeyGenerationLock {
 public:
  KeyGenerationLock() = default;
  ~KeyGenerationLock();
  KeyGenerationLock(KeyGenerationLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  KeyGenerationLock& operator=(KeyGenerationLock&& other) noexcept;
  KeyGenerationLock(const KeyGenerationLock&) = delete;
  KeyGenerationLock& operator=(const KeyGenerationLock&) = delete;

  // Blocks until the lock is held. When the directory or the lock file cannot be made, the
  // returned object holds nothing: generation then goes on unlocked and the key writes
  // report the problem.
  static KeyGenerationLock acquire(const std::string& directory);
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Creates directory and its missing parents with mode 0700. Returns the error, if any.
std::optional<std::string> create_key_directory(const std::string& directory);

}  // namespace molvar
