// kinemora-graphs: see kinemora/trainsets/training_sets.hpp.
#include <string>
#include <vector>

#include "kinemora/trainsets/training_sets.hpp"

// Calls training_set_main with a fixed program name, which stays the same however the executable
// is named or started.
int main(int argc, char** argv) {
  return kinemora::trainsets::training_set_main("kinemora-graphs", std::vector<std::string>(argv + 1, argv + argc));
}
