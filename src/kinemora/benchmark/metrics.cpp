/*
 * Compares predicted joints with the true ones and condenses the result into report figures.
 * score_robot looks up each true joint by its unordered part pair and gathers counts and error
 * samples. Aggregate sums those counts and appends the samples robot by robot, and only its report
 * divides, ranks and rounds. Rounding thus happens once, on pooled data, and a figure without a
 * basis becomes 0.0 or absent depending on its key.
 */
#include "kinemora/benchmark/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "kinemora/number_format.hpp"

namespace kinemora::benchmark {
namespace {

using Pair = std::pair<std::string, std::string>;

// The unordered pair as a key: the two names in sorted order.
Pair pair_key(const std::string& a, const std::string& b) { return a < b ? Pair{a, b} : Pair{b, a}; }

double ratio(long long num, long long den) { return den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den); }

Triple to_triple(const Eigen::Vector3d& v) { return {v.x(), v.y(), v.z()}; }

// The element at index n/2 of the ascending order (the upper median).
std::optional<double> upper_median(std::vector<double> xs) {
  if (xs.empty()) return std::nullopt;
  // `xs` is a copy, so the caller's samples keep their order. For {9, 1, 5, 2} the result is xs[2]
  // = 5, not the mean of 2 and 5.
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

}  // namespace

double RobotScore::structure_recall() const { return ratio(structure_matched, num_gt_joints); }
double RobotScore::structure_precision() const { return ratio(matched_pairs, num_predicted); }
double RobotScore::type_accuracy() const { return ratio(type_correct, structure_matched); }

std::string joint_family(const std::string& joint_type) {
  std::string t = joint_type;
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (t == "revolute" || t == "continuous") return "rotary";
  if (t == "prismatic") return "prismatic";
  return "fixed";
}

std::string joint_family(JointKind kind) {
  if (kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS) return "rotary";
  if (kind == JointKind::PRISMATIC) return "prismatic";
  return "fixed";
}

double axis_angle_deg(const Triple& a, const Triple& b) {
  double d = std::abs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
  // NaN has to be caught before the clamp, which would pass it through. The clamp itself is needed
  // because rounding can push the product of two unit vectors just above 1, where acos gives NaN.
  // Opposite directions have |d| = 1 and so an angle of 0.
  if (std::isnan(d)) return 90.0;
  d = std::clamp(d, 0.0, 1.0);
  return std::acos(d) * 180.0 / M_PI;
}

double point_to_line_dist(const Triple& point, const Triple& line_origin, const Triple& line_dir) {
  const Eigen::Vector3d p(point[0] - line_origin[0], point[1] - line_origin[1], point[2] - line_origin[2]);
  Eigen::Vector3d u(line_dir[0], line_dir[1], line_dir[2]);
  double n = u.norm();
  if (n == 0.0) n = 1.0;
  u /= n;
  // Removes the part of `p` that runs along the line and measures the rest. For p = (3, 4, 0) and
  // direction (2, 0, 0), u is (1, 0, 0), the part along it is 3, and the distance is 4.
  return (p - p.dot(u) * u).norm();
}

std::optional<double> limit_mae(const std::optional<std::pair<double, double>>& pred,
                                const std::optional<std::pair<double, double>>& gt) {
  if (!pred || !gt) return std::nullopt;
  return 0.5 * (std::abs(pred->first - gt->first) + std::abs(pred->second - gt->second));
}

RobotScore score_robot(const std::string& name, const std::string& license_spdx, int num_parts,
                       const std::vector<GroundTruthJoint>& gt_joints, const std::vector<JointPrediction>& predictions) {
  // A later prediction on the same pair replaces an earlier one.
  std::map<Pair, const JointPrediction*> pred_by_edge;
  for (const JointPrediction& p : predictions) pred_by_edge[pair_key(p.parent, p.child)] = &p;

  RobotScore s;
  s.name = name;
  s.license_spdx = license_spdx;
  s.num_parts = num_parts;
  s.num_gt_joints = static_cast<int>(gt_joints.size());
  // Counts all predictions although the map keeps one per pair, so a duplicate lowers precision.
  s.num_predicted = static_cast<int>(predictions.size());
  std::set<Pair> matched;
  for (const GroundTruthJoint& gt : gt_joints) {
    const std::string gt_fam = joint_family(gt.joint_type);
    if (gt_fam == "rotary") ++s.rotary_gt;
    else if (gt_fam == "prismatic") ++s.pris_gt;
    const Pair key = pair_key(gt.parent, gt.child);
    const auto it = pred_by_edge.find(key);
    if (it == pred_by_edge.end()) continue;
    const JointPrediction& pred = *it->second;
    ++s.structure_matched;
    // Two true joints on one pair with a single prediction add 2 to structure_matched but one key
    // here, so recall is 2/2 and precision 1/1.
    matched.insert(key);
    const std::string pred_fam = joint_family(pred.kind);
    if (pred_fam == gt_fam) ++s.type_correct;
    // Counted per matched true joint. A rotary prediction on a pair without a true joint lowers
    // structure precision but does not enter rotary precision.
    if (pred_fam == "rotary") ++s.rotary_predicted;
    else if (pred_fam == "prismatic") ++s.pris_predicted;
    // Past this point both families agree and are articulated; a wrong family shows up in the type
    // counts and adds no error samples.
    if (pred_fam != gt_fam || gt_fam == "fixed") continue;
    if (gt_fam == "rotary") ++s.rotary_detected;
    else ++s.pris_detected;
    if (gt.world_axis && pred.axis) {
      s.axis_errors_deg.push_back(axis_angle_deg(*pred.axis, to_triple(*gt.world_axis)));
      // Measures from the true origin to the predicted axis line, so a predicted origin shifted
      // along its own axis costs nothing. It needs the predicted axis, hence the nesting, and it
      // applies to prismatic joints as well as rotary ones.
      if (gt.world_origin)
        s.hinge_errors_m.push_back(point_to_line_dist(to_triple(*gt.world_origin), pred.origin_xyz, *pred.axis));
    }
    if (const auto mae = limit_mae(pred.limits, gt.limits)) s.limit_maes.push_back(*mae);
  }
  s.matched_pairs = static_cast<int>(matched.size());
  return s;
}

// Sums raw counts instead of averaging ratios, so robots with many joints weigh more: recalls of
// 1/1 and 1/9 pool to 2/10 = 0.2, not to their mean of about 0.56.
void Aggregate::add(const RobotScore& s) {
  ++robots;
  parts += s.num_parts;
  gt_joints += s.num_gt_joints;
  num_predicted += s.num_predicted;
  structure_matched += s.structure_matched;
  matched_pairs += s.matched_pairs;
  type_correct += s.type_correct;
  rotary_gt += s.rotary_gt;
  rotary_detected += s.rotary_detected;
  rotary_predicted += s.rotary_predicted;
  pris_gt += s.pris_gt;
  pris_detected += s.pris_detected;
  pris_predicted += s.pris_predicted;
  axis_errors_deg.insert(axis_errors_deg.end(), s.axis_errors_deg.begin(), s.axis_errors_deg.end());
  hinge_errors_m.insert(hinge_errors_m.end(), s.hinge_errors_m.begin(), s.hinge_errors_m.end());
  limit_maes.insert(limit_maes.end(), s.limit_maes.begin(), s.limit_maes.end());
}

Report Aggregate::report() const {
  const auto r4 = [](long long num, long long den, ReportValue fallback) -> ReportValue {
    if (den == 0) return fallback;
    return round_half_even(static_cast<double>(num) / static_cast<double>(den), 4);
  };
  const auto rounded = [](std::optional<double> x, int places) -> ReportValue {
    if (!x) return std::monostate{};
    return round_half_even(*x, places);
  };
  const auto within = [&](double t) -> ReportValue {
    // With no samples the share is 0.0, the same as when every axis missed the threshold;
    // "axis_samples" tells the two apart. An error equal to the threshold counts as within.
    if (axis_errors_deg.empty()) return 0.0;
    const auto n = std::count_if(axis_errors_deg.begin(), axis_errors_deg.end(), [t](double e) { return e <= t; });
    return round_half_even(static_cast<double>(n) / static_cast<double>(axis_errors_deg.size()), 4);
  };
  const ReportValue none = std::monostate{};
  Report r;
  r.emplace_back("robots", robots);
  r.emplace_back("parts", parts);
  r.emplace_back("gt_joints", gt_joints);
  r.emplace_back("structure_recall", r4(structure_matched, gt_joints, 0.0));
  r.emplace_back("structure_precision", r4(matched_pairs, num_predicted, 0.0));
  r.emplace_back("type_accuracy_on_matched", r4(type_correct, structure_matched, 0.0));
  r.emplace_back("rotary_recall", r4(rotary_detected, rotary_gt, 0.0));
  // Absent when no matched joint was predicted rotary, whereas the recall above falls back to 0.0.
  // Changing a fallback changes what readers of the report see for empty data.
  r.emplace_back("rotary_precision", r4(rotary_detected, rotary_predicted, none));
  r.emplace_back("prismatic_recall", r4(pris_detected, pris_gt, none));
  r.emplace_back("prismatic_precision", r4(pris_detected, pris_predicted, none));
  r.emplace_back("axis_median_deg", rounded(upper_median(axis_errors_deg), 2));
  r.emplace_back("axis_within_5deg", within(5.0));
  r.emplace_back("axis_within_15deg", within(15.0));
  // The cast selects the integer alternative of ReportValue; std::size_t converts to neither
  // number type without narrowing, so it would not compile.
  r.emplace_back("axis_samples", static_cast<long long>(axis_errors_deg.size()));
  r.emplace_back("hinge_median_m", rounded(upper_median(hinge_errors_m), 4));
  r.emplace_back("hinge_samples", static_cast<long long>(hinge_errors_m.size()));
  r.emplace_back("limit_mae_placeholder", rounded(upper_median(limit_maes), 4));
  r.emplace_back("limit_samples", static_cast<long long>(limit_maes.size()));
  return r;
}

Json report_json(const Report& report) {
  Json out = Json::object();
  for (const auto& [key, value] : report) {
    // Integers and floats are told apart so that counts stay integers in the output; what is left
    // is the absent value.
    if (const auto* i = std::get_if<long long>(&value)) out[key] = *i;
    else if (const auto* d = std::get_if<double>(&value)) out[key] = *d;
    else out[key] = nullptr;
  }
  return out;
}

std::string report_value_text(const ReportValue& value) {
  if (const auto* i = std::get_if<long long>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) return shortest_repr(*d);
  return "None";
}

}  // namespace kinemora::benchmark
