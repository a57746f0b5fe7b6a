// Support for the benchmarks that make and read key files: their main() runs in a fresh
// scratch directory, so that a run neither reads nor leaves keys where it was started, and
// the progress lines of key loading can be kept off the report.
#pragma once
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace molvar::bench {

// Runs f with standard output sent to /dev/null.
template <class F>
void silently(F f) {
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::close(null);
  f();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
}

// Runs the registered benchmarks inside a new directory /tmp/<prefix>XXXXXX, removed
// afterwards. Returns main's exit status.
inline int run_in_scratch_directory(int argc, char** argv, const char* prefix) {
  namespace fs = std::filesystem;
  std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
  const char* dir = ::mkdtemp(tmpl.data());
  if (!dir) return 1;
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::current_path(old);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

}  // namespace molvar::bench
