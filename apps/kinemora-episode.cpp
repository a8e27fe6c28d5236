// kinemora-episode: captures one conversion as an episode packet; exits with
// the program's status.
#include <string>
#include <vector>

#include "kinemora/cli/episode.hpp"

int main(int argc, char** argv) { return kinemora::cli::episode_main(std::vector<std::string>(argv + 1, argv + argc)); }
