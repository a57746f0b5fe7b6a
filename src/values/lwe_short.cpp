/*
 * Implements the short ciphertext: fresh, trivial and decrypting operations on one LWE ciphertext
 * under the big key, and its linear arithmetic. Every result is stamped with the key-set
 * fingerprint, taken from the calling thread's key context or from an operand. The require_ checks
 * stop a mismatch with a fatal error whose message names both sets in hex. Per-thread caches hold
 * one encryption of 0 and of 1 for each key set the thread has used, and not_short subtracts from
 * the cached 1.
 */
#include "values/lwe_short.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <deque>

#include "keys/key_context.h"
#include "runtime/fatal_error.h"
#include "runtime/thread_slot.h"

namespace molvar {

namespace {
std::string hex(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string key_set_name(std::uint64_t fingerprint) {
  // A fingerprint of 0 is what a default-made LweShort carries, so it is reported as no key set at
  // all.
  return fingerprint ? "key set " + hex(fingerprint) : std::string("no key set");
}

std::string own_keys(const KeyContext& ctx) {
  return "this thread's keys are " + key_set_name(ctx.fingerprint) + " in " + ctx.key_directory;
}
}  // namespace

void require_key_set(const LweShort& x, const KeyContext& ctx, const char* op) {
  if (x.key_set == ctx.fingerprint) return;
  fatal(std::string(op) + ": the ciphertext was made under another key set (" +
        key_set_name(x.key_set) + "); " + own_keys(ctx));
}

void require_same_key_set(const LweShort& a, const LweShort& b, const char* op) {
  if (a.key_set == b.key_set) return;
  std::string message = std::string(op) + ": the operands were made under different key sets (" +
                        key_set_name(a.key_set) + ", " + key_set_name(b.key_set) + ")";
  // The thread's own keys are added only when a key context already exists.
  if (const KeyContext* ctx = key_context_if_alive()) message += "; " + own_keys(*ctx);
  fatal(message);
}

LweShort encrypt_short(std::uint32_t v) {
  const KeyContext& ctx = key_context();
  require_secret_keys(ctx, "encrypt");
  EncryptionGeneratorBorrow g;
  LweShort c{fhe::lwe_encrypt(ctx.big_lwe_secret_key, static_cast<u64>(v) * ctx.delta,
                              ctx.lwe_noise, g.get()),
             ctx.fingerprint};
  c.modulus = ctx.ciphertext_modulus;
  return c;
}

LweShort trivial_short(std::uint64_t v) {
  const KeyContext& ctx = key_context();
  // Reducing v modulo this space keeps v * delta inside the encoding, so an oversized constant
  // wraps instead of spilling into other bits.
  const u64 space = 2 * ctx.message_modulus * ctx.carry_modulus;  // the padding bit included
  LweShort c{fhe::lwe_trivial(ctx.big_lwe_dimension(), (v % space) * ctx.delta), ctx.fingerprint};
  c.modulus = ctx.ciphertext_modulus;
  return c;
}

std::uint32_t decrypt_short(const LweShort& x) {
  const KeyContext& ctx = key_context();
  require_secret_keys(ctx, "decrypt");
  require_key_set(x, ctx, "decrypt");
  const u64 p = fhe::lwe_phase(ctx.big_lwe_secret_key, x);
  // Keeps only the half_delta bit of the phase, which marks the upper half of the gap between
  // multiples of delta.
  const u64 r = p & ctx.half_delta;
  // Adding twice that bit pushes the phase past the next multiple when it is set, so the division
  // rounds half up: with half_delta = delta / 2, 2.6 delta becomes 3.6 delta and gives 3, while
  // 2.4 delta stays and gives 2.
  const u64 q = p + 2 * r;
  return static_cast<std::uint32_t>(q / ctx.delta);
}

LweShort constant_short(std::uint32_t v) {
  // In an evaluation-only process no secret key exists to encrypt with, so the constant becomes
  // the noiseless trivial form.
  return key_context().evaluation_only ? trivial_short(v) : encrypt_short(v);
}

LweShort add0(const LweShort& a, const LweShort& b) {
  require_same_key_set(a, b, "add0");
  return {fhe::lwe_add(a, b), a.key_set};
}

LweShort sub_short(const LweShort& a, const LweShort& b) {
  require_same_key_set(a, b, "subtraction");
  return {fhe::lwe_sub(a, b), a.key_set};
}

LweShort scalar_mul_short(const LweShort& a, std::uint64_t c) {
  return {fhe::lwe_scalar_mul(a, c), a.key_set};
}

LweShort not_short(const LweShort& x) {
  require_key_set(x, key_context(), "NOT");
  // The cached 1 is made under this thread's set, so x is checked against the thread's context
  // rather than against the cached operand.
  return {fhe::lwe_sub(one_ciphertext(), x), x.key_set};
}

namespace {
// The thread's cached encryption of v under each key set it has computed under (a pool
// worker serves the sets of the threads that hand it work), made on first use.
template <std::uint32_t V>
struct CachedTag {
  static constexpr const char* name = V == 0 ? "zero_ciphertext" : "one_ciphertext";
};
template <std::uint32_t V>
const LweShort& cached_encryption() {
  // A deque: references handed out stay valid when another set's encryption is added.
  auto& cache = ThreadSlot<std::deque<LweShort>, CachedTag<V>>::get([] { return std::deque<LweShort>{}; });
  const KeyContext& ctx = key_context();
  // A linear search by fingerprint; a thread serves few key sets, so the list stays short.
  for (const LweShort& c : cache)
    if (c.key_set == ctx.fingerprint) return c;
  // The first use under a set encrypts the constant once; later calls return the same reference.
  cache.push_back(constant_short(V));
  return cache.back();
}
}  // namespace

const LweShort& zero_ciphertext() { return cached_encryption<0>(); }
const LweShort& one_ciphertext() { return cached_encryption<1>(); }

}  // namespace molvar
