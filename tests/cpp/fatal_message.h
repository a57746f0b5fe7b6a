// The message of the fatal error that f raises, or "<no fatal error>" when it returns.
#pragma once

#include <functional>
#include <string>

#include "runtime/fatal_error.h"

inline std::string fatal_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const molvar::FatalError& e) {
    return e.what();
  }
  return "<no fatal error>";
}
