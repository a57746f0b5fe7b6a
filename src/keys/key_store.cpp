/*
 * Keeps one process-wide registry of key sets. identify_key_files turns key file paths into an
 * identity: the canonical directory plus each file's stat record. find and keep read and change
 * the registry only while a KeyStoreLock holds its mutex, so a caller locks, tries find, and on a
 * miss loads or generates a set and passes it to keep before unlocking.
 */
#include "keys/key_store.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "keys/key_files.h"
#include "keys/key_set.h"

namespace molvar {

namespace {

struct Entry {
  // Weak, so an entry never keeps its set alive by itself.
  std::optional<KeySetIdentity> id;  // none for a set whose files changed while it was read
  std::weak_ptr<const KeySet> set;
};

struct Registry {
  std::mutex mutex;
  std::vector<Entry> entries;
  // The registry's only strong reference, which keeps the most recently kept set alive.
  std::shared_ptr<const KeySet> latest;
};

// Never destroyed: pool threads may still take their sets while the process exits.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

std::optional<KeySetIdentity> identify_key_files(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  KeySetIdentity id;
  char resolved[PATH_MAX];
  // Only the first path's parent directory is canonicalised; the files are then identified by stat
  // alone.
  if (!::realpath(parent_directory(paths.front()).c_str(), resolved)) return std::nullopt;
  id.directory = resolved;
  for (const std::string& path : paths) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file passes.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    id.files.push_back({st.st_dev, st.st_ino, st.st_size, static_cast<long>(st.st_mtim.tv_sec),
                        static_cast<long>(st.st_mtim.tv_nsec)});
  }
  return id;
}

KeyStoreLock::KeyStoreLock() : lock_(registry().mutex) {}

std::shared_ptr<const KeySet> KeyStoreLock::find(const KeySetIdentity& id) const {
  for (const Entry& e : registry().entries)
    if (e.id == id) return e.set.lock();
  return nullptr;
}

std::shared_ptr<const KeySet> KeyStoreLock::keep(const std::optional<KeySetIdentity>& id,
                                                 std::shared_ptr<const KeySet> made) {
  auto& entries = registry().entries;
  // Dead entries go first, so the fingerprint search below sees only sets still in use.
  std::erase_if(entries, [](const Entry& e) { return e.set.expired(); });
  std::shared_ptr<const KeySet> set = made;
  for (const Entry& e : entries)
    if (auto held = e.set.lock(); held && held->fingerprint() == made->fingerprint()) {
      set = std::move(held);
      break;
    }
  // An identity-less entry replaces nothing and stays until its set expires.
  if (id) std::erase_if(entries, [&](const Entry& e) { return e.id == id; });
  entries.push_back({id, set});
  registry().latest = set;
  return set;
}

}  // namespace molvar
