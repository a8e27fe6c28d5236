// kinemora-expand-xacro: see kinemora/cli/expand_xacro_command.hpp.
#include <iostream>
#include <string>
#include <vector>

#include "kinemora/cli/expand_xacro_command.hpp"

// Calls expand_xacro_main with the arguments after argv[0]; no option is read here, so parsing is
// left to that call.
int main(int argc, char** argv) {
  kinemora::cli::Console console{std::cout, std::cerr};
  return kinemora::cli::expand_xacro_main(std::vector<std::string>(argv + 1, argv + argc), console);
}
