// kinemora-build-file-index: see kinemora/cli/file_index_command.hpp.
#include <iostream>
#include <string>
#include <vector>

#include "kinemora/cli/file_index_command.hpp"

// Passes the command-line words, copied into strings, to build_file_index_main, with standard
// output and error wrapped in one Console.
int main(int argc, char** argv) {
  kinemora::cli::Console console{std::cout, std::cerr};
  return kinemora::cli::build_file_index_main(std::vector<std::string>(argv + 1, argv + argc), console);
}
