// The main() of benchmarks that make and read key files: they run in a fresh scratch
// directory, so that a run neither reads nor leaves keys where it was started.
#pragma once
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace molvar::bench {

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
