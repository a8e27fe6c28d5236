// kinemora-flywheel: see kinemora/cli/corpus_commands.hpp.
#include <iostream>
#include <string>
#include <vector>

#include "kinemora/cli/corpus_commands.hpp"

// Starts flywheel_main on the arguments that follow the program name, and returns its result
// unchanged as the process status.
int main(int argc, char** argv) {
  kinemora::cli::Console console{std::cout, std::cerr};
  return kinemora::cli::flywheel_main(std::vector<std::string>(argv + 1, argv + argc), console);
}
