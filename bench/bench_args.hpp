#pragma once
// The command line of a benchmark program: Google Benchmark's own options
// (it answers --help itself and exits 0); anything it leaves over is refused
// with a usage line and exit status 2, so a mistyped flag never runs a
// benchmark under settings the user did not ask for.
#include <cstdlib>
#include <iostream>

#include <benchmark/benchmark.h>

namespace kinemora::bench {

inline void initialize_or_exit(int* argc, char** argv) {
  benchmark::Initialize(argc, argv);
  if (*argc <= 1) return;
  std::cerr << "usage: " << argv[0] << " [--help] [--benchmark_filter=<regex>] [--benchmark_...]\n"
            << argv[0] << ": error: unrecognized arguments:";
  for (int i = 1; i < *argc; ++i) std::cerr << " " << argv[i];
  std::cerr << "\n";
  std::exit(2);
}

}  // namespace kinemora::bench
