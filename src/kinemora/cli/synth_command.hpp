#pragma once
// The synthetic robot series program, kinemora-synth: writes robots
// synth_0000 .. of one seed as <out>/synth_NNNN/synth_NNNN.urdf
// (corpus/synthetic.hpp).
//
// synth_main(argv): options --out (default "datasets/synthetic"), --n
// (default 50) and --seed (default 0), no help texts. A value that is not an
// integer, or a negative --seed, is a usage error: usage and
// "kinemora-synth: error: ..." on the error stream, 2, nothing written.
// Otherwise "[OK] wrote <n> synthetic robots (<joints> joints) -> <out>" on
// standard output and 0; <out> is shown as given (a relative path stays
// relative). A folder or file that cannot be written ends the run with the
// error, the files written before it kept and no summary printed.
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

int synth_main(const std::vector<std::string>& argv, Console& console);

}  // namespace kinemora::cli
