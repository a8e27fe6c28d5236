// kinemora-calibrate: recomputes the confidence calibration from the
// conversion and correction logs; exits with the program's status.
#include <string>
#include <vector>

#include "kinemora/cli/calibrate_command.hpp"

int main(int argc, char** argv) {
  return kinemora::cli::calibrate_main(std::vector<std::string>(argv + 1, argv + argc));
}
