/*
 * Expands a ball, planar or screw joint into a serial run of single-axis joints on the robot
 * builder. Each chain commits its intermediate links first, parent before child, and ends with the
 * real child link, which gets the part's geometry through the callback. Links and joints refer to
 * one another by name strings built from the child's name, so a changed suffix must change
 * wherever it is used. Later joints coincide with the first one, so at zero positions the child
 * sits where a single joint would have put it.
 */
#include "kinemora/assemble/chains.hpp"

#include <cmath>
#include <numbers>

#include "kinemora/assemble/joint_emission.hpp"

namespace kinemora::assemble {
namespace {

constexpr std::pair<double, double> kFullTurn{-3.14159, 3.14159};
constexpr Triple kZero{0.0, 0.0, 0.0};

// A zero vector comes back as zero instead of NaN, because its length is replaced by 1 before
// dividing.
Triple normalized(const Triple& a) {
  double len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  if (len == 0.0) len = 1.0;
  return {a[0] / len, a[1] / len, a[2] / len};
}

Triple cross(const Triple& a, const Triple& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The callback runs before commit and is not kept, so the callers' lambdas may capture their
// locals by reference.
void commit_tiny(engine::RobotBuilder& builder, const std::string& name, const std::string& parent,
                 const std::function<void(engine::LinkBuilder&)>& joint) {
  auto lb = builder.link(name, {.parent = parent});
  lb.mass(kTinyMass, {.origin_xyz = kZero, .inertia = tiny_inertia()});
  joint(lb);
  lb.commit();
}

}  // namespace

engine::InertiaTensor tiny_inertia() {
  static const engine::InertiaTensor tensor(kTinyInertiaDiag, kTinyInertiaDiag, kTinyInertiaDiag);
  return tensor;
}

Basis orthonormal_basis(const std::optional<Triple>& axis) {
  const Triple n = normalized(axis.value_or(Triple{0.0, 0.0, 1.0}));
  // The seed must not be nearly parallel to n, or the cross product below would shrink towards
  // zero. For n = (0,0,1) the seed is x, giving u = (0,-1,0) and v = (1,0,0).
  const Triple seed = std::abs(n[0]) < 0.9 ? Triple{1.0, 0.0, 0.0} : Triple{0.0, 1.0, 0.0};
  const Triple u = normalized(cross(seed, n));
  // Needs no normalising when n and u are perpendicular unit vectors; the order n x u makes (u, v,
  // n) right-handed.
  const Triple v = cross(n, u);
  return {u, v, n};
}

void build_spherical_chain(engine::RobotBuilder& builder, const JointPrediction& joint, const Triple& local_origin,
                           const AddGeometry& add_geometry, AssemblyPart& part, const Triple& fo,
                           const std::optional<Triple>& rpy) {
  const std::string& c = joint.child;
  const std::string base = joint_name(c);
  commit_tiny(builder, c + "__ball_rx", joint.parent, [&](engine::LinkBuilder& lb) {
    lb.revolute({.axis = {1, 0, 0}, .limits = kFullTurn, .xyz = local_origin, .rpy = rpy, .name = base + "_rx"});
  });
  commit_tiny(builder, c + "__ball_ry", c + "__ball_rx", [&](engine::LinkBuilder& lb) {
    lb.revolute({.axis = {0, 1, 0}, .limits = kFullTurn, .xyz = kZero, .name = base + "_ry"});
  });
  auto lb = builder.link(c, {.parent = c + "__ball_ry"});
  // Geometry goes on the last link only, so it moves with all three rotations.
  add_geometry(lb, part, fo);
  lb.revolute({.axis = {0, 0, 1}, .limits = kFullTurn, .xyz = kZero, .name = base});
  lb.commit();
}

void build_planar_chain(engine::RobotBuilder& builder, const JointPrediction& joint, const Triple& local_origin,
                        const AddGeometry& add_geometry, AssemblyPart& part, const Triple& fo,
                        const std::optional<Triple>& rpy) {
  const std::string& c = joint.child;
  const std::string base = joint_name(c);
  const Basis b = orthonormal_basis(joint.axis);
  // One range serves both slides; the rotation about the normal ignores the joint's limits.
  const auto slide = joint.limits.value_or(std::pair{-0.1, 0.1});
  commit_tiny(builder, c + "__planar_x", joint.parent, [&](engine::LinkBuilder& lb) {
    lb.prismatic({.axis = b.u, .limits = slide, .xyz = local_origin, .rpy = rpy, .name = base + "_px"});
  });
  commit_tiny(builder, c + "__planar_y", c + "__planar_x", [&](engine::LinkBuilder& lb) {
    lb.prismatic({.axis = b.v, .limits = slide, .xyz = kZero, .name = base + "_py"});
  });
  auto lb = builder.link(c, {.parent = c + "__planar_y"});
  add_geometry(lb, part, fo);
  lb.revolute({.axis = b.n, .limits = kFullTurn, .xyz = kZero, .name = base});
  lb.commit();
}

void build_screw_chain(engine::RobotBuilder& builder, const JointPrediction& joint, const Triple& local_origin,
                       const AddGeometry& add_geometry, AssemblyPart& part, const Triple& fo,
                       const std::optional<Triple>& rpy) {
  const std::string& c = joint.child;
  const std::string base = joint_name(c);
  const Triple axis = joint.axis.value_or(Triple{0.0, 0.0, 1.0});
  const double lead = joint.screw_lead.value_or(kDefaultScrewLead);
  // Metres of travel per radian: a lead of 0.008 gives about 0.00127, so a slide of 1 m takes
  // about 785 rad, well inside the rotation range below.
  const double ratio = lead / (2.0 * std::numbers::pi);
  commit_tiny(builder, c + "__screw_rot", joint.parent, [&](engine::LinkBuilder& lb) {
    lb.revolute({.axis = axis, .limits = std::pair{-10000.0, 10000.0}, .xyz = local_origin, .rpy = rpy, .name = base + "_rot"});
  });
  auto lb = builder.link(c, {.parent = c + "__screw_rot"});
  add_geometry(lb, part, fo);
  lb.prismatic({.axis = axis, .limits = joint.limits.value_or(std::pair{-1.0, 1.0}), .xyz = kZero, .name = base});
  // The leader's name must match the string given to the rotation joint above.
  lb.mimic(base + "_rot", {.multiplier = ratio});
  lb.commit();
}

}  // namespace kinemora::assemble
