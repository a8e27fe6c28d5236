// kinemora-ground-archetypes: see kinemora/cli/schema_commands.hpp.
#include <iostream>
#include <string>
#include <vector>

#include "kinemora/cli/schema_commands.hpp"

// Runs ground_archetypes_main with a console that also carries this program's name, set here as a
// literal and not taken from argv[0].
int main(int argc, char** argv) {
  kinemora::cli::Console console{std::cout, std::cerr, "kinemora-ground-archetypes"};
  return kinemora::cli::ground_archetypes_main(std::vector<std::string>(argv + 1, argv + argc), console);
}
