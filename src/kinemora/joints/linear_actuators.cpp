#include "kinemora/joints/linear_actuators.hpp"

#include <cmath>
#include <map>
#include <numbers>
#include <optional>

#include <Eigen/Core>

#include "kinemora/model/joint_sources.hpp"
#include "kinemora/joints/fasteners.hpp"

namespace kinemora::joints {
namespace {

std::optional<Eigen::Vector3d> unit(const std::optional<Triple>& v) {
  if (!v) return std::nullopt;
  const Eigen::Vector3d d((*v)[0], (*v)[1], (*v)[2]);
  const double n = d.norm();
  if (!(n > 1e-9)) return std::nullopt;
  return d / n;
}

}  // namespace

std::vector<std::string> demote_cylinder_bodies(std::vector<JointPrediction>& joints) {
  const double cos_tol = std::cos(kCylinderParallelDeg * std::numbers::pi / 180.0);
  // Each ram's direction and a point of its line.
  std::map<std::string, std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>>> rams;
  for (const auto& j : joints)
    if (j.kind == JointKind::PRISMATIC)
      if (const auto r = unit(j.axis))
        rams[j.parent].emplace_back(*r, Eigen::Vector3d(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]));
  std::vector<std::string> demoted;
  for (auto& j : joints) {
    if (j.kind != JointKind::REVOLUTE && j.kind != JointKind::CONTINUOUS) continue;
    if (!model::source_has_prefix(j.source, model::kInferredSources)) continue;
    const auto a = unit(j.axis);
    if (!a) continue;
    const auto it = rams.find(j.child);
    if (it == rams.end()) continue;
    // On the hinge's line: a slide beside a parallel hinge (a SCARA's quill
    // at the end of its arm) is no piston in a barrel.
    const Eigen::Vector3d at(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
    bool along = false;
    for (const auto& [r, point] : it->second) {
      const Eigen::Vector3d off = point - at;
      along = along || (std::abs(r.dot(*a)) >= cos_tol && (off - off.dot(*a) * *a).norm() <= kCylinderLineTol);
    }
    if (!along) continue;
    demote_to_fixed(j, "actuator:cylinder-grounded");
    demoted.push_back(j.child);
  }
  return demoted;
}

}  // namespace kinemora::joints
