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
  // Next steps the reports print name the program as it was run, so they
  // run as printed (build/bin/tarvell-urdf when it is not on PATH).
  kinemora::cli::Console console{std::cout, std::cerr};
  if (argc > 0 && argv[0] != nullptr && *argv[0] != '\0') console.program = argv[0];
  try {
    return kinemora::cli::main(args, console);
  } catch (const std::exception& e) {
    // A failure no handler reports: say what it was instead of aborting.
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
}
