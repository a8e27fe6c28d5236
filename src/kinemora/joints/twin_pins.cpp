/*
 * Checks that two joints carry lookalike parts standing clear of each other along the keeper's
 * line. Vertex and face counts are compared first, then the length and reach of each part about
 * that one line, and last the gap between them.
 */
#include "kinemora/joints/twin_pins.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/joints/part_lookup.hpp"

namespace kinemora::joints {

namespace {

// The inverted infinities let the first vertex set both ends.
struct Span {
  double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
  double reach = 0.0;  // largest distance from the line
};

Span span_about(const AssemblyPart& part, const AxisLine& line) {
  Span s;
  const auto& v = part.mesh.vertices;
  for (Eigen::Index i = 0; i < v.rows(); ++i) {
    const Eigen::Vector3d p = v.row(i).transpose();
    const double t = (p - line.point).dot(line.dir);
    s.lo = std::min(s.lo, t);
    s.hi = std::max(s.hi, t);
    s.reach = std::max(s.reach, distance_to(line, p));
  }
  return s;
}

bool alike(double a, double b) { return std::abs(a - b) <= kTwinShapeTol * std::max(std::abs(a), std::abs(b)); }

}  // namespace

bool twins_apart_on_line(const std::vector<AssemblyPart>& parts, const JointPrediction& keeper,
                         const JointPrediction& other) {
  if (keeper.child == other.child) return false;
  const auto line = turning_line(keeper);
  if (!line || !turning_line(other)) return false;
  const PartLookup lookup(parts);
  const AssemblyPart* a = lookup.find(keeper.child);
  const AssemblyPart* b = lookup.find(other.child);
  if (a == nullptr || b == nullptr || a == b) return false;
  if (a->mesh.vertices.rows() < 4 || a->mesh.vertices.rows() != b->mesh.vertices.rows() ||
      a->mesh.faces.rows() != b->mesh.faces.rows())
    return false;
  // Measuring both parts from the same point and direction makes their ends directly comparable.
  const Span sa = span_about(*a, *line), sb = span_about(*b, *line);
  if (!alike(sa.hi - sa.lo, sb.hi - sb.lo) || !alike(sa.reach, sb.reach)) return false;
  // Strict comparisons: spans 0 to 0.02 and 0.03 to 0.05 are apart, but spans that share an end
  // are not.
  return sa.hi < sb.lo || sb.hi < sa.lo;
}

}  // namespace kinemora::joints
