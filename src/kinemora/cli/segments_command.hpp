#pragma once
// The segmentation training-set program, kinemora-segments: fragment graphs
// "segments/graphs.npz" under --out (trainsets/segment_graphs.hpp).
//
//   kinemora-segments [-h] [--datasets DATASETS] [--out OUT] [--limit LIMIT]
//                     [--synthetic SYNTHETIC] [--seed SEED]
//
// A non-zero --synthetic N builds N synthetic assemblies from --seed
// (--datasets and --limit unused); otherwise --datasets names the corpus
// root and --limit caps the graphs (--seed unused). Defaults: --out
// "out/corpus", --synthetic 0, --seed 0. Usage errors (no source: "pass
// --datasets <root> or --synthetic N"; an unknown option; a value that is no
// integer) print the usage and "kinemora-segments: error: ..." on the error
// stream and return 2 with nothing built or created; help returns 0. After a
// build one line "[OK] <n_graphs> segmentation graphs, <n_edges> edges
// (<n_same_part> same-part) (<robots_failed> failed)." and 0. The process is
// never ended here: a builder's error is thrown to the caller (an in-process
// caller such as the retraining scheduler catches it; the program prints it
// and exits 1).
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

int segments_main(const std::vector<std::string>& argv, Console& console);

}  // namespace kinemora::cli
