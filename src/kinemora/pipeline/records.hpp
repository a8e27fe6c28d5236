#pragma once
// The small records the pipeline's seams share: the list and name-pair
// aliases, the error of a service this build lacks, its "[INFO]" line, and
// the one out-record of the joint-derivation stage.
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/joints/drive_pair.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::pipeline {

using Parts = std::vector<AssemblyPart>;
using Joints = std::vector<JointPrediction>;
using Path = std::filesystem::path;
using joints::DrivePair;

// An unordered pair of part (or link) names, held with the smaller name first.
using NamePair = std::pair<std::string, std::string>;
using NamePairs = std::set<NamePair>;
using NameSet = std::set<std::string>;

// {a, b} as a NamePair (smaller name first).
NamePair name_pair(const std::string& a, const std::string& b);

// A service this build does not have yet. Outside the input-error family:
// the input may be fine, the build lacks the reader.
KINEMORA_DECLARE_ERROR(FeatureUnavailableError, KinemoraError, "feature_unavailable", 501);

// "[INFO] <what> not available in this build yet; skipped."
std::string unavailable_line(const std::string& what);

// What the joint-derivation stage hands back besides parts and joints. The
// stage only appends to these lists.
struct JointStageOutputs {
  Joints loops;                          // loop-closing joints cut from the tree, in link names
  std::vector<DrivePair> drive_pairs;    // of the last wheel pass
  std::vector<Json> vlm_reports;         // merged in order into the result
  std::vector<Json> schema_reports;      // merged in order into the result
  std::vector<std::string> unavailable;  // names of passes reached without an implementation, first-reached order
  std::vector<std::string> warnings;     // stage lines, appended to the result
};

}  // namespace kinemora::pipeline
