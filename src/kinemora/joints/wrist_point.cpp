/*
 * Turns a joint into a fixed one when its guessed axis runs through the point where the three
 * turning axes above it meet. The first pass climbs from each candidate through three parent
 * joints, tests that their lines span space and nearly meet, and records the candidate's index.
 * The second pass rewrites the recorded joints, so every test reads the list as it came in,
 * whatever the joints' order.
 */
#include "kinemora/joints/wrist_point.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include <Eigen/Dense>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/model/joint_sources.hpp"

namespace kinemora::joints {

using geometry::Vec3;

namespace {

using Line = AxisLine;

// The point nearest three lines in least squares: sum (I - d d^T) (x - p) = 0.
std::optional<Vec3> meeting_point(const std::array<Line, 3>& lines) {
  Eigen::Matrix3d a = Eigen::Matrix3d::Zero();
  Vec3 b = Vec3::Zero();
  for (const auto& l : lines) {
    // For a unit direction this removes the part of an offset along the line, leaving the part
    // across it: a line along z gives diag(1, 1, 0).
    const Eigen::Matrix3d m = Eigen::Matrix3d::Identity() - l.dir * l.dir.transpose();
    a += m;
    b += m * l.point;
  }
  const Eigen::FullPivLU<Eigen::Matrix3d> lu(a);
  // Three parallel lines leave the sum singular, diag(3, 3, 0) along z, as no single point is
  // nearest.
  if (!lu.isInvertible()) return std::nullopt;
  return Vec3(lu.solve(b));
}

// Declared and protected sources are ruled out first, whatever their prefix.
bool guessed(const std::string& source) {
  if (model::is_declared_source(source) || model::is_protected_source(source)) return false;
  return source.rfind("geometric:", 0) == 0 || source.rfind("pattern:", 0) == 0;
}

}  // namespace

std::size_t fix_fourth_wrist_axes(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  // Loop joints stay out so that the climb follows the tree; where two joints share a child,
  // emplace keeps the first.
  std::map<std::string, std::size_t, std::less<>> by_child;
  for (std::size_t i = 0; i < joints.size(); ++i)
    if (!joints[i].is_loop) by_child.emplace(joints[i].child, i);
  auto above = [&](std::size_t i) -> std::optional<std::size_t> {
    const auto it = by_child.find(joints[i].parent);
    if (it == by_child.end() || it->second == i) return std::nullopt;
    return it->second;
  };

  std::vector<std::size_t> fixed;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const JointPrediction& j = joints[i];
    if (j.is_loop || j.mimic || !guessed(j.source)) continue;
    const auto own = turning_line(j);
    if (!own) continue;
    // Placeholders, overwritten from the nearest parent upward; a missing link drops the
    // candidate.
    std::array<Line, 3> chain{*own, *own, *own};
    std::size_t at = i;
    bool whole = true;
    for (auto& l : chain) {
      const auto up = above(at);
      const auto line = up ? turning_line(joints[*up]) : std::nullopt;
      if (!line) {
        whole = false;
        break;
      }
      l = *line;
      at = *up;
    }
    if (!whole) continue;
    Eigen::Matrix3d dirs;
    for (int k = 0; k < 3; ++k) dirs.col(k) = chain[static_cast<std::size_t>(k)].dir;
    // For unit directions this is 1 when mutually perpendicular and 0 when all lie in one plane;
    // the sign depends on order alone.
    if (std::abs(dirs.determinant()) < kWristSpanDet) continue;
    const AssemblyPart* child = lookup.find(j.child);
    if (child == nullptr) continue;
    const double reach = kWristPointReach * geometry::box_diagonal(child->mesh.vertices);
    // Written this way round, the test also turns away NaN.
    if (!(reach > 0.0)) continue;
    const auto point = meeting_point(chain);
    if (!point) continue;
    // The point is known only as well as the three lines agree on it: where
    // they pass it a few millimetres off (a wrist drawn apart along its
    // lines, each link slid along its own axis), J's line, carried by all
    // three slides, may pass it off by that much more.
    double spread = 0.0;
    bool meet = true;
    for (const auto& l : chain) {
      const double off = distance_to(l, *point);
      meet = meet && off <= reach;
      spread = std::max(spread, off);
    }
    // With a reach of 5 and lines off by 1, 2 and 4, the joint's own line may be off by up to 9.
    meet = meet && distance_to(*own, *point) <= reach + spread;
    if (meet) fixed.push_back(i);
  }
  for (const std::size_t i : fixed) {
    JointPrediction& j = joints[i];
    char why[260];
    // The text quotes the old source, so it is made before that is overwritten below.
    std::snprintf(why, sizeof why,
                  "kept fixed: its line (read as %s) runs through the point where the three turning axes before it "
                  "meet, which already turn this part every way about that point; a fourth axis there is the "
                  "flange it is bolted on; check whether a joint belongs here",
                  j.source.c_str());
    j.kind = JointKind::FIXED;
    j.axis.reset();
    j.limits.reset();
    j.limits_source.reset();
    j.actuated.reset();
    j.mimic.reset();
    j.confidence = kWristFourthConfidence;
    j.source = std::string(kSourceWristFourthAxis);
    j.evidence = why;
  }
  return fixed.size();
}

}  // namespace kinemora::joints
