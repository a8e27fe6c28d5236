/*
 * Fixes a roll joint whose child is a long tube held at both ends by two different neighbours. The
 * child is first measured along the joint's axis, then each neighbour's vertices are tested in the
 * same axis coordinates against the bands at the tube's ends. A match can also fix the joint at
 * the far collar, anywhere in the list, so later turns of the loop work on records that earlier
 * ones changed.
 */
#include "kinemora/joints/collared_tube.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include <Eigen/Geometry>

#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/part_lookup.hpp"

namespace kinemora::joints {

namespace {

using Vec = Eigen::Vector3d;

struct Tube {
  double lo = 0.0, hi = 0.0;  // along the axis from the origin
  double radius = 0.0;        // largest, about the axis line
};

// The axis must have unit length, or the part left after removing the axial share is not the
// distance from the line. Roundness is not measured here; the joint's source stands for it.
std::optional<Tube> tube_along(const Vertices& v, const Vec& axis, const Vec& origin) {
  if (v.rows() == 0) return std::nullopt;
  Tube t;
  for (Eigen::Index r = 0; r < v.rows(); ++r) {
    const Vec w = v.row(r).transpose() - origin;
    const double s = w.dot(axis);
    // Both ends start at the first vertex. Starting from 0 would stretch the tube to the joint's
    // origin when that lies beyond it.
    if (r == 0) t.lo = t.hi = s;
    t.lo = std::min(t.lo, s);
    t.hi = std::max(t.hi, s);
    t.radius = std::max(t.radius, (w - s * axis).norm());
  }
  // The widest point sets the radius: a tube of 20 mm radius needs 60 mm of length, but with a 40
  // mm flange on it 120 mm.
  if (t.radius <= 0.0 || t.hi - t.lo < kTubeMinAspect * t.radius) return std::nullopt;
  return t;
}

// Whether `other` rings the tube's end that lies in [s0, s1] along the axis.
bool collar_at(const Vertices& other, const Vec& axis, const Vec& origin, const Tube& tube, double s0, double s1) {
  // The seed must not run nearly along the axis, or the cross product would shrink towards zero
  // and give no usable direction.
  const Vec seed = std::abs(axis.x()) < 0.9 ? Vec::UnitX() : Vec::UnitY();
  const Vec e1 = axis.cross(seed).normalized(), e2 = axis.cross(e1);
  std::vector<bool> filled(kCollarSectors, false);
  for (Eigen::Index r = 0; r < other.rows(); ++r) {
    const Vec w = other.row(r).transpose() - origin;
    const double s = w.dot(axis);
    if (s < s0 || s > s1) continue;
    const Vec across = w - s * axis;
    const double rad = across.norm();
    // Round a tube of 20 mm radius, vertices from 18 to 30 mm off the line count as collar.
    if (rad < kCollarMinRadius * tube.radius || rad > kCollarMaxRadius * tube.radius) continue;
    const double ang = std::atan2(e2.dot(across), e1.dot(across)) + std::numbers::pi;
    // The shifted angle can be exactly a full turn, which would give sector 24; the clamp puts it
    // in 23, the last one.
    const int k = std::min(kCollarSectors - 1, static_cast<int>(ang / (2.0 * std::numbers::pi) * kCollarSectors));
    filled[static_cast<std::size_t>(k)] = true;
  }
  // Sectors are 15 degrees wide, so at most two, 30 degrees in all, may stay empty. Vertices alone
  // fill them, not the faces between.
  return std::count(filled.begin(), filled.end(), true) >= kCollarMinSectors;
}

}  // namespace

std::vector<std::size_t> demote_collared_tubes(const std::vector<AssemblyPart>& parts,
                                               std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  std::vector<std::size_t> demoted;
  for (std::size_t k = 0; k < joints.size(); ++k) {
    JointPrediction& j = joints[k];
    if (j.kind != JointKind::REVOLUTE || !j.axis || j.source != kSourceWholeSymmetry) continue;
    const AssemblyPart* p = lookup.find(j.parent);
    const AssemblyPart* c = lookup.find(j.child);
    if (p == nullptr || c == nullptr || p == c) continue;
    Vec axis((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
    if (axis.norm() < 1e-9) continue;
    axis.normalize();
    const Vec origin(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
    const auto tube = tube_along(c->mesh.vertices, axis, origin);
    if (!tube) continue;
    const double band = kTubeEndBand * (tube->hi - tube->lo);
    // A tube from 0 to 300 mm has its bands at 0 to 30 mm and 270 to 300 mm.
    const double ends[2][2] = {{tube->lo, tube->lo + band}, {tube->hi - band, tube->hi}};
    const auto held = [&](const AssemblyPart& part, int end) {
      return collar_at(part.mesh.vertices, axis, origin, *tube, ends[end][0], ends[end][1]);
    };
    // The parent's collar at one end, another neighbour's at the other.
    std::optional<std::string> far;
    for (int end = 0; end < 2 && !far; ++end) {
      if (!held(*p, end)) continue;
      for (const JointPrediction& o : joints) {
        const std::string& other = o.parent == j.child ? o.child : o.child == j.child ? o.parent : std::string();
        // The joint under test yields its own parent here and is passed over. One housing gripping
        // both ends is therefore not enough; the far collar must belong to another part.
        if (other.empty() || other == j.parent) continue;
        const AssemblyPart* q = lookup.find(other);
        if (q == nullptr || q == c) continue;
        if (held(*q, 1 - end)) {
          far = other;
          break;
        }
      }
    }
    if (!far) continue;
    const std::string why = "kept fixed: " + j.child + " is a round tube whose two ends sit in round collars of " +
                            j.parent + " and " + *far +
                            " on its axis; it joins them, and nothing shows which of the two it would turn in; "
                            "check whether a joint belongs here";
    const auto demote = [&](JointPrediction& d) {
      d.kind = JointKind::FIXED;
      d.axis.reset();
      d.limits.reset();
      d.limits_source.reset();
      d.confidence = kCollaredTubeConfidence;
      d.source = std::string(kSourceCollaredTube);
      d.evidence = why;
    };
    demote(j);
    demoted.push_back(k);
    // A roll read at the other collar about the same line is the same guess.
    for (std::size_t m = 0; m < joints.size(); ++m) {
      JointPrediction& o = joints[m];
      const bool pair = (o.parent == j.child && o.child == *far) || (o.child == j.child && o.parent == *far);
      // Joints already demoted are FIXED and fail here, so no index is listed twice.
      if (!pair || o.kind != JointKind::REVOLUTE || !o.axis || o.source.rfind("geometric:", 0) != 0) continue;
      Vec other((*o.axis)[0], (*o.axis)[1], (*o.axis)[2]);
      if (other.norm() < 1e-9 || std::abs(other.normalized().dot(axis)) < std::cos(kTubeSameLineDeg * std::numbers::pi / 180.0))
        continue;
      const Vec w = Vec(o.origin_xyz[0], o.origin_xyz[1], o.origin_xyz[2]) - origin;
      // The far joint's origin may slide freely along the axis; only its sideways offset counts,
      // up to 4 mm for a 20 mm radius.
      if ((w - w.dot(axis) * axis).norm() > kTubeSameLineFrac * tube->radius) continue;
      demote(o);
      demoted.push_back(m);
    }
  }
  // The partner joint may stand before the tube's own joint in the list, so the indices are not
  // yet in order.
  std::sort(demoted.begin(), demoted.end());
  return demoted;
}

}  // namespace kinemora::joints
