// kinemora-train: fits the tier-1 joint classifiers from an examples file
// (see kinemora/cli/train_command.hpp).
#include <iostream>
#include <string>
#include <vector>

#include "kinemora/cli/train_command.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  kinemora::cli::Console console{std::cout, std::cerr};
  return kinemora::cli::train_main(args, console);
}
