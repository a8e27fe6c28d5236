#pragma once
// The calibration program, kinemora-calibrate: recomputes the per-source
// confidence calibration from the whole conversion and correction logs and
// saves it where conversions look for it. Keeps no state between runs.
//
// calibrate_main(argv): options --conversions, --corrections, --out (one
// value each, also as --name=value; defaults dataset/conversions.jsonl,
// dataset/corrections.jsonl, dataset/calibration.json, relative to the
// working directory). -h/--help prints the help and returns 0; a command
// line the parser rejects prints the usage on the error stream and returns 2
// before anything is read.
//   No prefix reached the sample floor: prints "No source reached the
//   minimum sample floor; no calibration written." and "  observed totals:
//   {'brep': 3, ...}" (first-met order), writes nothing, returns 0.
//   Otherwise: saves the calibration atomically (parent folders created),
//   prints "Calibrated <n> source(s) -> <out as given>" and one line per
//   prefix in byte order: two blanks, the prefix padded to 14 characters,
//   " reliability=<3 decimals>  (<corrected>/<total> corrected)"; returns 0.
//   A log that cannot be read or counted, or a failed save: one line
//   "error: calibrate failed: <reason>" on the error stream and 1; nothing
//   is written unless the write itself failed part-way (then the previous
//   file is kept, as the save is atomic).
// The tarvell-urdf `calibrate` command passes its three options on and
// returns this program's status.
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

inline constexpr const char* kCalibrateProgram = "kinemora-calibrate";
inline constexpr const char* kCalibrateDescription =
    "Compute per-source confidence calibration from the flywheel logs.";

int calibrate_main(const std::vector<std::string>& argv, Console& console);
int calibrate_main(const std::vector<std::string>& argv);

}  // namespace kinemora::cli
