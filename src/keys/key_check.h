// The check that a loaded or generated key set fits the parameter set and that its keys
// belong together.
#pragma once
#include "keys/key_set.h"

namespace molvar {

// Checks cheaply that the keys of ctx fit the parameter set and belong together: the big
// LWE key is the GLWE key's coefficients, and one keyswitch, bootstrapped lookups and one
// packing keyswitch of fixed known encryptions decrypt to what they should. Throws
// FatalError naming the problem and the remedy (remove the key directory). Deterministic:
// a given set of keys always passes or always fails. Prints nothing and leaves the thread's
// encryption generator alone.
void check_key_set(const KeyContext& ctx, const ParameterSet& params);

// The check of an evaluation-only set, which holds no secret key to decrypt with: the
// evaluation keys fit the parameter set. Same failures as check_key_set.
void check_evaluation_keys(const KeyContext& ctx, const ParameterSet& params);

}  // namespace molvar
