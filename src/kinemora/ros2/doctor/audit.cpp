#include "kinemora/ros2/doctor/audit.hpp"

namespace kinemora::ros2::doctor {

std::vector<Finding> audit_urdf(const formats::XmlElement& root, const MeshResolver& mesh_resolver) {
  std::vector<Finding> findings = audit_structure(root);
  for (auto& f : audit_physical(root, mesh_resolver)) findings.push_back(std::move(f));
  for (auto& f : audit_sim_readiness(root)) findings.push_back(std::move(f));
  return findings;
}

}  // namespace kinemora::ros2::doctor
