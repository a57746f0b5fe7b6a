#include "runtime/thread_limit.h"

#include <tbb/global_control.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace molvar {

std::optional<std::size_t> parse_thread_limit(const std::string& value) {
  const std::size_t first = value.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  const std::size_t last = value.find_last_not_of(' ');
  const std::string digits = value.substr(first, last - first + 1);
  auto refuse = [&] {
    return std::invalid_argument(std::string(kThreadLimitVariable) + " must be a whole number of threads from 1 to " +
                                 std::to_string(kMaxThreadLimit) + ", not '" + value + "'");
  };
  if (digits.find_first_not_of("0123456789") != std::string::npos) throw refuse();
  // One whole number however many leading zeros it has; the significant digits are few
  // enough to convert without overflow, or too many for the range anyway.
  const std::size_t significant = digits.find_first_not_of('0');
  const std::string number = significant == std::string::npos ? "0" : digits.substr(significant);
  if (number.size() > 4) throw refuse();
  const std::size_t n = std::stoul(number);
  if (n < 1 || n > kMaxThreadLimit) throw refuse();
  return n;
}

void apply_thread_limit_from_environment() {
  const char* value = std::getenv(kThreadLimitVariable);
  if (value == nullptr) return;
  const std::optional<std::size_t> limit = parse_thread_limit(value);
  if (!limit) return;
  // Kept until the process ends: the limit holds as long as its control object lives.
  // Deliberately never destroyed, so that no exit-time destructor runs after the pool's.
  static tbb::global_control* control = nullptr;
  auto* next = new tbb::global_control(tbb::global_control::max_allowed_parallelism, *limit);
  delete control;
  control = next;
}

}  // namespace molvar
