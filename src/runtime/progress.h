// Progress lines on standard output (key loading and generation).
//
// Thread safety: one line per call, written and flushed at once, so lines from several
// threads never mix.
#pragma once
#include <cstdio>
#include <string>

namespace molvar {

// Writes line and a newline, flushed, so that the line interleaves correctly with the
// output of the embedding program.
inline void say(const std::string& line) {
  const std::string whole = line + '\n';
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

}  // namespace molvar
