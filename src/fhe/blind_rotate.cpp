#include "fhe/blind_rotate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/fft_backend.h"
#include "fhe/ggsw.h"
#include "fhe/parallel_tasks.h"
#include "fhe/polynomial.h"
#include "fhe/rotation_step.h"

namespace fhe {

namespace {

// How long a split rotation waits for pool threads to take its places before it starts with
// the threads it has: a few steps' time. A pool thread that is free takes its place within
// microseconds; one that is not would make every member wait at every step.
constexpr std::chrono::microseconds kTeamPatience{100};

// The rotation amounts of the steps that do something (a_i != 0), and their key indices.
struct Steps {
  std::vector<std::size_t> amount, ggsw;
};

Steps switched_steps(const u64* lwe, std::size_t dim, std::size_t log_two_n) {
  Steps s;
  s.amount.reserve(dim);
  s.ggsw.reserve(dim);
  for (std::size_t i = 0; i < dim; ++i) {
    const std::size_t a = modulus_switch(lwe[i], log_two_n);
    if (a == 0) continue;
    s.amount.push_back(a);
    s.ggsw.push_back(ggsw_of_secret(i));
  }
  return s;
}

// X^(a_i s_i) * acc = acc + GGSW(s_i) (x) ((X^(a_i) - 1) * acc): only the GGSW of s_i is read,
// which halves the key traffic of the two-GGSW form. One level: the digit polynomial of input
// polynomial p is row p of the GGSW, whose polynomial o is key[(p * glwe_size + o) * N].
//
// The work of one step is split by output polynomial: worker t transforms the digits of
// accumulator polynomial t (into digits[t]), waits until every worker has done so, then adds
// the products of all digit polynomials with column t of the key into accumulator
// polynomial t. The arithmetic of each polynomial is the same whatever the number of workers,
// so the result does not depend on it.
class OneLevelRotation {
 public:
  OneLevelRotation(GlweCiphertext& acc, const FourierMultiBitBootstrapKey& bsk, const Steps& steps,
                   std::size_t workers)
      : acc_(acc),
        bsk_(bsk),
        steps_(steps),
        k1_(bsk.glwe_size),
        n_(bsk.polynomial_size),
        workers_(workers),
        fft_(fft_detail::active_backend()),
        digits_(make_fourier_buffer(2 * k1_ * n_)),
        scratch_(make_fourier_buffer(2 * workers * n_)),
        progress_(workers) {}

  // Runs the steps of worker w.
  void run_worker(std::size_t w) {
    const std::size_t n = n_;
    const unsigned base_log = static_cast<unsigned>(bsk_.base_log);
    double* tmp = scratch_.get() + 2 * w * n;
    double* prod = tmp + n;
    const std::size_t per = (k1_ + workers_ - 1) / workers_;
    const std::size_t first = w * per, last = std::min(k1_, first + per);
    const std::size_t count = steps_.amount.size();
    for (std::size_t s = 0; s < count; ++s) {
      // The key column of this worker for the next step is fetched into the level-2 cache
      // during this step's transforms, one polynomial per transform (all of it when k + 1 = 2):
      // the key does not fit in the last-level cache and would otherwise be waited for.
      const double* next = s + 1 < count ? bsk_.ggsw(steps_.ggsw[s + 1]) : nullptr;
      auto prefetch_for = [&](std::size_t transform) -> const double* {
        const std::size_t row = transform % k1_, col = first + transform / k1_;
        if (!next || col >= last) return nullptr;
        return next + (row * k1_ + col) * n;
      };
      // Double buffering: a worker rewrites the digits of step s only after every worker has
      // passed step s - 1's wait, hence finished reading the digits of step s - 2.
      double* digits = digits_.get() + (s & 1) * k1_ * n;
      const std::size_t transform = rotation_detail::transform_rotated_digits(
          fft_, digits, acc_.data.data(), n, first, last, steps_.amount[s], base_log, tmp, 0, prefetch_for);
      if (workers_ > 1) wait_all(w, s + 1);
      rotation_detail::add_key_products(fft_, acc_.data.data(), digits, bsk_.ggsw(steps_.ggsw[s]), k1_, n,
                                        first, last, prod, transform, prefetch_for);
    }
  }

 private:
  struct alignas(64) Counter {
    std::atomic<std::size_t> v{0};
  };

  // Every worker of the rotation is running (run_team forms the team first), so this wait
  // ends.
  void wait_all(std::size_t w, std::size_t target) {
    progress_[w].v.store(target, std::memory_order_release);
    for (std::size_t o = 0; o < workers_; ++o) {
      if (o == w) continue;
      std::size_t spins = 0;
      while (progress_[o].v.load(std::memory_order_acquire) < target) spin_pause(spins);
    }
  }

  GlweCiphertext& acc_;
  const FourierMultiBitBootstrapKey& bsk_;
  const Steps& steps_;
  const std::size_t k1_, n_, workers_;
  const fft_detail::Backend& fft_;
  FourierBuffer digits_;
  FourierBuffer scratch_;
  std::vector<Counter> progress_;
};

void rotate_general(GlweCiphertext& acc, const FourierMultiBitBootstrapKey& bsk, const Steps& steps) {
  const std::size_t n = bsk.polynomial_size;
  const GgswShape shape = bsk.ggsw_shape();
  std::vector<u64> rotated(acc.data.size());
  ExternalProductScratch scratch(shape);
  for (std::size_t s = 0; s < steps.amount.size(); ++s) {
    for (std::size_t p = 0; p < acc.glwe_size(); ++p)
      poly_mul_monomial_minus_one(rotated.data() + p * n, acc.poly(p), n, static_cast<i64>(steps.amount[s]));
    external_product_add(acc.data.data(), bsk.ggsw(steps.ggsw[s]), rotated.data(), shape, scratch);
  }
}

}  // namespace

void blind_rotate_assign(GlweCiphertext& acc, const u64* lwe, const FourierMultiBitBootstrapKey& bsk,
                         std::size_t thread_count) {
  const std::size_t n = bsk.polynomial_size;
  if (acc.polynomial_size != n || acc.glwe_size() != bsk.glwe_size)
    throw std::invalid_argument("blind_rotate_assign: accumulator shape does not match the key");
  if (n != kFftPolynomialSize)
    throw std::invalid_argument("blind_rotate_assign: polynomial size must be " +
                                std::to_string(kFftPolynomialSize));
  const std::size_t log_two_n = params::kLogTwoN;  // log2(2n): n was checked above
  const std::size_t dim = bsk.input_lwe_dimension;

  // X^(-b) * acc.
  glwe_mul_monomial(acc, -static_cast<i64>(modulus_switch(lwe[dim], log_two_n)));
  const Steps steps = switched_steps(lwe, dim, log_two_n);

  if (bsk.level_count != 1 || bsk.base_log >= 64) {
    rotate_general(acc, bsk, steps);
    return;
  }

  // One worker per output polynomial at most. The workers other than this thread are pool
  // threads that are free now: the team is whoever joins (see run_team).
  const std::size_t wanted = std::clamp<std::size_t>(thread_count, 1, bsk.glwe_size);
  if (wanted == 1 || steps.amount.empty()) {
    OneLevelRotation(acc, bsk, steps, 1).run_worker(0);
    return;
  }
  std::optional<OneLevelRotation> rotation;
  run_team(
      wanted, kTeamPatience, [&](std::size_t size) { rotation.emplace(acc, bsk, steps, size); },
      [&](std::size_t index, std::size_t) { rotation->run_worker(index); });
}

}  // namespace fhe
