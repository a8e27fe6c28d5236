#pragma once
// kinemora-train-segment: the segmentation network trainer's command line.
//
//   kinemora-train-segment [--out DIR] [--graphs FILE] [--epochs N]
//                          [--width N] [--device {cpu,cuda,auto}]
//
// Defaults: "out/corpus", "segments/graphs.npz" under it, 200, 96, "cpu";
// the seed is 0. Runs ml::train_segment (ml/segment_trainer.hpp), writing
// models/segment_gnn.pt and models/segment_metrics.json under DIR, then
// prints its three-line report. Returns 0 after a completed run, 2 after a
// usage error (usage on the error stream, nothing trained), 1 when the run
// stops on an error (its message on the error stream).
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

int train_segment_main(const std::vector<std::string>& argv, Console& console);

}  // namespace kinemora::cli
