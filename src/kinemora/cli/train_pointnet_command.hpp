#pragma once
// kinemora-train-pointnet: the point-cloud joint network trainer's command
// line, and kinemora-pretrain: the masked-point pretraining's.
//
//   kinemora-train-pointnet [--npz FILE] [--out DIR] [--epochs N] [--width N]
//                           [--bs N]
// Defaults: "out/corpus/pointclouds.npz", "out/corpus", 120, 256, 64; the
// seed is 0. Runs ml::train_pointnet (ml/pointnet_trainer.hpp), then prints
// its five-line report.
//
//   kinemora-pretrain [--npz FILE] [--out FILE] [--epochs N]
// Defaults: "out/corpus/pointclouds.npz",
// "out/corpus/models/pointnet_pretrained.pt", 30; mask ratio 0.4, width 256,
// seed 0. Pretrains on the archive's first array of "points", "clouds" and
// "node_points" (ml/masked_pretrain.hpp) and prints
// "[OK] pretrained encoder on <N> clouds, recon_loss=<x.xxxx> -> <file>"; an
// archive with none of them prints "[ERR] no point array in <FILE> (keys:
// [...])" and returns 1.
//
// Both return 0 after a completed run, 2 after a usage error (an unknown
// option, a value that is not a number; usage on the error stream, nothing
// run), 1 when the run stops on an error (its message on the error stream).
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

int train_pointnet_main(const std::vector<std::string>& argv, Console& console);
int pretrain_main(const std::vector<std::string>& argv, Console& console);

}  // namespace kinemora::cli
