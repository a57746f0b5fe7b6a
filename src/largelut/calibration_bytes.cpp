/*
 * Converts between bytes and the value of a packed integer or of calibrated pieces. Packed
 * integers go through the general codec. Calibrated pieces are written under their own kind as bit
 * size, piece widths and small-key ciphertexts. The same shape check runs on writing and on
 * reading, so pieces whose widths are no table's layout, or whose count differs from the widths,
 * are refused both ways.
 */
#include "largelut/calibration_bytes.h"

#include <string>
#include <utility>

#include "largelut/calibration.h"

namespace molvar {

namespace {

// Shape errors are thrown as ValueBytesError, the error type of the byte form, instead of through
// fatal.
[[noreturn]] void fail(const std::string& message) { throw ValueBytesError(message); }

// The structure of calibrated pieces (see the header); op is "to_bytes" or "from_bytes".
void require_pieces_shape(const LwePacked& x, const char* op) {
  if (!is_table_piece_layout(x.piece_widths))
    fail(std::string(op) + ": calibrated pieces for " + piece_layout_text(x.piece_widths) +
         ", which is no table's piece layout");
  if (x.v.size() != x.piece_widths.size())
    fail(std::string(op) + ": " + std::to_string(x.v.size()) + " calibrated pieces for " +
         piece_layout_text(x.piece_widths) + " of " + std::to_string(x.piece_widths.size()) + " pieces");
}

}  // namespace

std::vector<unsigned char> packed_value_to_bytes(const LwePacked& x) {
  if (!holds_calibrated_pieces(x)) return to_bytes(x);
  require_pieces_shape(x, "to_bytes");
  // Sized from the frame: 8 bytes of bit size, then 8 plus 8 per width, then 8 plus 8 per word of
  // each ciphertext.
  ValueEncoder e(ValueKind::CalibratedPieces,
                 8 + 8 + 8 * x.piece_widths.size() + 8 + 8 * small_key_lwe_size() * x.v.size());
  e.put_u64(x.bit_size);
  e.put_u64s(std::vector<std::uint64_t>(x.piece_widths.begin(), x.piece_widths.end()));
  e.put_small_ciphertexts(x.v);
  return e.finish();
}

void packed_value_from_bytes(const unsigned char* data, std::size_t size, LwePacked& out,
                             const KeySetSource& expected) {
  // Accepts either kind and branches on the one found.
  ValueDecoder d(data, size, {ValueKind::Packed, ValueKind::CalibratedPieces});
  LwePacked x;
  if (d.kind() == ValueKind::Packed) {
    x = get_packed(d);
  } else {
    x.bit_size = d.get_u64("bit size");
    for (std::uint64_t w : d.get_u64s("piece widths")) {
      // A width that does not fit 32 bits is no piece's; the layout check names the rest.
      if (w > 0xffffffffu) fail("from_bytes: calibrated pieces with a piece of width " + std::to_string(w));
      x.piece_widths.push_back(static_cast<std::uint32_t>(w));
    }
    x.v = d.get_small_ciphertexts("calibrated pieces");
    require_pieces_shape(x, "from_bytes");
  }
  // The shape check runs before the key set is checked.
  d.finish(expected);
  // out is assigned only after every check, so a failed decode leaves it unchanged.
  out = std::move(x);
}

}  // namespace molvar
