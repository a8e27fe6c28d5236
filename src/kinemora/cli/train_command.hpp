#pragma once
// kinemora-train: the offline tier-1 trainer's command line.
//
//   kinemora-train [--examples FILE] [--out DIR]
//
// --examples defaults to "out/corpus/examples.jsonl", --out to "out/corpus";
// the models go to "<out>/models" (ml/tier1_trainer.hpp). Prints the
// per-model reports, then "\n[OK] models saved to <out as typed>/models/".
// Returns 0 after a completed run, 2 after a usage error (usage on the error
// stream), 1 when the run stops on an error (its message on the error
// stream; files written before it stay).
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

int train_main(const std::vector<std::string>& argv, Console& console);

}  // namespace kinemora::cli
