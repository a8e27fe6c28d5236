// kinemora-train-gnn: trains the assembly graph network from a graph set
// (see kinemora/cli/train_gnn_command.hpp).
#include <iostream>
#include <string>
#include <vector>

#include "kinemora/cli/train_gnn_command.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  kinemora::cli::Console console{std::cout, std::cerr};
  return kinemora::cli::train_gnn_main(args, console);
}
