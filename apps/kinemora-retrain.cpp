// kinemora-retrain: see kinemora/cli/retrain.hpp.
#include <iostream>
#include <string>
#include <vector>

#include "kinemora/cli/retrain.hpp"

// Delegates to retrain_main, which sits in its own nested retrain namespace, and exits with the
// value it returns.
int main(int argc, char** argv) {
  kinemora::cli::Console console{std::cout, std::cerr};
  return kinemora::cli::retrain::retrain_main(std::vector<std::string>(argv + 1, argv + argc), console);
}
