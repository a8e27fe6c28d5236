// kinemora-mine-schema: see kinemora/cli/schema_commands.hpp.
#include <iostream>
#include <string>
#include <vector>

#include "kinemora/cli/schema_commands.hpp"

// Runs mine_schema_main on the user's arguments; the console's third value is the fixed program
// name, independent of the path used.
int main(int argc, char** argv) {
  kinemora::cli::Console console{std::cout, std::cerr, "kinemora-mine-schema"};
  return kinemora::cli::mine_schema_main(std::vector<std::string>(argv + 1, argv + argc), console);
}
