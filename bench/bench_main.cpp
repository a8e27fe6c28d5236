// The main of every benchmark program without one of its own.
#include "bench_args.hpp"

int main(int argc, char** argv) {
  kinemora::bench::initialize_or_exit(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
