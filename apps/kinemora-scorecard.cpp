// kinemora-scorecard: the accuracy scorecard by input type; exits with the
// program's status.
#include <string>
#include <vector>

#include "kinemora/cli/scorecard_command.hpp"

int main(int argc, char** argv) {
  return kinemora::cli::scorecard_main(std::vector<std::string>(argv + 1, argv + argc));
}
