// kinemora-segments: see kinemora/cli/segments_command.hpp.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "kinemora/cli/segments_command.hpp"

// Runs segments_main and turns a std::exception that escapes it into a message on standard error
// and exit status 1.
int main(int argc, char** argv) {
  kinemora::cli::Console console{std::cout, std::cerr};
  try {
    return kinemora::cli::segments_main(std::vector<std::string>(argv + 1, argv + argc), console);
  } catch (const std::exception& e) {
    // The program name in front shows which tool failed when several share a log.
    std::cerr << "kinemora-segments: " << e.what() << "\n";
    return 1;
  }
}
