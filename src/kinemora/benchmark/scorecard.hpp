#pragma once
// The accuracy scorecard: how well joint inference recovers the joints of
// labelled robots, by the kind of input each robot stands for ("mesh",
// "step", ...) and over all robots, with the corrections per robot (joints
// the confidence gate routes to a person).
//
// A Scorecard is filled one scored case at a time (`add`) and rendered as
// the JSON document "kinemora.scorecard/1" (`to_dict`) or the Markdown table
// (`to_markdown`). Both renderings list the input types in ascending
// code-point order ("STEP" before "mesh" before "step"), change nothing and
// give the same text on every call. Nothing here reads or writes files.
#include <map>
#include <string>
#include <vector>

#include "kinemora/benchmark/metrics.hpp"
#include "kinemora/benchmark/sample.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::benchmark {

// One labelled robot to score. `input_type` is any text; it keys its bucket
// and labels its table row unchanged.
struct ScorecardCase {
  std::string name;
  std::string input_type;
  std::string license_spdx;
  std::vector<AssemblyPart> parts;
  std::vector<GroundTruthJoint> gt_joints;
};

// The tallies of one input type, or of all cases.
struct ScorecardBucket {
  Aggregate agg;
  std::vector<long long> corrections;  // one per added robot, in order

  void add(const RobotScore& score, long long num_corrections);
  // The mean of `corrections` to 3 places (a real even when whole); absent
  // without robots.
  ReportValue corrections_per_robot() const;
  // The 18 figures of Aggregate::report, then "corrections_per_robot".
  Report report() const;
};

struct Scorecard {
  std::map<std::string, ScorecardBucket> by_type;  // ordered by code point
  ScorecardBucket overall;
  // One row per scored case, in scoring order: "name", "input_type",
  // "license", "parts", "gt_joints", "structure_recall" and "type_acc"
  // (3 places), "rotary_detected", "rotary_gt", "corrections".
  std::vector<Json> per_robot;

  // Adds a scored case to the bucket of its input type (created on first
  // use) and to the overall bucket, and appends its row.
  void add(const ScorecardCase& c, const RobotScore& score, long long num_corrections);

  // {"schema": "kinemora.scorecard/1", "overall", "by_input_type",
  //  "per_robot"}; absent figures are null.
  Json to_dict() const;
  // Title, header, separator, one row per input type, the "**all**" row,
  // and the five legend lines; ends with a line break. An absent figure
  // reads "n/a", a real its shortest round-trip text with a digit after
  // the point.
  std::string to_markdown() const;
};

}  // namespace kinemora::benchmark
