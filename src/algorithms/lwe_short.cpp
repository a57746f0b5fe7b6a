/*
 * Encrypts and decrypts short ciphertexts under the calling thread's key context and forwards
 * their linear operations to fhe; it also keeps one cached encryption of 0 and one of 1 per thread
 * for the code that needs constants.
 */
#include "algorithms/lwe_short.h"

#include <optional>
#include <stdexcept>

#include "algorithms/fatal_error.h"
#include "algorithms/key_context.h"

namespace molvar {

LweShort encrypt_short(std::uint32_t v) {
  const KeyContext& ctx = key_context();
  // The borrow spans the encryption; while it is held, interruption_point ignores the thread's
  // hook.
  EncryptionGeneratorBorrow g;
  LweShort c = fhe::lwe_encrypt(ctx.big_lwe_secret_key, static_cast<u64>(v) * ctx.delta,
                                ctx.lwe_noise, g.get());
  c.modulus = ctx.ciphertext_modulus;
  return c;
}

std::uint32_t decrypt_short(const LweShort& x) {
  const KeyContext& ctx = key_context();
  const u64 p = fhe::lwe_phase(ctx.big_lwe_secret_key, x);
  const u64 r = p & ctx.half_delta;
  const u64 q = p + 2 * r;
  return static_cast<std::uint32_t>(q / ctx.delta);
}

LweShort add0(const LweShort& a, const LweShort& b) { return fhe::lwe_add(a, b); }
LweShort sub_short(const LweShort& a, const LweShort& b) { return fhe::lwe_sub(a, b); }
LweShort scalar_mul_short(const LweShort& a, std::uint64_t c) { return fhe::lwe_scalar_mul(a, c); }
// Computes 1 - x with the thread's cached encryption of 1, so no fresh encryption is made per
// call.
LweShort not_short(const LweShort& x) { return fhe::lwe_sub(one_ciphertext(), x); }

namespace {
// A per-thread cached ciphertext: made on first use; a failed construction leaves it unmade
// so the next use tries again; use during thread teardown is a fatal error.
struct CachedCiphertext {
  std::optional<LweShort> value;
  bool destroyed = false;
  // Set when the thread's thread_local objects are destroyed, so a later get ends in fatal rather
  // than encrypting anew.
  ~CachedCiphertext() { destroyed = true; }
  const LweShort& get(std::uint32_t v, const char* name) {
    if (destroyed) fatal(std::string(name) + ": used during thread teardown");
    // If encrypt_short throws, value stays empty and the next call encrypts again.
    if (!value) value = encrypt_short(v);
    return *value;
  }
};
thread_local CachedCiphertext t_zero;
thread_local CachedCiphertext t_one;
}  // namespace

const LweShort& zero_ciphertext() { return t_zero.get(0, "zero_ciphertext"); }
const LweShort& one_ciphertext() { return t_one.get(1, "one_ciphertext"); }

}  // namespace molvar
