/*
 * Draws 128-bit seeds from the operating system and turns a seed into an AES-128-CTR keystream,
 * buffered 16 KiB at a time, that fill, next_u64 and next_unit_open0 consume in order. The
 * encryption generator's mask stream feeds uniform words; its noise stream feeds Gaussian samples
 * (Box-Muller) or bounded uniform ones (rejection). The secret generator's stream is cut into
 * single bits.
 */
#include "fhe/random.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace fhe {

u128 system_seed() {
  unsigned char buf[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted, so reads accumulate until all
  // 16 bytes arrive and EINTR retries.
  while (got < sizeof buf) {
    const ssize_t r = getrandom(buf + got, sizeof buf - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(r);
  }
  u128 v;
  std::memcpy(&v, buf, sizeof v);
  OPENSSL_cleanse(buf, sizeof buf);
  return v;
}

namespace {
constexpr std::size_t kBufferBytes = 16384;
}

struct CsPrng::State {
  EVP_CIPHER_CTX* ctx = nullptr;
  alignas(64) unsigned char buf[kBufferBytes];
  // Starting at the end marks the buffer empty, so the first draw triggers refill.
  std::size_t pos = kBufferBytes;
  ~State() {
    if (ctx) EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(buf, sizeof buf);
  }
};

CsPrng::CsPrng(u128 seed) : s_(std::make_unique<State>()) {
  unsigned char key[16];
  std::memcpy(key, &seed, sizeof key);
  // A zero IV starts the counter at zero, so the stream depends on the seed alone.
  const unsigned char iv[16] = {0};
  s_->ctx = EVP_CIPHER_CTX_new();
  if (!s_->ctx || EVP_EncryptInit_ex(s_->ctx, EVP_aes_128_ctr(), nullptr, key, iv) != 1) {
    OPENSSL_cleanse(key, sizeof key);
    throw std::runtime_error("CsPrng: AES-CTR initialisation failed");
  }
  OPENSSL_cleanse(key, sizeof key);
}

CsPrng::~CsPrng() = default;
CsPrng::CsPrng(CsPrng&&) noexcept = default;
CsPrng& CsPrng::operator=(CsPrng&&) noexcept = default;

void CsPrng::refill() {
  // The keystream is the encryption of zeros.
  std::memset(s_->buf, 0, kBufferBytes);
  int len = 0;
  if (EVP_EncryptUpdate(s_->ctx, s_->buf, &len, s_->buf, static_cast<int>(kBufferBytes)) != 1 ||
      len != static_cast<int>(kBufferBytes))
    throw std::runtime_error("CsPrng: AES-CTR keystream failed");
  s_->pos = 0;
}

void CsPrng::fill(void* out, std::size_t bytes) {
  auto* dst = static_cast<unsigned char*>(out);
  while (bytes > 0) {
    if (s_->pos == kBufferBytes) {
      // Large requests go straight to the destination.
      if (bytes >= kBufferBytes) {
        const std::size_t chunk = bytes - bytes % 16;
        std::memset(dst, 0, chunk);
        std::size_t done = 0;
        while (done < chunk) {
          // EVP_EncryptUpdate takes an int length, so long runs are encrypted in pieces of at most
          // 2^30 bytes.
          const int part = static_cast<int>(std::min<std::size_t>(chunk - done, 1u << 30));
          int len = 0;
          if (EVP_EncryptUpdate(s_->ctx, dst + done, &len, dst + done, part) != 1 || len != part)
            throw std::runtime_error("CsPrng: AES-CTR keystream failed");
          done += static_cast<std::size_t>(part);
        }
        dst += chunk;
        bytes -= chunk;
        continue;
      }
      refill();
    }
    const std::size_t take = std::min(bytes, kBufferBytes - s_->pos);
    std::memcpy(dst, s_->buf + s_->pos, take);
    s_->pos += take;
    dst += take;
    bytes -= take;
  }
}

u64 CsPrng::next_u64() {
  // Fewer than 8 leftover bytes are discarded rather than joined with the next block's bytes.
  if (s_->pos + 8 > kBufferBytes) {
    if (s_->pos != kBufferBytes) s_->pos = kBufferBytes;
    refill();
  }
  u64 v;
  std::memcpy(&v, s_->buf + s_->pos, 8);
  s_->pos += 8;
  return v;
}

double CsPrng::next_unit_open0() {
  // (k + 1) / 2^53 with k uniform in [0, 2^53): never 0, at most 1.
  return static_cast<double>((next_u64() >> 11) + 1) * 0x1.0p-53;
}

void fill_uniform(EncryptionRandomGenerator& g, u64* out, std::size_t n) {
  g.mask.fill(out, n * sizeof(u64));
}

namespace {
inline u64 torus_from_real(double v) {
  // v is the noise times 2^64; its magnitude stays far below 2^63.
  return static_cast<u64>(static_cast<i64>(std::llround(v)));
}
}  // namespace

void fill_gaussian(CsPrng& noise, double std_dev, double mean, u64* out, std::size_t n) {
  const double scale = std_dev * 0x1.0p64;
  const double shift = mean * 0x1.0p64;
  std::size_t i = 0;
  while (i < n) {
    // Box-Muller: two independent standard normal values per pair of uniforms.
    const double u1 = noise.next_unit_open0();
    const double u2 = noise.next_unit_open0();
    // u1 is never 0, so the logarithm stays finite; u1 = 1 gives r = 0.
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double t = 2.0 * M_PI * u2;
    out[i++] = torus_from_real(r * std::cos(t) * scale + shift);
    if (i < n) out[i++] = torus_from_real(r * std::sin(t) * scale + shift);
  }
}

void fill_noise(EncryptionRandomGenerator& g, const NoiseDistribution& d, u64* out, std::size_t n) {
  if (d.kind == NoiseDistribution::Kind::Gaussian) {
    fill_gaussian(g.noise, d.std_dev, d.mean, out, n);
    return;
  }
  // Bounded uniform on [-2^b, 2^b], drawn exactly by rejection.
  const u64 span = (u64{1} << (d.bound_log2 + 1)) + 1;
  // limit is a multiple of span, so every residue has the same number of accepted r.
  const u64 limit = UINT64_MAX - UINT64_MAX % span;
  for (std::size_t i = 0; i < n; ++i) {
    u64 r;
    do r = g.noise.next_u64();
    while (r >= limit);
    out[i] = (r % span) - (u64{1} << d.bound_log2);
  }
}

u64 sample_noise(EncryptionRandomGenerator& g, const NoiseDistribution& d) {
  u64 v;
  fill_noise(g, d, &v, 1);
  return v;
}

void fill_binary(SecretRandomGenerator& g, u64* out, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    u64 bits = g.prng.next_u64();
    // Each word supplies 64 bits, lowest first. Bits left over after the nth output are dropped.
    for (int b = 0; b < 64 && i < n; ++b, bits >>= 1) out[i++] = bits & 1;
  }
}

}  // namespace fhe
