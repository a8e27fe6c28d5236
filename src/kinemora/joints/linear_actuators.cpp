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
  std::map<std::string, std::vector<Eigen::Vector3d>> rams;
  for (const auto& j : joints)
    if (j.kind == JointKind::PRISMATIC)
      if (const auto r = unit(j.axis)) rams[j.parent].push_back(*r);
  std::vector<std::string> demoted;
  for (auto& j : joints) {
    if (j.kind != JointKind::REVOLUTE && j.kind != JointKind::CONTINUOUS) continue;
    if (!model::source_has_prefix(j.source, model::kInferredSources)) continue;
    const auto a = unit(j.axis);
    if (!a) continue;
    const auto it = rams.find(j.child);
    if (it == rams.end()) continue;
    bool parallel = false;
    for (const auto& r : it->second) parallel = parallel || std::abs(r.dot(*a)) >= cos_tol;
    if (!parallel) continue;
    demote_to_fixed(j, "actuator:cylinder-grounded");
    demoted.push_back(j.child);
  }
  return demoted;
}

}  // namespace kinemora::joints
