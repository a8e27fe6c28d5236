// kinemora-ci-gate: the release gate (accuracy, export round trip, real-file
// regression); exits with the program's status.
#include <string>
#include <vector>

#include "kinemora/cli/ci_gate_command.hpp"

int main(int argc, char** argv) {
  return kinemora::cli::ci_gate_main(std::vector<std::string>(argv + 1, argv + argc));
}
