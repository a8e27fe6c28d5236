/*
 * Ties hinges that share a parent, run nearly parallel and sit close together into groups, in
 * which one leader drives and the rest mimic it. Candidates are filtered first, then grouped in
 * input order, and only then are leaders chosen and records changed in place. Joints in a group of
 * one stay untouched.
 */
#include "kinemora/joints/gripper.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "kinemora/model/joint_sources.hpp"
#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/text.hpp"

namespace kinemora::joints {
namespace {

constexpr double kUnitMinNorm = 1e-12;
constexpr std::array<std::string_view, 5> kGripperTokens = {"gripper", "finger", "link", "gear", "horn"};

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Requiring an axis here is what lets the grouping and coupling below dereference it unchecked.
bool is_candidate(const JointPrediction& j) {
  if (j.kind != JointKind::REVOLUTE && j.kind != JointKind::CONTINUOUS) return false;
  if (!j.axis || model::is_declared_source(j.source)) return false;
  const std::string text = ascii_lower(j.parent + " " + j.child + " " + j.source);
  return std::any_of(kGripperTokens.begin(), kGripperTokens.end(), [&](std::string_view t) { return contains(text, t); });
}

// The angle test ignores axis direction, so opposed hinges still group; their direction returns
// later as the mimic sign.
bool joins(const JointPrediction& ref, const JointPrediction& j) {
  if (ref.parent != j.parent) return false;
  if (abs_cos(*ref.axis, *j.axis, kUnitMinNorm) < cos_deg(kGripperAngleTolDeg)) return false;
  return (as_vector(j.origin_xyz) - as_vector(ref.origin_xyz)).norm() <= kGripperOriginClusterTol;
}

// Pairs compare left to right, so a driven joint at confidence 0.5 outranks an undriven one at
// 0.95.
std::pair<int, double> leader_key(const JointPrediction& j) {
  const bool driven = contains(ascii_lower(j.source), "servo") || contains(ascii_lower(j.child), "horn");
  return {driven ? 1 : 0, j.confidence};
}

}  // namespace

int couple_gripper_mimics(std::vector<JointPrediction>& joints) {
  std::vector<std::vector<std::size_t>> groups;  // positions; the first is the reference
  for (std::size_t i = 0; i < joints.size(); ++i) {
    if (!is_candidate(joints[i])) continue;
    // Only a group's first joint is compared, so two members may lie further apart than the
    // tolerance.
    const auto g = std::find_if(groups.begin(), groups.end(),
                                [&](const auto& group) { return joins(joints[group.front()], joints[i]); });
    if (g == groups.end())
      groups.push_back({i});
    else
      g->push_back(i);
  }

  int coupled = 0;
  for (const auto& g : groups) {
    if (g.size() < 2) continue;
    std::size_t lead = g.front();
    for (const std::size_t m : g)
      if (leader_key(joints[m]) > leader_key(joints[lead])) lead = m;
    JointPrediction& leader = joints[lead];
    leader.mimic.reset();
    if (!leader.actuated) leader.actuated = true;
    const Eigen::Vector3d la = unit_or_zero(*leader.axis, kUnitMinNorm);
    for (const std::size_t m : g) {
      if (m == lead) continue;
      JointPrediction& f = joints[m];
      // Leader axis (0,0,1) and follower (0,0,-1) give a dot product of -1, hence ratio -1.
      const double sign = la.dot(unit_or_zero(*f.axis, kUnitMinNorm)) >= 0.0 ? 1.0 : -1.0;
      f.mimic = std::make_pair(leader.child, sign);
      f.actuated = false;
      if (!contains(f.source, "mimic")) f.source += "+mimic";
      ++coupled;
    }
  }
  return coupled;
}

}  // namespace kinemora::joints
