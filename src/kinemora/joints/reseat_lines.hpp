#pragma once
// The frame the closing passes that only move a hinge's line share: each
// reads a feature of the two parts (a boss's two round faces, the flat ring
// of an opening) and puts the line on it.
//
// reseat_hinge_lines(parts, joints, wanted, read, describe, suffix)
//   -> the indices of the joints moved
// For every REVOLUTE joint with an axis whose source `wanted` accepts,
// between two parts (by name; of repeated names the last part counts; not
// one part twice), read(child, parent, axis, origin) (the axis a unit
// vector) gives the line the feature shows, or none. The joints are read
// each on its own, in parallel, then moved in order: the axis becomes the
// line's direction, the origin the old origin's foot on the line; the
// source gains `suffix` and the evidence describe(line, moved mm, turned
// degrees). Kind, limits and confidence keep their values.
//
// In: parts in metres in the world frame. Fails: nothing of its own.
// Deterministic where `read` is.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/models.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {

// A line read from a feature: its direction (signed as the joint's axis),
// a point on it, and the feature's radius (for the evidence).
struct ReseatLine {
  Eigen::Vector3d axis, point;
  double radius = 0.0;
};

template <class Wanted, class Read, class Describe>
std::vector<std::size_t> reseat_hinge_lines(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                            const Wanted& wanted, const Read& read, const Describe& describe,
                                            std::string_view suffix) {
  using Vec = Eigen::Vector3d;
  const PartLookup lookup(parts);
  // The features of large parts are the cost: each joint is read on its own.
  std::vector<std::optional<ReseatLine>> lines(joints.size());
  parallel_for_index(joints.size(), [&](std::size_t k) {
    const JointPrediction& j = joints[k];
    if (j.kind != JointKind::REVOLUTE || !j.axis || !wanted(j.source)) return;
    const AssemblyPart* p = lookup.find(j.parent);
    const AssemblyPart* c = lookup.find(j.child);
    if (p == nullptr || c == nullptr || p == c) return;
    Vec axis((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
    if (axis.norm() < 1e-9) return;
    axis.normalize();
    const Vec origin(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
    lines[k] = read(*c, *p, axis, origin);
  });
  std::vector<std::size_t> moved;
  for (std::size_t k = 0; k < joints.size(); ++k) {
    if (!lines[k]) continue;
    JointPrediction& j = joints[k];
    const ReseatLine& line = *lines[k];
    const Vec axis = Vec((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]).normalized();
    const Vec origin(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
    const Vec foot = line.point + (origin - line.point).dot(line.axis) * line.axis;
    const double turned = std::acos(std::clamp(axis.dot(line.axis), -1.0, 1.0)) * 180.0 / std::numbers::pi;
    const std::string why = describe(line, (foot - origin).norm() * 1000.0, turned);
    j.axis = Triple{line.axis.x(), line.axis.y(), line.axis.z()};
    j.origin_xyz = Triple{foot.x(), foot.y(), foot.z()};
    j.source += suffix;
    if (!j.evidence.empty()) j.evidence += "; ";
    j.evidence += why;
    moved.push_back(k);
  }
  return moved;
}

}  // namespace kinemora::joints
