// The process's key sets: every thread that needs keys takes its set from here, so a set is
// held once per process however many threads compute under it.
//
// A set is found again by its files: the canonical path of the key directory and, for each
// file, device, inode, size and modification time. Key files are replaced by renaming a new
// file into place, so a changed key always shows as a changed identity; a thread that finds
// the same, unchanged files as an earlier thread takes that thread's set without reading a
// file. Sets made from different files with the same fingerprint (copies of one key
// directory) are one set, so their derived forms are made once.
//
// Thread safety: one process-wide mutex guards the store. A thread holds it (KeyStoreLock)
// from looking up its files until it has stored what it loaded or generated, so threads that
// arrive together wait for one load and then share it.
#pragma once
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace molvar {

class KeySet;

struct KeyFileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long mtime_sec = 0;
  long mtime_nsec = 0;
  bool operator==(const KeyFileIdentity&) const = default;
};

struct KeySetIdentity {
  std::string directory;  // canonical path of the key directory
  std::vector<KeyFileIdentity> files;
  bool operator==(const KeySetIdentity&) const = default;
};

// The identity of the files at paths (all in one directory), or nothing when one of them is
// not a regular file (symbolic links followed).
std::optional<KeySetIdentity> identify_key_files(const std::vector<std::string>& paths);

// Holds the store's mutex for its lifetime; find and keep need it.
class KeyStoreLock {
 public:
  KeyStoreLock();
  // The set stored under id while some thread still uses it (or it is the latest set).
  std::shared_ptr<const KeySet> find(const KeySetIdentity& id) const;
  // The set to use for `made`: a set of the same fingerprint that the process holds already,
  // else `made` itself. Stores it under id when given (replacing what was there). The latest
  // set is kept alive even when no thread uses it, so that short-lived threads one after the
  // other share one load.
  std::shared_ptr<const KeySet> keep(const std::optional<KeySetIdentity>& id, std::shared_ptr<const KeySet> made);

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace molvar
