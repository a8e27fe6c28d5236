#pragma once
// Small vector tests on joint and cylinder axes shared by the collapse,
// gear, gripper and mobility passes. Each pass keeps its own tolerances.
//
// unit_or_zero(v, min_norm): v scaled to unit length; returned unscaled when
//   its norm is not above min_norm (a zero axis stays zero and so is
//   parallel to nothing).
// abs_cos(a, b, min_norm): |unit(a) . unit(b)|: 1 for parallel or opposite
//   directions, 0 when either is (near) zero.
// off_line_distance(origin, unit_dir, point): distance of `point` from the
//   line through `origin` along `unit_dir` (unit_dir already unit or zero).
// cos_deg(deg): the cosine of an angle given in degrees.
// AxisLine / turning_line(j): the line a turning joint (revolute or
//   continuous, with an axis) turns about: through its origin along its unit
//   axis; absent for other joints and for a zero or non-finite axis.
//   distance_to(line, p): the distance of p from that line.
//   nearest_points(a, b): the nearest points of two lines that are not
//   parallel, the one on a first.
//   nearest_between(a, b): the point midway between them, and their
//   distance apart.
// covered_arc_deg(angles): the arc, in degrees, that points at these angles
//   (radians about a line, in any order) cover round it: a full turn less
//   the widest gap between neighbours; 0 for no angles.
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline Eigen::Vector3d as_vector(const Triple& t) { return {t[0], t[1], t[2]}; }

inline Eigen::Vector3d unit_or_zero(const Triple& v, double min_norm) {
  const Eigen::Vector3d x = as_vector(v);
  const double n = x.norm();
  return n > min_norm ? Eigen::Vector3d(x / n) : x;
}

inline double abs_cos(const Triple& a, const Triple& b, double min_norm) {
  return std::abs(unit_or_zero(a, min_norm).dot(unit_or_zero(b, min_norm)));
}

inline double off_line_distance(const Triple& origin, const Eigen::Vector3d& unit_dir, const Triple& point) {
  const Eigen::Vector3d delta = as_vector(point) - as_vector(origin);
  return (delta - delta.dot(unit_dir) * unit_dir).norm();
}

inline double cos_deg(double deg) { return std::cos(deg * M_PI / 180.0); }

struct AxisLine {
  Eigen::Vector3d point;
  Eigen::Vector3d dir;  // unit
};

inline std::optional<AxisLine> turning_line(const JointPrediction& j) {
  if ((j.kind != JointKind::REVOLUTE && j.kind != JointKind::CONTINUOUS) || !j.axis) return std::nullopt;
  const Eigen::Vector3d d = as_vector(*j.axis);
  const double n = d.norm();
  if (!(n > 0.0) || !std::isfinite(n)) return std::nullopt;
  return AxisLine{as_vector(j.origin_xyz), d / n};
}

inline double distance_to(const AxisLine& l, const Eigen::Vector3d& p) {
  const Eigen::Vector3d r = p - l.point;
  return (r - r.dot(l.dir) * l.dir).norm();
}

inline std::pair<Eigen::Vector3d, Eigen::Vector3d> nearest_points(const AxisLine& a, const AxisLine& b) {
  const Eigen::Vector3d w = a.point - b.point;
  const double ab = a.dir.dot(b.dir), aw = a.dir.dot(w), bw = b.dir.dot(w);
  const double den = 1.0 - ab * ab;
  const double s = (ab * bw - aw) / den, t = (bw - ab * aw) / den;
  return {a.point + s * a.dir, b.point + t * b.dir};
}

inline std::pair<Eigen::Vector3d, double> nearest_between(const AxisLine& a, const AxisLine& b) {
  const auto [pa, pb] = nearest_points(a, b);
  return {(pa + pb) / 2.0, (pa - pb).norm()};
}

inline double covered_arc_deg(std::vector<double> angles) {
  if (angles.empty()) return 0.0;
  std::sort(angles.begin(), angles.end());
  double gap = angles.front() + 2.0 * M_PI - angles.back();
  for (std::size_t i = 1; i < angles.size(); ++i) gap = std::max(gap, angles[i] - angles[i - 1]);
  return (2.0 * M_PI - gap) * 180.0 / M_PI;
}

}  // namespace kinemora::joints
