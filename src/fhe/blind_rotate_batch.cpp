#include "fhe/blind_rotate_batch.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/blind_rotate.h"
#include "fhe/fft_backend.h"
#include "fhe/parallel_tasks.h"
#include "fhe/rotation_step.h"

namespace fhe {

namespace {

static_assert(params::kLogTwoN <= 16, "switched amounts are held in 16 bits");
using Amount = std::uint16_t;

// Which inputs a group rotates: [begin, end).
struct Group {
  std::size_t begin, end;
};

// The groups of a batch: as few as the group size allows, but at least one per thread while
// there are inputs for them, in a number that the threads share evenly; inputs are dealt to
// them in order, the sizes differing by one at most.
std::vector<Group> split_into_groups(std::size_t count, std::size_t group_size, std::size_t threads) {
  std::size_t groups = (count + group_size - 1) / group_size;
  groups = (groups + threads - 1) / threads * threads;
  groups = std::min(groups, count);
  std::vector<Group> out(groups);
  for (std::size_t g = 0; g < groups; ++g) out[g] = {g * count / groups, (g + 1) * count / groups};
  return out;
}

// The rotations of one group, advanced in lockstep over the key: at key index i, every
// rotation of the group whose switched a_i is not 0 takes its step X^(a_i s_i), one after
// the other, while the GGSW of s_i is in the cache. Each rotation takes exactly the steps of
// blind_rotate_assign in the same order through the same step helpers, so its words are the
// same; only the order between different rotations changes.
class GroupRotation {
 public:
  // scratch: (glwe_size + 2) * polynomial_size doubles; amounts: size * input dimension.
  GroupRotation(GlweCiphertext* const* accs, const u64* const* lwes, std::size_t size,
                const FourierMultiBitBootstrapKey& bsk, double* scratch, Amount* amounts)
      : accs_(accs),
        lwes_(lwes),
        size_(size),
        bsk_(bsk),
        k1_(bsk.glwe_size),
        n_(bsk.polynomial_size),
        dim_(bsk.input_lwe_dimension),
        fft_(fft_detail::active_backend()),
        digits_(scratch),
        tmp_(scratch + k1_ * n_),
        prod_(tmp_ + n_),
        amounts_(amounts) {}

  void run() {
    const std::size_t log_two_n = params::kLogTwoN;
    for (std::size_t r = 0; r < size_; ++r) {
      // X^(-b) * acc, as the single rotation starts.
      glwe_mul_monomial(*accs_[r], -static_cast<i64>(modulus_switch(lwes_[r][dim_], log_two_n)));
      for (std::size_t i = 0; i < dim_; ++i)
        amounts_[i * size_ + r] = static_cast<Amount>(modulus_switch(lwes_[r][i], log_two_n));
    }
    for (std::size_t i = next_used(0); i < dim_;) {
      const std::size_t next = next_used(i + 1);
      step(i, next < dim_ ? bsk_.ggsw(ggsw_of_secret(next)) : nullptr);
      i = next;
    }
  }

 private:
  // The first key index from i on at which some rotation of the group takes a step.
  std::size_t next_used(std::size_t i) const {
    for (; i < dim_; ++i)
      for (std::size_t r = 0; r < size_; ++r)
        if (amounts_[i * size_ + r] != 0) return i;
    return dim_;
  }

  // The steps of key index i; the first of them fetches the next used GGSW into the
  // level-2 cache on the way, as the single rotation does, the others have the key at hand.
  void step(std::size_t i, const double* next) {
    const double* key = bsk_.ggsw(ggsw_of_secret(i));
    const unsigned base_log = static_cast<unsigned>(bsk_.base_log);
    bool first = true;
    for (std::size_t r = 0; r < size_; ++r) {
      const Amount a = amounts_[i * size_ + r];
      if (a == 0) continue;
      const double* fetch = first ? next : nullptr;
      first = false;
      auto prefetch_for = [&](std::size_t transform) -> const double* {
        const std::size_t row = transform % k1_, col = transform / k1_;
        if (!fetch || col >= k1_) return nullptr;
        return fetch + (row * k1_ + col) * n_;
      };
      u64* acc = accs_[r]->data.data();
      const std::size_t transform = rotation_detail::transform_rotated_digits(fft_, digits_, acc, n_, 0, k1_, a,
                                                                              base_log, tmp_, 0, prefetch_for);
      rotation_detail::add_key_products(fft_, acc, digits_, key, k1_, n_, 0, k1_, prod_, transform, prefetch_for);
    }
  }

  GlweCiphertext* const* accs_;
  const u64* const* lwes_;
  const std::size_t size_;
  const FourierMultiBitBootstrapKey& bsk_;
  const std::size_t k1_, n_, dim_;
  const fft_detail::Backend& fft_;
  double* const digits_;
  double* const tmp_;
  double* const prod_;
  Amount* const amounts_;
};

void check_batch(const char* operation, GlweCiphertext* const* accs, const u64* const* lwes, std::size_t count,
                 const FourierMultiBitBootstrapKey& bsk, std::size_t group_size) {
  const std::string op(operation);
  if (group_size == 0) throw std::invalid_argument(op + ": group size 0");
  if (count > 0 && (!accs || !lwes)) throw std::invalid_argument(op + ": null input or accumulator list");
  const std::size_t n = bsk.polynomial_size;
  if (n != kFftPolynomialSize)
    throw std::invalid_argument(op + ": polynomial size " + std::to_string(n) + ", must be " +
                                std::to_string(kFftPolynomialSize));
  for (std::size_t i = 0; i < count; ++i) {
    if (!accs[i] || !lwes[i]) throw std::invalid_argument(op + ": null input or accumulator " + std::to_string(i));
    if (accs[i]->polynomial_size != n || accs[i]->glwe_size() != bsk.glwe_size)
      throw std::invalid_argument(op + ": accumulator " + std::to_string(i) + " has " +
                                  std::to_string(accs[i]->glwe_size()) + " polynomials of " +
                                  std::to_string(accs[i]->polynomial_size) + ", the key " +
                                  std::to_string(bsk.glwe_size) + " of " + std::to_string(n));
  }
}

}  // namespace

void blind_rotate_batch(GlweCiphertext* const* accs, const u64* const* lwes, std::size_t count,
                        const FourierMultiBitBootstrapKey& bsk, std::size_t thread_count, std::size_t group_size) {
  check_batch("blind_rotate_batch", accs, lwes, count, bsk, group_size);
  if (count == 0) return;
  const std::size_t threads = std::max<std::size_t>(1, std::min(thread_count, pool_thread_count()));
  // One input: the single rotation, which may split it over the threads. Keys of other
  // shapes: the single rotation's general path, one input per task.
  const bool one_level = bsk.level_count == 1 && bsk.base_log < 64;
  if (count == 1 || !one_level) {
    if (count == 1) return blind_rotate_assign(*accs[0], lwes[0], bsk, threads);
    const std::size_t tasks = std::min(threads, count);
    parallel_tasks(tasks, [&](std::size_t t) {
      for (std::size_t i = t * count / tasks; i < (t + 1) * count / tasks; ++i)
        blind_rotate_assign(*accs[i], lwes[i], bsk, 1);
    });
    return;
  }
  const std::vector<Group> groups = split_into_groups(count, group_size, threads);
  const std::size_t tasks = std::min(threads, groups.size());
  // Everything the rotations need is allocated before any accumulator is touched.
  const std::size_t scratch_doubles = (bsk.glwe_size + 2) * bsk.polynomial_size;
  FourierBuffer scratch = make_fourier_buffer(tasks * scratch_doubles);
  std::vector<Amount> amounts(count * bsk.input_lwe_dimension);
  parallel_tasks(tasks, [&](std::size_t t) {
    for (std::size_t g = t * groups.size() / tasks; g < (t + 1) * groups.size() / tasks; ++g) {
      const Group& grp = groups[g];
      GroupRotation(accs + grp.begin, lwes + grp.begin, grp.end - grp.begin, bsk, scratch.get() + t * scratch_doubles,
                    amounts.data() + grp.begin * bsk.input_lwe_dimension)
          .run();
    }
  });
}

void keyswitch_blind_rotate_batch(const CompactKeyswitchKey& ksk, const FourierMultiBitBootstrapKey& bsk,
                                  const u64* const* inputs, GlweCiphertext* const* accs, std::size_t count,
                                  std::size_t thread_count, std::size_t group_size) {
  check_batch("keyswitch_blind_rotate_batch", accs, inputs, count, bsk, group_size);
  if (ksk.output_lwe_size != bsk.input_lwe_dimension + 1)
    throw std::invalid_argument("keyswitch_blind_rotate_batch: the keyswitching key gives " +
                                std::to_string(ksk.output_lwe_size) + " words, the bootstrapping key reads " +
                                std::to_string(bsk.input_lwe_dimension + 1));
  if (count == 0) return;
  const std::size_t m = ksk.output_lwe_size;
  std::vector<u64> small(count * m);
  std::vector<u64*> out(count);
  std::vector<const u64*> in_small(count);
  for (std::size_t i = 0; i < count; ++i) in_small[i] = out[i] = small.data() + i * m;
  keyswitch_each(ksk, inputs, count, out.data(), std::max<std::size_t>(1, std::min(thread_count, pool_thread_count())));
  blind_rotate_batch(accs, in_small.data(), count, bsk, thread_count, group_size);
}

}  // namespace fhe
