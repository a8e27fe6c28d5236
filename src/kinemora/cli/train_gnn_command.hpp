#pragma once
// kinemora-train-gnn: the assembly graph network trainer's command line.
//
//   kinemora-train-gnn [--graphs FILE] [--out DIR] [--epochs N] [--width N]
//                      [--gamma X] [--device {cpu,cuda,auto}]
//
// Defaults: "out/corpus/graphs.npz", "out/corpus", 250, 128, 1.0, "cpu";
// the seed is 0. Runs ml::train_gnn (ml/gnn_trainer.hpp), then prints its
// six-line report. Returns 0 after a completed run, 2 after a usage error
// (an unknown option, a value that is not a number, a device outside the
// three; usage on the error stream, nothing trained), 1 when the run stops on
// an error (its message on the error stream).
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

int train_gnn_main(const std::vector<std::string>& argv, Console& console);

}  // namespace kinemora::cli
