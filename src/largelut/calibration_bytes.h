// The byte form of the value a PyLwePacked holds: a packed integer (values/value_codec.h,
// kind "packed integer") or calibrated pieces (kind "calibrated pieces", see the frame in
// values/value_codec.h):
//   u64 bit size, list of u64 piece widths, list of small-key ciphertexts
// A decoded value is one calibrate or calibrate_bit could have made: the widths are those of
// a piece layout that a table has (is_table_piece_layout), there is one ciphertext per piece,
// each of the small key's LWE size, all of the key set the header names. The bit size, the
// number of index bits that were given, may be anything. Pieces so decoded are looked up in
// a table of their layout in another process as in the one that calibrated them.
//
// Thread safety: pure functions apart from the key-set source (see value_codec.h).
#pragma once
#include <cstddef>
#include <vector>

#include "values/lwe_int.h"
#include "values/value_codec.h"

namespace molvar {

std::vector<unsigned char> packed_value_to_bytes(const LwePacked& x);
void packed_value_from_bytes(const unsigned char* data, std::size_t size, LwePacked& out,
                             const KeySetSource& expected = calling_thread_key_set);

}  // namespace molvar
