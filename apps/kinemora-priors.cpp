// kinemora-priors: see kinemora/cli/prior_commands.hpp.
#include <iostream>
#include <string>
#include <vector>

#include "kinemora/cli/prior_commands.hpp"

// Leaves everything to priors_main: this wrapper only drops argv[0], supplies the output and error
// streams, and returns the status.
int main(int argc, char** argv) {
  kinemora::cli::Console console{std::cout, std::cerr};
  return kinemora::cli::priors_main(std::vector<std::string>(argv + 1, argv + argc), console);
}
