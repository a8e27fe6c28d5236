// tarvellurdf INPUT OUTPUT.urdf: the one-shot converter; exits with the
// status simple_main returns.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "kinemora/allocator.hpp"
#include "kinemora/cli/simple.hpp"

int main(int argc, char** argv) {
  kinemora::tune_allocator_for_conversions();
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return kinemora::cli::simple_main(args);
  } catch (const std::exception& e) {
    // A failed copy into place (or another failure the converter passes on).
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
}
