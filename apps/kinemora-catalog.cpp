// kinemora-catalog: see kinemora/cli/catalog_command.hpp.
#include <iostream>
#include <string>
#include <vector>

#include "kinemora/cli/catalog_command.hpp"

// Forwards to catalog_main, which gets the user's arguments only: "prog a b" arrives as the two
// strings a and b.
int main(int argc, char** argv) {
  kinemora::cli::Console console{std::cout, std::cerr};
  return kinemora::cli::catalog_main(std::vector<std::string>(argv + 1, argv + argc), console);
}
