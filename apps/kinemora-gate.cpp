// kinemora-gate: see kinemora/gate/gate_program.hpp.
#include <iostream>
#include <string>
#include <vector>

#include "kinemora/gate/gate_program.hpp"

// Gives gate_program_main the arguments and both standard streams directly, without a Console, and
// returns its status.
int main(int argc, char** argv) {
  return kinemora::gate::gate_program_main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
