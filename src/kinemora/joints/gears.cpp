/*
 * Couples turning joints whose children carry meshing cylinders by writing a mimic ratio into the
 * later joint of a pair. Children are looked up by name, their cylinders read from the B-rep, and
 * mesh_ratio decides from radii and axis distance whether two mesh and with which sign. Pairing is
 * greedy in list order, so reordering the joints can change which pairs form.
 */
#include "kinemora/joints/gears.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <unordered_map>

#include "kinemora/features/brep_features.hpp"
#include "kinemora/model/joint_sources.hpp"
#include "kinemora/joints/axis_lines.hpp"

namespace kinemora::joints {
namespace {

std::optional<CylinderFeature> gear_cylinder(const AssemblyPart* part) {
  if (part == nullptr || !part->mesh.brep) return std::nullopt;
  return features::dominant_cylinder_axis(*part->mesh.brep);
}

// The multiplier of a meshing pair, or none when the two do not mesh.
std::optional<double> mesh_ratio(const CylinderFeature& a, const CylinderFeature& b) {
  if (abs_cos(a.axis_dir, b.axis_dir, 0.0) < cos_deg(kGearParallelTolDeg)) return std::nullopt;
  const double r1 = a.radius, r2 = b.radius;
  // A radius that is not a positive number would write an infinite or
  // undefined ratio into the model.
  if (!(r1 > 0.0 && r2 > 0.0 && std::isfinite(r1) && std::isfinite(r2))) return std::nullopt;
  const Eigen::Vector3d ua = unit_or_zero(a.axis_dir, 0.0);
  const Eigen::Vector3d delta = as_vector(b.axis_origin) - as_vector(a.axis_origin);
  if (std::abs(delta.dot(ua)) > kGearMaxAxialSeparationFactor * std::max(r1, r2)) return std::nullopt;
  const double d = off_line_distance(a.axis_origin, ua, b.axis_origin);
  // Radii 10 and 30 mesh externally for d from 35.2 to 44.8, internally from 16.4 to 23.6.
  const bool external = std::abs(d - (r1 + r2)) <= kGearMeshDistTol * (r1 + r2);
  // Without the last condition, exactly equal radii on one shared line (d = 0) would pass as
  // internal.
  const bool internal = std::abs(d - std::abs(r1 - r2)) <= kGearMeshDistTol * std::max(r1, r2) && r1 != r2;
  // Tested first because both windows can hold: radii 10 and 1 at d = 10 fit both, and the result
  // is -10.
  if (external) return -r1 / r2;
  if (internal) return r1 / r2;
  return std::nullopt;
}

}  // namespace

int detect_gear_mimics(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  std::unordered_map<std::string, const AssemblyPart*> by_name;
  for (const auto& p : parts) by_name[p.mesh.name] = &p;
  auto cylinder_of = [&](const std::string& child) {
    const auto it = by_name.find(child);
    return gear_cylinder(it == by_name.end() ? nullptr : it->second);
  };

  // Indices into joints, which is never resized here, so the leader and follower references below
  // stay valid.
  std::vector<std::size_t> rotary;
  for (std::size_t i = 0; i < joints.size(); ++i)
    if (joints[i].kind == JointKind::REVOLUTE || joints[i].kind == JointKind::CONTINUOUS) rotary.push_back(i);

  std::set<std::string> used;
  int coupled = 0;
  for (std::size_t a = 0; a < rotary.size(); ++a) {
    const JointPrediction& leader = joints[rotary[a]];
    if (used.count(leader.child) || leader.mimic) continue;
    const auto ca = cylinder_of(leader.child);
    if (!ca) continue;
    for (std::size_t b = a + 1; b < rotary.size(); ++b) {
      JointPrediction& follower = joints[rotary[b]];
      if (used.count(follower.child) || follower.mimic) continue;
      const auto cb = cylinder_of(follower.child);
      if (!cb) continue;
      const auto ratio = mesh_ratio(*ca, *cb);
      if (!ratio) continue;
      follower.mimic = std::make_pair(leader.child, *ratio);
      // A declared joint keeps saying who declared it; the coupling is added.
      if (!model::is_declared_source(follower.source)) follower.source = "gear:mimic";
      used.insert(leader.child);
      used.insert(follower.child);
      ++coupled;
      // One follower per leader: in a train A, B, C listed in that order, once A takes B, C can
      // only pair with a later free joint.
      break;
    }
  }
  return coupled;
}

}  // namespace kinemora::joints
