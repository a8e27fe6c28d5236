// kinemora-corpus: see kinemora/cli/corpus_build_command.hpp.
#include <iostream>
#include <string>
#include <vector>

#include "kinemora/cli/corpus_build_command.hpp"

// Binds the console to standard output and error, then lets corpus_build_main do the work and
// decide the exit status.
int main(int argc, char** argv) {
  kinemora::cli::Console console{std::cout, std::cerr};
  return kinemora::cli::corpus_build_main(std::vector<std::string>(argv + 1, argv + argc), console);
}
