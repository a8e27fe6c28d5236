// kinemora-auto-flywheel: see kinemora/cli/auto_flywheel_command.hpp.
#include <iostream>
#include <string>
#include <vector>

#include "kinemora/cli/auto_flywheel_command.hpp"

// Hands the arguments after the program name to auto_flywheel_main with a console over the
// standard streams, and exits with its result.
int main(int argc, char** argv) {
  kinemora::cli::Console console{std::cout, std::cerr};
  return kinemora::cli::auto_flywheel_main(std::vector<std::string>(argv + 1, argv + argc), console);
}
