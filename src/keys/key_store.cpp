#include "keys/key_store.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace molvar {

namespace {

struct Entry {
  KeySetIdentity id;
  std::weak_ptr<const KeyContext> set;
};

struct Store {
  std::mutex mutex;
  std::vector<Entry> entries;
  std::shared_ptr<const KeyContext> latest;
};

// Never destroyed: pool threads may still make their contexts while the process exits.
Store& store() {
  static Store* s = new Store;
  return *s;
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

std::optional<KeySetIdentity> identify_key_files(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  KeySetIdentity id;
  char resolved[PATH_MAX];
  if (!::realpath(parent_of(paths.front()).c_str(), resolved)) return std::nullopt;
  id.directory = resolved;
  for (const std::string& path : paths) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    id.files.push_back({st.st_dev, st.st_ino, st.st_size, static_cast<long>(st.st_mtim.tv_sec),
                        static_cast<long>(st.st_mtim.tv_nsec)});
  }
  return id;
}

KeyStoreLock::KeyStoreLock() : lock_(store().mutex) {}

std::shared_ptr<const KeyContext> KeyStoreLock::find(const KeySetIdentity& id) const {
  for (const Entry& e : store().entries)
    if (e.id == id) return e.set.lock();
  return nullptr;
}

void KeyStoreLock::keep(const KeySetIdentity& id, std::shared_ptr<const KeyContext> set) {
  auto& entries = store().entries;
  std::erase_if(entries, [&](const Entry& e) { return e.id == id || e.set.expired(); });
  entries.push_back({id, set});
  store().latest = std::move(set);
}

}  // namespace molvar
