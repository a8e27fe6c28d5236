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
