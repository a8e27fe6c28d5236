// The main of every benchmark program without one of its own.
#include "bench_args.hpp"
#include "kinemora/allocator.hpp"

int main(int argc, char** argv) {
  // As the command line runs conversions.
  kinemora::tune_allocator_for_conversions();
  kinemora::bench::initialize_or_exit(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
