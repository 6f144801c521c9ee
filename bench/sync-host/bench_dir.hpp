#pragma once
// A data folder for one benchmark run, removed at the end.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace kavdron_bench {

inline void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench set-up failed: %s\n", what);
    std::abort();
  }
}

using BenchDir = kv_test::TempDir;

}  // namespace kavdron_bench
