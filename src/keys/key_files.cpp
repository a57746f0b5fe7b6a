/*
 * Reads and writes key files and their digest files with POSIX calls. write_file_replacing_pieces
 * creates the directory, streams the bytes through a KeyDigestBuilder into a temporary file that
 * is synced and renamed over the target, removes any old digest just before that rename, and
 * writes the new digest file the same atomic way afterwards. read_key_file_bytes reads a whole
 * file under a size limit, compares it with its digest file, and hands back files that have none
 * for record_key_file_digest. KeyGenerationLock serializes key generation across processes with
 * flock on a lock file in the key directory.
 */
#include "keys/key_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

namespace molvar {

namespace {

std::string os_error(int err) { return std::strerror(err); }

// stat follows symbolic links, so a link to a directory counts as a directory here.
bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Closes a descriptor and removes a half-written temporary file unless released.
struct TempFile {
  std::string path;
  int fd = -1;
  // Set only once the rename has succeeded; until then any throw closes the descriptor and unlinks
  // the temporary name.
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

// The name depends on the parameter set current at the call, through key_file_suffix: prefix,
// suffix, tail, then .bin.
std::string key_file_name(std::string_view prefix, std::string_view tail) {
  std::string name(prefix);
  name.append(key_file_suffix(parameter_set())).append(tail).append(".bin");
  return name;
}

std::string key_file_path(std::string_view directory, std::string_view prefix, std::string_view tail) {
  std::string path(directory);
  path.append("/").append(key_file_name(prefix, tail));
  return path;
}

// Examples: a/b/c gives a/b, /c gives /, and a bare name gives the working directory.
std::string parent_directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Only a regular file counts; a directory or a failed stat gives false.
bool key_file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {
// Counts calls of read_whole_file, including those that then fail to open; relaxed order suffices
// since only the total is read.
std::atomic<std::uint64_t> g_file_reads{0};
}

std::uint64_t file_reads() { return g_file_reads.load(std::memory_order_relaxed); }

// A key that took fewer bytes than the file holds is a FatalError that reports how many bytes
// remain.
void refuse_bytes_after_the_key(const std::string& path, std::size_t used, std::size_t size) {
  if (used < size)
    fatal("Failed to read from file " + path + ": " + std::to_string(size - used) + " bytes after the key (" +
          std::to_string(used) + " bytes); remove it so that it is made again");
}

// Throws FatalError rather than returning an error; Closer closes the descriptor on every path.
FileBytes read_whole_file(const std::string& path, std::uint64_t limit) {
  g_file_reads.fetch_add(1, std::memory_order_relaxed);
  auto failed = [&](int err) -> FatalError {
    return FatalError("Failed to read from file " + path + ": " + os_error(err));
  };
  auto too_large = [&](std::uint64_t size) -> FatalError {
    return FatalError("Failed to read from file " + path + ": the file holds " + std::to_string(size) +
                      " bytes, more than the " + std::to_string(limit) +
                      " bytes of its key; remove it so that it is made again");
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw failed(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) throw failed(errno);
  if (S_ISDIR(st.st_mode)) throw failed(EISDIR);
  // A reported size above limit fails before any allocation; a reported size of 0 leaves the
  // growth loop below to find the true length.
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > limit) throw too_large(st.st_size);
  FileBytes out;
  std::size_t capacity = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  try {
    // At least one byte is allocated so that data is never null, even for an empty file.
    out.data.reset(new unsigned char[capacity ? capacity : 1]);
  } catch (const std::bad_alloc&) {
    throw failed(ENOMEM);
  }
  // Read to the end even if the size changed meanwhile: what counts is what the file holds.
  for (;;) {
    // With the buffer full, one byte is probed to tell end of file from a file that grew. Example:
    // stat said 0 but the file holds 10 bytes: capacity 0, the probe reads a byte, the buffer
    // grows to 4096 holding it, and the next read takes the other 9.
    if (out.size == capacity) {
      unsigned char probe;
      const ssize_t r = ::read(fd, &probe, 1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw failed(errno);
      if (r == 0) break;
      // Growth stops once the capacity has reached limit; the size reported is the capacity plus
      // the probed byte.
      if (capacity >= limit) throw too_large(capacity + 1);
      const std::size_t grown = capacity * 2 + 4096;
      std::unique_ptr<unsigned char[]> bigger(new unsigned char[grown]);
      if (out.size) std::memcpy(bigger.get(), out.data.get(), out.size);
      bigger[out.size++] = probe;
      out.data = std::move(bigger);
      capacity = grown;
      continue;
    }
    const ssize_t r = ::read(fd, out.data.get() + out.size, capacity - out.size);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw failed(errno);
    if (r == 0) break;
    out.size += static_cast<std::size_t>(r);
  }
  return out;
}

std::optional<std::string> create_key_directory(const std::string& directory) {
  // An existing directory or an empty path counts as success; an error comes back as a message
  // rather than a throw.
  if (directory.empty() || is_directory(directory)) return std::nullopt;
  // Every prefix that ends before a '/', then the whole path.
  for (std::size_t pos = 1; pos <= directory.size(); ++pos) {
    if (pos < directory.size() && directory[pos] != '/') continue;
    const std::string part = directory.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) == 0) continue;
    const int err = errno;
    // A prefix that exists but is not a directory stops the walk with its error.
    if (err == EEXIST && is_directory(part)) continue;
    return "cannot create directory " + part + ": " + os_error(err);
  }
  return std::nullopt;
}

std::optional<std::string> write_file_replacing(const std::string& path, const unsigned char* data,
                                                std::size_t size, KeyFileAccess access) {
  // One piece, so the same digest and atomic replacement apply as for a streamed write.
  return write_file_replacing_pieces(path, [&](const ByteSink& put) { put(data, size); }, access);
}

namespace {

// The temporary-file-and-rename write of one file, its directory existing. Before the
// rename, before_rename() runs (with the file complete under its temporary name).
void write_atomically(const std::string& path, const std::function<void(const ByteSink&)>& produce,
                      KeyFileAccess access, const std::function<void()>& before_rename) {
  auto failed = [&](int err) -> FatalError {
    return FatalError("Failed to write to file " + path + ": " + os_error(err));
  };
  // The temporary file sits next to the target so that the rename stays on one file system.
  // Its mode is final from the start: a secret key is never readable by others, not even
  // while it is being written.
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = path.rfind('/');
  const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
  const std::string in_dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  // 0600 for OwnerOnly, else 0666; either is reduced by the process umask at creation.
  const mode_t mode = access == KeyFileAccess::OwnerOnly ? 0600 : 0666;
  TempFile tmp;
  for (;;) {
    // The hidden name .<base>.tmp-<pid>-<n> differs between processes by pid and between threads
    // by the shared counter; O_EXCL makes a leftover file of that name cost only a retry with the
    // next number.
    tmp.path = in_dir + "." + base + ".tmp-" +
               std::to_string(::getpid()) + "-" + std::to_string(counter++);
    tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (tmp.fd >= 0) break;
    const int err = errno;
    // Cleared so that TempFile never unlinks a file of that name which another writer created.
    tmp.path.clear();
    if (err != EEXIST) throw failed(err);
  }
  produce([&](const unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    // write may take fewer bytes or be interrupted; the loop goes on until the whole piece is
    // written.
    while (done < size) {
      const ssize_t w = ::write(tmp.fd, data + done, size - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw failed(errno);
      done += static_cast<std::size_t>(w);
    }
  });
  // Flush to disk before the rename, so that after a crash the name holds either the old
  // content or the complete new one.
  if (::fdatasync(tmp.fd) != 0) throw failed(errno);
  // The descriptor is taken from TempFile first so that a failing close is not repeated by the
  // destructor, which still unlinks the temporary file.
  const int fd = tmp.fd;
  tmp.fd = -1;
  if (::close(fd) != 0) throw failed(errno);
  // A throw here leaves the target untouched and removes the temporary file.
  before_rename();
  if (::rename(tmp.path.c_str(), path.c_str()) != 0) throw failed(errno);
  tmp.keep = true;
}

// The digest goes through the same temporary-file rename, so its name never holds a half-written
// line.
void write_digest_file(const std::string& key_path, const KeyFileDigest& digest, KeyFileAccess access) {
  const std::string text = encode_key_digest(digest);
  write_atomically(
      key_digest_path(key_path),
      [&](const ByteSink& put) { put(reinterpret_cast<const unsigned char*>(text.data()), text.size()); }, access,
      [] {});
}

}  // namespace

std::optional<std::string> write_file_replacing_pieces(const std::string& path,
                                                       const std::function<void(const ByteSink&)>& produce,
                                                       KeyFileAccess access) {
  const std::string dir = parent_directory(path);
  // A failure to create the directory is the only error returned as a message; failures while
  // writing throw FatalError.
  if (auto err = create_key_directory(dir)) return err;
  KeyDigestBuilder digest;
  const std::string digest_path = key_digest_path(path);
  write_atomically(
      path,
      [&](const ByteSink& put) {
        produce([&](const unsigned char* data, std::size_t size) {
          // Every byte is digested in the order it is written, so the digest matches the file
          // without reading it back.
          digest.add(data, size);
          put(data, size);
        });
      },
      access,
      [&] {
        // A digest of an earlier file of this name must not outlive it: were the process to
        // stop between the two renames, the new file would be refused as damaged. Without a
        // digest, it is checked and given one on its next load.
        if (::unlink(digest_path.c_str()) != 0 && errno != ENOENT)
          throw FatalError("Failed to write to file " + digest_path + ": " + os_error(errno));
      });
  // Written after the key file is in place; if this throws, the key file stands without a digest
  // and gets one after its next checked load.
  write_digest_file(path, digest.finish(), access);
  return std::nullopt;
}

namespace {

// The digest file's text: at most a few dozen bytes; a longer file is not a digest.
std::optional<std::string> read_digest_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw FatalError("Failed to read from file " + path + ": " + os_error(errno) +
                     "; remove it so that it is made again");
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // A valid line is at most 51 bytes: reading stops at end of file or a full buffer, and a longer
  // file yields 128 bytes that decode_key_digest refuses.
  char buf[128];
  std::size_t got = 0;
  for (;;) {
    const ssize_t r = ::read(fd, buf + got, sizeof buf - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0)
      throw FatalError("Failed to read from file " + path + ": " + os_error(errno) +
                       "; remove it so that it is made again");
    if (r == 0 || got + static_cast<std::size_t>(r) == sizeof buf) {
      got += static_cast<std::size_t>(r);
      break;
    }
    got += static_cast<std::size_t>(r);
  }
  return std::string(buf, got);
}

}  // namespace

FileBytes read_key_file_bytes(const std::string& path, std::uint64_t limit, KeyFileAccess access,
                              std::vector<UnrecordedDigest>* unrecorded) {
  FileBytes bytes = read_whole_file(path, limit);
  const std::string digest_path = key_digest_path(path);
  const std::optional<std::string> text = read_digest_text(digest_path);
  // Computed even without a digest file, so that the caller can record it once the key has passed
  // its check.
  const KeyFileDigest actual = digest_of(bytes.data.get(), bytes.size);
  if (!text) {
    // With no digest file the bytes come back unchecked; the digest is queued only when the caller
    // passed a list.
    if (unrecorded) unrecorded->push_back({path, actual, access});
    return bytes;
  }
  const std::optional<KeyFileDigest> recorded = decode_key_digest(*text);
  // A digest file that is present but not a valid line stops the load instead of being replaced.
  if (!recorded)
    fatal("Failed to read from file " + digest_path + ": not a key digest; remove it so that the key file " + path +
          " is checked and its digest made again");
  if (!(*recorded == actual))
    fatal("Failed to read from file " + path + ": the file does not match its digest " + digest_path +
          " (it was damaged or changed after it was written); remove it so that it is made again");
  return bytes;
}

// Errors are swallowed: a digest that fails to be written leaves the key file without one, and the
// next load computes and offers it again.
void record_key_file_digest(const UnrecordedDigest& d) noexcept {
  try {
    write_digest_file(d.path, d.digest, d.access);
  } catch (...) {
  }
}

KeyGenerationLock::~KeyGenerationLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

// Any lock this object holds is released before it takes the other's; the moved-from object holds
// none.
KeyGenerationLock& KeyGenerationLock::operator=(KeyGenerationLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

KeyGenerationLock KeyGenerationLock::acquire(const std::string& directory) {
  KeyGenerationLock lock;
  // Any failure, in making the directory, opening the lock file or locking it, returns a lock
  // holding no descriptor instead of throwing.
  if (create_key_directory(directory)) return lock;
  const std::string path = directory + "/.keygen.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return lock;
  // Blocks until any other holder of an exclusive flock on the file releases it; an interrupted
  // wait is retried, and the lock file stays in the directory.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return lock;
    }
  }
  lock.fd_ = fd;
  return lock;
}

}  // namespace molvar
