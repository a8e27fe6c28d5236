#pragma once
// Tier-1 training rows from the correction log: for each record whose source
// file can be read again, the file is re-ingested, its joints re-derived with
// the conversion's own derivation stage (physics validation off), and each
// corrected joint becomes one row of the examples format labelled with what
// the reviewer set: robot (the record's robot_name, else the joint's
// parent), source "human:correction", parent, child, features (the joint
// features of the re-derived parts at the joint's origin), type (the human
// kind, else the re-derived one) and axis_canonical (of the human axis, else
// the re-derived one; null without either). A null or empty human value
// counts as not given.
//
// The label names a direction of the input's own frame, the one the features
// and the re-derived joints are in. The person wrote the axis in the joint
// frame of the robot as the conversion turned it upright, so it is turned
// back by the turn the record's "transform" names (null: none), then read
// through the re-derived joint's frame (assemble::world_axis), as the
// re-derived axis is. A record written before the log kept the transform is
// turned back by the turn a conversion at the default options gives the
// re-derived robot (orient_assembly, deterministic), unless its inferred axis
// ("from") is the re-derived one as it stands and not the turned one (a
// conversion that kept the input's frame); such a record converted otherwise
// (an extra rotation, a kept frame on a joint shown without an axis) cannot be
// told apart. A transform that holds no 3 x 3 rotation of numbers skips the
// record, counted.
//
// The log may come from the hosted backend, so a record's source_input is
// only read when it names a regular file below `sources_root` (a relative
// name from the working directory; links resolved before the check):
// addresses ("http..."), missing files, folders and paths leaving the root
// are skipped and counted, like sources that fail to load or derive. A
// correction whose joint or parts the re-derivation lacks writes nothing and
// counts nothing. The rows file is rewritten on every call (atomically), so
// two calls give the same file.
#include <cstdint>
#include <filesystem>
#include <string>

namespace kinemora::cli {

struct CorrectionRows {
  std::int64_t rows = 0;
  std::int64_t robots = 0;   // records that wrote at least one row
  std::int64_t skipped = 0;  // records without a usable source or correction
  std::string out;
};

CorrectionRows build_correction_examples(const std::filesystem::path& corrections_path,
                                         const std::filesystem::path& out_path,
                                         const std::filesystem::path& sources_root = ".");

}  // namespace kinemora::cli
