#include "keys/key_context.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "keys/key_loading.h"
#include "runtime/fatal_error.h"
#include "runtime/progress.h"
#include "runtime/thread_slot.h"

namespace molvar {

namespace {

// The thread's own set, taken from ./keys on first need.
struct OwnSetTag {
  static constexpr const char* name = "key_context";
};
using OwnSet = ThreadSlot<std::shared_ptr<const KeySet>, OwnSetTag>;

// The fingerprints of the sets this thread has announced (printed the loading lines for).
struct ServedTag {
  static constexpr const char* name = "key_context";
};
using Served = ThreadSlot<std::vector<u64>, ServedTag>;

// The set of the innermost KeySetScope on this thread, if any.
thread_local const std::shared_ptr<const KeySet>* t_scope = nullptr;
// The last set announced on this thread: most calls need no search.
thread_local const KeySet* t_announced = nullptr;

std::vector<u64>& served() {
  return Served::get([] { return std::vector<u64>{}; });
}

// Prints, the first time this thread serves `set`, the lines a thread prints when it takes a
// set the process already holds.
void announce(const KeySet& set) {
  if (t_announced == &set) return;
  std::vector<u64>& seen = served();
  if (std::find(seen.begin(), seen.end(), set.fingerprint()) == seen.end()) {
    say_key_set_taken(set);
    seen.push_back(set.fingerprint());
  }
  t_announced = &set;
}

const std::shared_ptr<const KeySet>& own_set() {
  return OwnSet::get([] {
    try {
      std::shared_ptr<const KeySet> set = key_set_of_key_directory(parameter_set());
      served().push_back(set->fingerprint());
      return set;
    } catch (const FatalError&) {
      throw;
    } catch (const std::exception& e) {
      fatal(std::string("key_context: ") + e.what());
    }
  });
}

const std::shared_ptr<const KeySet>& current() {
  if (t_scope) {
    announce(**t_scope);
    return *t_scope;
  }
  return own_set();
}

struct GeneratorTag {
  static constexpr const char* name = "encryption_generator";
};
using Generator = ThreadSlot<fhe::EncryptionRandomGenerator, GeneratorTag>;
thread_local bool t_generator_borrowed = false;

}  // namespace

const KeyContext& key_context() { return current()->keys(); }

const KeySet& key_set() { return *current(); }

std::shared_ptr<const KeySet> current_key_set() { return current(); }

std::shared_ptr<const KeySet> current_key_set_if_any() {
  if (t_scope) return *t_scope;
  const std::shared_ptr<const KeySet>* own = OwnSet::if_alive();
  return own ? *own : nullptr;
}

const KeyContext* key_context_if_alive() {
  if (t_scope) return &(*t_scope)->keys();
  const std::shared_ptr<const KeySet>* own = OwnSet::if_alive();
  return own ? &(*own)->keys() : nullptr;
}

KeySetScope::KeySetScope(std::shared_ptr<const KeySet> set) : set_(std::move(set)) {
  if (!set_) return;
  saved_ = t_scope;
  t_scope = &set_;
}

KeySetScope::~KeySetScope() {
  if (set_) t_scope = saved_;
}

EncryptionGeneratorBorrow::EncryptionGeneratorBorrow() {
  if (t_generator_borrowed && Generator::life() != SlotLife::Destroyed)
    fatal("encryption_generator: already borrowed on this thread");
  g_ = &Generator::get([] {
    say("Initializing PRNG...");
    const fhe::u128 mask_seed = fresh_seed("encryption_generator");
    const fhe::u128 noise_seed = fresh_seed("encryption_generator");
    return fhe::EncryptionRandomGenerator(mask_seed, noise_seed);
  });
  t_generator_borrowed = true;
}

EncryptionGeneratorBorrow::~EncryptionGeneratorBorrow() { t_generator_borrowed = false; }

}  // namespace molvar
