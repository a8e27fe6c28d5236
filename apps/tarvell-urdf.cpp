// tarvell-urdf: the command line of kinemora; exits with the status the
// chosen subcommand returns.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "kinemora/allocator.hpp"
#include "kinemora/cli/commands.hpp"

int main(int argc, char** argv) {
  kinemora::tune_allocator_for_conversions();
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return kinemora::cli::main(args);
  } catch (const std::exception& e) {
    // A failure no handler reports: say what it was instead of aborting.
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
}
