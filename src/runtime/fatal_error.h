// The one way operations report failure: a message naming the operation. At the Python
// boundary it becomes the fatal-error exception.
#pragma once
#include <stdexcept>
#include <string>

namespace molvar {

struct FatalError : std::runtime_error {
  explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] inline void fatal(const std::string& message) { throw FatalError(message); }

}  // namespace molvar
