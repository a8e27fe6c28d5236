#pragma once
// How well joint inference found one robot's joints (score_robot), and the
// pooled report of many robots (Aggregate).
//
// A prediction matches a ground-truth joint when it joins the same unordered
// pair of part names. Joint families: "rotary" (revolute, continuous),
// "prismatic", and "fixed" for every other type or kind. Axis, hinge and
// limit errors are sampled for matched joints predicted in their own
// articulated family. Precision counts each matched pair of parts once, so
// several true joints on one pair never push it above 1.
//
// Everything here is pure: no files, no environment, no shared state.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kinemora/benchmark/sample.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::benchmark {

struct RobotScore {
  std::string name;
  std::string license_spdx;
  int num_parts = 0;      // as the caller counted them; used in no computation
  int num_gt_joints = 0;  // every ground-truth joint, of any type
  int num_predicted = 0;  // every prediction, duplicates included
  int structure_matched = 0;  // ground-truth joints with a prediction on their pair
  int matched_pairs = 0;      // distinct pairs of parts among those (precision's numerator)
  int type_correct = 0;
  int rotary_gt = 0;
  int rotary_detected = 0;
  int rotary_predicted = 0;  // matched joints predicted rotary
  int pris_gt = 0;
  int pris_detected = 0;
  int pris_predicted = 0;  // matched joints predicted prismatic
  std::vector<double> axis_errors_deg;  // 0..90, in ground-truth order
  std::vector<double> hinge_errors_m;
  std::vector<double> limit_maes;  // in each joint's own unit

  double structure_recall() const;     // structure_matched / num_gt_joints, 0.0 without joints
  double structure_precision() const;  // matched_pairs / num_predicted, 0.0 without predictions
  double type_accuracy() const;        // type_correct / structure_matched, 0.0 without matches

  bool operator==(const RobotScore&) const = default;
};

// "rotary", "prismatic" or "fixed" of a ground-truth type word (lower-cased,
// not trimmed) and of a predicted kind.
std::string joint_family(const std::string& joint_type);
std::string joint_family(JointKind kind);

// Angle in degrees (0..90) between two unit directions, sign ignored. A
// direction that is not a number gives 90: an unusable axis counts as the
// worst answer, never as a perfect one.
double axis_angle_deg(const Triple& a, const Triple& b);

// Distance from `point` to the infinite line through `line_origin` along
// `line_dir` (any length; a zero direction gives the distance to line_origin).
double point_to_line_dist(const Triple& point, const Triple& line_origin, const Triple& line_dir);

// Mean absolute error of two (lower, upper) pairs; absent when either is.
std::optional<double> limit_mae(const std::optional<std::pair<double, double>>& pred,
                                const std::optional<std::pair<double, double>>& gt);

RobotScore score_robot(const std::string& name, const std::string& license_spdx, int num_parts,
                       const std::vector<GroundTruthJoint>& gt_joints, const std::vector<JointPrediction>& predictions);

// One report figure: an integer, a float, or absent.
using ReportValue = std::variant<std::monostate, long long, double>;
using Report = std::vector<std::pair<std::string, ReportValue>>;

// Pooled totals of many scores: every ratio divides summed counts and every
// median ranks the samples of all robots together.
struct Aggregate {
  long long robots = 0;
  long long parts = 0;
  long long gt_joints = 0;
  long long num_predicted = 0;
  long long structure_matched = 0;
  long long matched_pairs = 0;
  long long type_correct = 0;
  long long rotary_gt = 0;
  long long rotary_detected = 0;
  long long rotary_predicted = 0;
  long long pris_gt = 0;
  long long pris_detected = 0;
  long long pris_predicted = 0;
  std::vector<double> axis_errors_deg;
  std::vector<double> hinge_errors_m;
  std::vector<double> limit_maes;

  void add(const RobotScore& s);

  // The 18 figures in their fixed order: "robots", "parts", "gt_joints",
  // "structure_recall", "structure_precision", "type_accuracy_on_matched",
  // "rotary_recall", "rotary_precision", "prismatic_recall",
  // "prismatic_precision", "axis_median_deg", "axis_within_5deg",
  // "axis_within_15deg", "axis_samples", "hinge_median_m", "hinge_samples",
  // "limit_mae_placeholder", "limit_samples". Ratios to 4 places, the axis
  // median to 2, the hinge and limit (upper) medians to 4; fallbacks 0.0 or
  // absent per key.
  Report report() const;

  bool operator==(const Aggregate&) const = default;
};

// The report as a JSON object in the same order (absent values as null).
Json report_json(const Report& report);

// A report value's text on the console: decimal integer, shortest float
// with a decimal point, "None" when absent.
std::string report_value_text(const ReportValue& value);

}  // namespace kinemora::benchmark
