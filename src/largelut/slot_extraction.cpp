/*
 * Extracts LWE samples from chosen coefficients of a GLWE accumulator with
 * fhe::sample_extract_into, spread over parallel tasks. extract_samples checks the dimension, slot
 * count and moduli, then writes into the caller's list at each coefficient's index.
 * extract_coefficients builds a new list in the order of the degrees and negates a leading run of
 * entries. Both split the work into chunks of ceil(size / tasks) and run them with parallel_whole.
 */
#include "largelut/slot_extraction.h"

#include <algorithm>
#include <string>

#include "fhe/sample_extract.h"
#include "lookup/pool.h"
#include "runtime/fatal_error.h"

namespace molvar {

namespace {

std::string modulus_text(const fhe::CiphertextModulus& m) {
  if (m.is_native()) return "2^64";
  std::string s;
  fhe::u128 v = m.value;
  while (v) {
    // Digits come out least significant first and are inserted at the front, so the text reads in
    // the usual order.
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

std::size_t task_count(std::size_t thread_count) {
  if (thread_count == 0) fatal("extract_samples: division by zero (thread count 0)");
  return thread_count;
}

void negate(fhe::u64* w, std::size_t n) {
  // Unsigned subtraction from 0 negates each word modulo 2^64, mask and body alike.
  for (std::size_t i = 0; i < n; ++i) w[i] = fhe::u64{0} - w[i];
}

}  // namespace

void extract_samples(const fhe::GlweCiphertext& acc, LweCiphertextList& slots, std::size_t thread_count,
                     const std::vector<std::size_t>& degrees) {
  const std::size_t n = acc.polynomial_size;
  const std::size_t in_dim = n * (acc.glwe_size() - 1);
  const std::size_t out_dim = slots.lwe_size - 1;
  if (in_dim != out_dim)
    fatal("Mismatch between equivalent LweDimension of input ciphertext and output ciphertext. Got " +
          std::to_string(in_dim) + " for input and " + std::to_string(out_dim) + " for output.");
  if (slots.count() < n)
    fatal("The output LweCiphertextList does not have enough space (" + std::to_string(slots.count()) +
          ") to extract all input GlweCiphertext coefficients (" + std::to_string(n) + ")");
  if (!(acc.modulus == slots.modulus))
    fatal("Mismatched moduli between input_glwe (" + modulus_text(acc.modulus) + ") and output_lwe (" +
          modulus_text(slots.modulus) + ")");
  const std::size_t tasks = task_count(thread_count);
  // For N = 2048 and 8 tasks, chunk = 256 and task 3 owns slots [768, 1024); a degree of N or more
  // falls in no chunk and is not extracted.
  const std::size_t chunk = (n + tasks - 1) / tasks;
  // Each task owns the slots [g * chunk, (g + 1) * chunk) and extracts the listed degrees
  // that fall there; a degree listed twice is written twice with the same words.
  parallel_whole(tasks, [&](std::size_t g) {
    const std::size_t first = g * chunk, last = std::min(n, first + chunk);
    for (std::size_t d : degrees)
      if (d >= first && d < last) fhe::sample_extract_into(acc, d, slots.slot(d));
  });
}

LweCiphertextList extract_coefficients(const fhe::GlweCiphertext& acc, const std::vector<std::size_t>& degrees,
                                       std::size_t negated_count, std::size_t thread_count) {
  const std::size_t n = acc.polynomial_size;
  for (std::size_t d : degrees)
    if (d >= n) fatal("extract_coefficients: degree " + std::to_string(d) + " >= " + std::to_string(n));
  LweCiphertextList out;
  out.lwe_size = n * (acc.glwe_size() - 1) + 1;
  out.modulus = acc.modulus;
  out.data.resize(degrees.size() * out.lwe_size);
  // The thread count is checked before the min, so 0 is fatal even with no degrees; 10 degrees on
  // 8 threads give 8 tasks of 2, and the last three start at or past the end and do nothing.
  const std::size_t tasks = std::max<std::size_t>(1, std::min(task_count(thread_count), degrees.size()));
  const std::size_t chunk = (degrees.size() + tasks - 1) / tasks;
  parallel_whole(tasks, [&](std::size_t g) {
    const std::size_t first = g * chunk, last = std::min(degrees.size(), first + chunk);
    for (std::size_t t = first; t < last; ++t) {
      fhe::sample_extract_into(acc, degrees[t], out.slot(t));
      // Entry t is written by one task only, so negating it right after extraction needs no
      // synchronisation.
      if (t < negated_count) negate(out.slot(t), out.lwe_size);
    }
  });
  return out;
}

}  // namespace molvar
