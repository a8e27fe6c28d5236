// kinemora-build-catalog: see kinemora/cli/build_catalog_command.hpp.
#include <iostream>
#include <string>
#include <vector>

#include "kinemora/cli/build_catalog_command.hpp"

// Runs build_catalog_main on the arguments without argv[0]; its return value becomes the exit
// status, so scripts can test it.
int main(int argc, char** argv) {
  kinemora::cli::Console console{std::cout, std::cerr};
  return kinemora::cli::build_catalog_main(std::vector<std::string>(argv + 1, argv + argc), console);
}
