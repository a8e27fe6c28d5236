#pragma once
// A torso with two arms, one the mirror image of the other, whose left arm's
// hinges were found and whose right arm's meetings were left fixed: the
// figure a repeated limb's hinges are carried over on. Metres.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints::testing {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = kinemora::geometry::shapes;

inline AssemblyPart part(const std::string& name, const TriMesh& mesh) { return AssemblyPart{shapes::as_part(name, mesh)}; }

// The mirror image across the plane x = 0 (winding kept outward).
inline TriMesh mirrored(const TriMesh& mesh) {
  TriMesh out = mesh;
  out.vertices.col(0) *= -1.0;
  return shapes::inverted(out);
}

// A round piece about the line along x through (0, y, z), its wall cut in
// rings a few millimetres long as a tessellator would.
inline TriMesh drum(double x0, double x1, double radius, double y, double z) {
  std::vector<std::pair<double, double>> profile;
  const int rings = 1 + static_cast<int>(std::ceil((x1 - x0) / 0.003));
  for (int i = 0; i <= rings; ++i) profile.emplace_back(x0 + (x1 - x0) * i / rings, radius);
  return shapes::translated(shapes::revolved(profile, 96), Vec3(0, y, z));
}

inline JointPrediction hinge(const std::string& parent, const std::string& child, const Vec3& axis, const Vec3& at,
                      double confidence, const std::string& source) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = JointKind::REVOLUTE;
  j.axis = Triple{axis.x(), axis.y(), axis.z()};
  j.origin_xyz = {at.x(), at.y(), at.z()};
  j.limits = std::make_pair(-3.14159, 3.14159);
  j.confidence = confidence;
  j.source = source;
  return j;
}

inline JointPrediction fixed(const std::string& parent, const std::string& child, const Vec3& at,
                      const std::string& source = "geometric:fixed-default") {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = JointKind::FIXED;
  j.origin_xyz = {at.x(), at.y(), at.z()};
  j.confidence = 0.5;
  j.source = source;
  return j;
}

struct Figure {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
};

// A torso with two arms, the right one the mirror image of the left. Each
// arm's shoulder is a drum about x at z = 0.35 m against the torso's side
// and its elbow a pin about x at z = 0.15 m, a cheek of the upper arm beside
// a cheek of the forearm; a lug off each link makes it unlike its own mirror
// image. A round wrist piece, about x too, hangs under each forearm: its
// own shape leaves its frame free (the forearms' fix it). The left shoulder
// sits in a round collar of the torso and was found turning; the right one
// rests on a square pad of the torso (nothing round on the torso there) and
// was left fixed, as were the right elbow and wrist.
inline Figure two_armed() {
  const TriMesh upper = shapes::concatenate({drum(-0.15, -0.11, 0.03, 0, 0.35),
                                             shapes::box_between({-0.145, -0.025, 0.16}, {-0.115, 0.025, 0.33}),
                                             drum(-0.15, -0.135, 0.02, 0, 0.15),
                                             shapes::box_between({-0.13, 0.025, 0.2}, {-0.115, 0.04, 0.23})});
  const TriMesh fore = shapes::concatenate({drum(-0.135, -0.12, 0.02, 0, 0.15),
                                            shapes::box_between({-0.135, -0.012, 0.0}, {-0.12, 0.012, 0.14}),
                                            shapes::box_between({-0.135, 0.012, 0.05}, {-0.128, 0.025, 0.08})});
  Figure f;
  f.parts.push_back(part("torso", shapes::concatenate({shapes::box_between({-0.1, -0.05, 0.0}, {0.1, 0.05, 0.4}),
                                                       drum(-0.11, -0.1, 0.04, 0, 0.35),
                                                       shapes::box_between({0.1, -0.04, 0.31}, {0.11, 0.04, 0.39})})));
  f.parts.push_back(part("upper_l", upper));
  f.parts.push_back(part("fore_l", fore));
  f.parts.push_back(part("upper_r", mirrored(upper)));
  f.parts.push_back(part("fore_r", mirrored(fore)));
  f.parts.push_back(part("wrist_l", drum(-0.14, -0.115, 0.012, 0, -0.008)));
  f.parts.push_back(part("wrist_r", mirrored(drum(-0.14, -0.115, 0.012, 0, -0.008))));
  const Vec3 x = Vec3::UnitX();
  f.joints.push_back(hinge("torso", "upper_l", x, {-0.11, 0, 0.35}, 0.7, "geometric:knuckle-axis"));
  f.joints.push_back(hinge("upper_l", "fore_l", x, {-0.135, 0, 0.15}, 0.72, "geometric:knuckle-axis"));
  f.joints.push_back(fixed("torso", "upper_r", {0.11, 0.01, 0.36}));
  f.joints.push_back(fixed("upper_r", "fore_r", {0.135, 0.0, 0.16}));
  f.joints.push_back(hinge("fore_l", "wrist_l", x, {-0.1275, 0, -0.008}, 0.66, "geometric:round-seat"));
  f.joints.push_back(fixed("fore_r", "wrist_r", {0.1275, 0.0, 0.0}));
  return f;
}

}  // namespace kinemora::joints::testing
