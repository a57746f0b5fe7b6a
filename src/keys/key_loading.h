// Loading or generating the key set of ./keys.
#pragma once
#include <memory>

#include "fhe/random.h"
#include "keys/key_set.h"
#include "keys/parameter_set.h"

namespace molvar {

// Loads each key from ./keys or generates and stores it, printing progress on stdout
// ("Generating keys...1", a "loading <name>..." or "Generating <name>..." line per key,
// "Done."), and checks the result (key_check.h). Generation of missing keys is serialised
// across processes by the key directory's generation lock.
KeyContext load_or_generate_keys(const ParameterSet& params);

// The process's set of the files in ./keys (key_store.h), with the same progress lines:
// when the process already holds the set of the same, unchanged files, the lines are
// "loading <name>..." for every key and no file is read; otherwise load_or_generate_keys.
std::shared_ptr<const KeySet> key_set_of_key_directory(const ParameterSet& params);

// The lines a thread prints when it takes a set the process already holds: "Generating
// keys...1", "loading <name>..." for every key, "Done.".
void say_key_set_taken();

// A seed drawn from the system; FatalError "<who>: <error>" when none can be had.
fhe::u128 fresh_seed(const char* who);

}  // namespace molvar
