#include "benes/network_constants.h"

#include "keys/key_context.h"

namespace molvar {

// STAND-IN (see the header): KeyContext::evaluation_only replaces this.
bool evaluation_keys_only() { return false; }

// STAND-IN (see the header): the trivial encryption of values/ replaces this.
LweShort trivial_constant(std::uint32_t v) {
  const KeyContext& ctx = key_context();
  const u64 space = 2 * ctx.message_modulus * ctx.carry_modulus;  // the padding bit included
  // A short ciphertext lives under the big LWE key, the GLWE key's coefficients: its
  // dimension follows from the parameters, without reading the key.
  LweShort c{fhe::lwe_trivial(ctx.glwe_dimension * ctx.polynomial_size, (v % space) * ctx.delta),
             ctx.fingerprint};
  c.modulus = ctx.ciphertext_modulus;
  return c;
}

LweShort network_constant(std::uint32_t v) {
  return evaluation_keys_only() ? trivial_constant(v) : encrypt_short(v);
}

LwePacked network_zero_packed(std::size_t bit_size) {
  if (!evaluation_keys_only()) return encrypt_packed(0, bit_size);
  LwePacked out;
  out.bit_size = bit_size;
  out.v.assign(ceil_div(bit_size, kPackedBits), trivial_constant(0));
  return out;
}

std::string switch_trace_value(const LweShort& s) {
  return evaluation_keys_only() ? std::string("?") : std::to_string(decrypt_short(s));
}

}  // namespace molvar
