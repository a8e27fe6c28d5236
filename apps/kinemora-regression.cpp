// kinemora-regression: the real-file regression harness; exits with the program's status.
#include <string>
#include <vector>

#include "kinemora/cli/regression.hpp"

int main(int argc, char** argv) {
  return kinemora::cli::regression_main(std::vector<std::string>(argv + 1, argv + argc));
}
