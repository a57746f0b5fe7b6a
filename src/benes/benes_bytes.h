// The byte form of networks in flat form (see values/value_codec.h for the frame):
//   network          short list (switches in pre-order), list of u64 (header), u64 wires
//   list of networks u64 count, then the network payloads
// A decoded network is one PyBenes.set could have made: an empty header goes with no
// switch and no wire, any other header with twice its first entry as the wire count.
// Ranges of the header of a single network are checked where it is used (unflatten), as
// for set; the networks of a list were all built by the construction, so each one must
// decode (unflatten) as well.
//
// Thread safety: pure functions apart from the key-set source (see value_codec.h).
#pragma once
#include <vector>

#include "benes/benes.h"
#include "values/value_codec.h"

namespace molvar {

std::vector<unsigned char> to_bytes(const BenesFlat& x);
std::vector<unsigned char> to_bytes(const std::vector<BenesFlat>& x);

void from_bytes(const unsigned char* data, std::size_t size, BenesFlat& out,
                const KeySetSource& expected = calling_thread_key_set);
void from_bytes(const unsigned char* data, std::size_t size, std::vector<BenesFlat>& out,
                const KeySetSource& expected = calling_thread_key_set);

}  // namespace molvar
