// kinemora-validation-set: the validation set: edge-mode scorecard and count expectations; exits with the program's status.
#include <string>
#include <vector>

#include "kinemora/cli/validate_set_command.hpp"

int main(int argc, char** argv) {
  return kinemora::cli::validation_set_main(std::vector<std::string>(argv + 1, argv + argc));
}
