// kinemora-synth: see kinemora/cli/synth_command.hpp.
#include <iostream>
#include <string>
#include <vector>

#include "kinemora/cli/synth_command.hpp"

// Passes the arguments without argv[0] and a console on the standard streams to synth_main, whose
// result is the exit status.
int main(int argc, char** argv) {
  kinemora::cli::Console console{std::cout, std::cerr};
  return kinemora::cli::synth_main(std::vector<std::string>(argv + 1, argv + argc), console);
}
