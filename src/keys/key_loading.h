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
//
// An evaluation-only key directory (one that holds the marker evaluation_only_16.bin, made
// by exporting the evaluation keys of a full set) is loaded instead: only the bootstrapping,
// keyswitching and packing keys, each of which must be there ("loading <name>..." for those
// three); nothing is generated and no secret key file is looked for. The set's fingerprint
// is that of the full set it was exported from.
KeyContext load_or_generate_keys(const ParameterSet& params);

// The process's set of the files in ./keys (key_store.h), with the same progress lines:
// when the process already holds the set of the same, unchanged files, the lines are
// "loading <name>..." for every key and no file is read; otherwise load_or_generate_keys.
std::shared_ptr<const KeySet> key_set_of_key_directory(const ParameterSet& params);

// The lines a thread prints when it takes a set the process already holds: "Generating
// keys...1", "loading <name>..." for every key, "Done.".
void say_key_set_taken(const KeySet& set);

// "./keys/evaluation_only_16.bin": its presence makes ./keys an evaluation-only directory.
std::string evaluation_only_marker_path();

// A seed drawn from the system; FatalError "<who>: <error>" when none can be had.
fhe::u128 fresh_seed(const char* who);

}  // namespace molvar
