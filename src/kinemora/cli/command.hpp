#pragma once
// One subcommand of tarvell-urdf: its name, the line of the help listing,
// its handler (empty: its subsystem is not part of this build, and the
// command answers with `not_available`) and the function that registers its
// options on the subcommand's parser (empty: it takes none).
//
// A command lives in a function `Command <id>_command()` and is registered by
// one line in command_list.hpp; commands() is that list, in order.
#include <functional>
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

struct Command {
  std::string name;
  std::string help;
  Handler handler;
  std::function<void(Parser&)> options;
};

// The commands of this build, in the order of the help listing.
std::vector<Command> commands();

}  // namespace kinemora::cli
