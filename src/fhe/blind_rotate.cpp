#include "fhe/blind_rotate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fhe/fft_backend.h"
#include "fhe/ggsw.h"
#include "fhe/parallel_tasks.h"
#include "fhe/polynomial.h"
#include "fhe/rotation_step.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace fhe {

namespace {

// Threads in use by blind rotations that were split over several threads, across the whole
// process. A rotation splits only while these fit on the processor: spinning threads that
// share a core would wait for each other's time slices.
std::atomic<std::size_t> g_split_threads{0};

// Whether a split pays is a property of the machine at the time: on some hosts the two threads
// of a split rotation run side by side at full speed, on others (virtual processors that share
// a core, other processes on the cores) a split rotation is slower than one thread, up to many
// times when its threads lose each other at the per-step meeting point for whole time slices.
// So the choice follows measurement: the mean time per step of recent rotations of each kind,
// each kind being retried now and then. Results do not depend on the choice, only time does.
class SplitChooser {
 public:
  bool split() {
    const std::uint64_t n = count_.fetch_add(1, std::memory_order_relaxed);
    const double one = one_.load(std::memory_order_relaxed), two = two_.load(std::memory_order_relaxed);
    if (one == 0) return false;
    if (two == 0) return true;
    const bool prefer = two < one;
    return n % kRetryEvery == 0 ? !prefer : prefer;
  }

  void record(bool split, double seconds_per_step) {
    std::atomic<double>& mean = split ? two_ : one_;
    const double old = mean.load(std::memory_order_relaxed);
    mean.store(old == 0 ? seconds_per_step : old + (seconds_per_step - old) / 4, std::memory_order_relaxed);
  }

 private:
  static constexpr std::uint64_t kRetryEvery = 32;
  std::atomic<std::uint64_t> count_{0};
  std::atomic<double> one_{0}, two_{0};
};

SplitChooser g_split_chooser;

double per_step_since(std::chrono::steady_clock::time_point t0, std::size_t steps) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
         static_cast<double>(steps);
}

inline void cpu_relax() {
#if defined(__x86_64__)
  _mm_pause();
#endif
}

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

  // Runs the steps of worker w; returns false if abandoned (see abandon()).
  bool run_worker(std::size_t w) {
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
      if (workers_ > 1 && !wait_all(w, s + 1)) return false;
      rotation_detail::add_key_products(fft_, acc_.data.data(), digits, bsk_.ggsw(steps_.ggsw[s]), k1_, n,
                                        first, last, prod, transform, prefetch_for);
    }
    return true;
  }

  // Makes waiting workers return false. Only valid before every worker has passed its first
  // wait: until then no worker has written the accumulator.
  void abandon() { abandoned_.store(true, std::memory_order_release); }

 private:
  struct alignas(64) Counter {
    std::atomic<std::size_t> v{0};
  };

  bool wait_all(std::size_t w, std::size_t target) {
    progress_[w].v.store(target, std::memory_order_release);
    for (std::size_t o = 0; o < workers_; ++o) {
      if (o == w) continue;
      std::size_t spins = 0;
      while (progress_[o].v.load(std::memory_order_acquire) < target) {
        if (abandoned_.load(std::memory_order_acquire)) return false;
        cpu_relax();
        if (++spins > 4096) std::this_thread::yield();
      }
    }
    return true;
  }

  GlweCiphertext& acc_;
  const FourierMultiBitBootstrapKey& bsk_;
  const Steps& steps_;
  const std::size_t k1_, n_, workers_;
  const fft_detail::Backend& fft_;
  FourierBuffer digits_;
  FourierBuffer scratch_;
  std::vector<Counter> progress_;
  std::atomic<bool> abandoned_{false};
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

  // One worker per output polynomial at most, and only while the cores are free: the cores
  // this process may use, and no more threads than the pool's limit allows.
  const std::size_t hw = pool_thread_count();
  std::size_t workers = std::min({thread_count, bsk.glwe_size, hw});
  const bool measured = workers > 1 && !steps.amount.empty();
  if (measured && !g_split_chooser.split()) {
    const auto t0 = std::chrono::steady_clock::now();
    OneLevelRotation(acc, bsk, steps, 1).run_worker(0);
    g_split_chooser.record(false, per_step_since(t0, steps.amount.size()));
    return;
  }
  if (workers > 1) {
    std::size_t busy = g_split_threads.load(std::memory_order_relaxed);
    while (true) {
      if (busy + workers > hw) {
        workers = 1;
        break;
      }
      if (g_split_threads.compare_exchange_weak(busy, busy + workers, std::memory_order_relaxed)) break;
    }
  }
  if (workers <= 1) {
    OneLevelRotation(acc, bsk, steps, 1).run_worker(0);
    return;
  }
  struct Release {
    std::size_t n;
    ~Release() { g_split_threads.fetch_sub(n, std::memory_order_relaxed); }
  } release{workers};
  const auto t0 = std::chrono::steady_clock::now();
  OneLevelRotation rotation(acc, bsk, steps, workers);
  std::vector<std::thread> helpers;
  helpers.reserve(workers - 1);
  try {
    for (std::size_t w = 1; w < workers; ++w) helpers.emplace_back([&rotation, w] { rotation.run_worker(w); });
  } catch (...) {
    // No thread to be had: the started helpers give up before touching the accumulator.
    rotation.abandon();
    for (auto& t : helpers) t.join();
    OneLevelRotation(acc, bsk, steps, 1).run_worker(0);
    return;
  }
  rotation.run_worker(0);
  for (auto& t : helpers) t.join();
  if (measured) g_split_chooser.record(true, per_step_since(t0, steps.amount.size()));
}

}  // namespace fhe
