// Each thread's key context: a handle on the key set the thread computes under (key_set.h),
// plus the thread's own encryption generator.
//
// A thread that calls the module takes its set from ./keys the first time it needs keys
// (loading or generating it, with the progress lines of load_or_generate_keys) and keeps it
// until it ends, whatever happens to ./keys or the working directory meanwhile. Work that it
// hands to the pool runs under that same set: the task carries the set (KeySetScope), and a
// pool worker never looks in ./keys for such work. A worker prints the loading lines the
// first time it serves each key set, as if it had loaded it.
#pragma once
#include <memory>

#include "fhe/random.h"
#include "keys/key_loading.h"
#include "keys/key_set.h"
#include "keys/parameter_set.h"
#include "runtime/interruption.h"

namespace molvar {

// The record of the calling thread's key set: the set of the KeySetScope around the running
// work if there is one, else the thread's own, created on first use: the thread prints the
// progress lines of load_or_generate_keys and takes the set of the files in ./keys from the
// process's store (key_store.h); when another thread already holds the set of the same,
// unchanged files, the lines are "loading ..." for every key and no file is read. Throws
// FatalError when it cannot be created (the next call tries again), when called while the
// thread's own set is being made, or during thread teardown.
const KeyContext& key_context();
// The set whose record key_context() returns. The reference stays valid while the thread
// computes under the set: until the thread ends for its own set, while the scope lives for a
// KeySetScope's.
const KeySet& key_set();
// The same set, shared: it lives as long as the pointer.
std::shared_ptr<const KeySet> current_key_set();
// The calling thread's set if it has one now (a KeySetScope's, or its own once made), else
// nullptr; never loads or prints anything.
const KeyContext* key_context_if_alive();
std::shared_ptr<const KeySet> current_key_set_if_any();

// Runs the work of its lifetime on the calling thread under `set` (given by the thread that
// submitted the work): key_context() answers with it, printing on this thread the loading
// lines the first time the thread serves the set. A null set changes nothing. Scopes nest;
// the innermost one counts.
//
// Thread safety: belongs to the thread that made it; the set it holds is shared.
class KeySetScope {
 public:
  explicit KeySetScope(std::shared_ptr<const KeySet> set);
  ~KeySetScope();
  KeySetScope(const KeySetScope&) = delete;
  KeySetScope& operator=(const KeySetScope&) = delete;

 private:
  std::shared_ptr<const KeySet> set_;
  const std::shared_ptr<const KeySet>* saved_ = nullptr;
};

// Exclusive use of the calling thread's encryption generator, created on first use
// (printing "Initializing PRNG..."). Nesting two borrows on one thread is a FatalError.
class EncryptionGeneratorBorrow {
 public:
  EncryptionGeneratorBorrow();
  ~EncryptionGeneratorBorrow();
  EncryptionGeneratorBorrow(const EncryptionGeneratorBorrow&) = delete;
  EncryptionGeneratorBorrow& operator=(const EncryptionGeneratorBorrow&) = delete;
  fhe::EncryptionRandomGenerator& get() { return *g_; }

 private:
  HookPause pause_;  // an interruption handler may encrypt, and must find the generator free
  fhe::EncryptionRandomGenerator* g_;
};

}  // namespace molvar
