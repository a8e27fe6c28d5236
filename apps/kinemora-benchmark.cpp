// kinemora-benchmark: joint inference on the local benchmark robots, scored
// against their own joints; exits with the program's status.
#include <string>
#include <vector>

#include "kinemora/cli/benchmark_command.hpp"

int main(int argc, char** argv) {
  return kinemora::cli::benchmark_main(std::vector<std::string>(argv + 1, argv + argc));
}
