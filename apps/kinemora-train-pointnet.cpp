// kinemora-train-pointnet: trains the point-cloud joint network from a point-cloud set
// (see kinemora/cli/train_pointnet_command.hpp).
#include <iostream>
#include <string>
#include <vector>

#include "kinemora/cli/train_pointnet_command.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  kinemora::cli::Console console{std::cout, std::cerr};
  return kinemora::cli::train_pointnet_main(args, console);
}
