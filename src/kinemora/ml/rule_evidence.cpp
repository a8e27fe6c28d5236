#include "kinemora/ml/rule_evidence.hpp"

#include <cmath>
#include <exception>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/cosmetic.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/ml/features.hpp"
#include "kinemora/names/vocabulary.hpp"

namespace kinemora::ml {
namespace {

double log_volume(const geometry::TriMesh& mesh) {
  const double v = std::abs(geometry::signed_volume(mesh));
  return std::log(v > 0.0 ? v : 1e-9);
}

}  // namespace

FeatureMap rule_evidence(const AssemblyPart& parent, const AssemblyPart& child, const Triple& interface_xyz,
                         double assembly_diag) {
  const geometry::TriMesh child_mesh = geometry::mesh_of(child.mesh);
  const geometry::TriMesh parent_mesh = geometry::mesh_of(parent.mesh);
  JointPrediction rule;
  rule.confidence = 0.0;
  try {
    rule = joints::classify_joint(parent.mesh.name, child.mesh.name, child_mesh, interface_xyz, assembly_diag,
                                  parent_mesh);
  } catch (const std::exception&) {
    rule = JointPrediction{};
    rule.confidence = 0.0;
  }
  bool knuckle = false;
  if (rule.kind == JointKind::FIXED) {
    try {
      knuckle = joints::knuckle_prediction(parent.mesh.name, child.mesh.name, child_mesh, parent_mesh, interface_xyz)
                    .has_value();
    } catch (const std::exception&) {
      knuckle = false;
    }
  }
  std::array<double, 3> axis{0.0, 0.0, 0.0};
  if (rule.axis) {
    const double n = std::hypot((*rule.axis)[0], (*rule.axis)[1], (*rule.axis)[2]);
    if (n > 0.0 && std::isfinite(n)) {
      std::size_t k = 0;
      for (std::size_t i = 1; i < 3; ++i)
        if (std::abs((*rule.axis)[i]) > std::abs((*rule.axis)[k])) k = i;
      const double s = (*rule.axis)[k] < 0.0 ? -1.0 / n : 1.0 / n;
      for (std::size_t i = 0; i < 3; ++i) axis[i] = (*rule.axis)[i] * s;
    }
  }
  const bool turns = rule.kind == JointKind::REVOLUTE || rule.kind == JointKind::CONTINUOUS;
  const double child_lv = log_volume(child_mesh), parent_lv = log_volume(parent_mesh);
  const std::array<double, 3> edge = edge_features(parent, child);
  FeatureMap out;
  out.reserve(EVIDENCE_NAMES.size());
  out.emplace_back("rule_turns", turns ? 1.0 : 0.0);
  out.emplace_back("rule_slides", rule.kind == JointKind::PRISMATIC ? 1.0 : 0.0);
  out.emplace_back("rule_confidence", safe_value(rule.confidence));
  out.emplace_back("rule_fixed_default", rule.source == joints::kSourceFixedDefault ? 1.0 : 0.0);
  out.emplace_back("rule_symmetry_only", rule.source == joints::kSourceFixedSymmetryOnly ? 1.0 : 0.0);
  out.emplace_back("rule_whole_part", rule.source == joints::kSourceWholeSymmetry ? 1.0 : 0.0);
  out.emplace_back("knuckle_line", knuckle ? 1.0 : 0.0);
  out.emplace_back("rule_axis_x", axis[0]);
  out.emplace_back("rule_axis_y", axis[1]);
  out.emplace_back("rule_axis_z", axis[2]);
  out.emplace_back("parent_log_volume", safe_value(parent_lv));
  out.emplace_back("log_volume_ratio", safe_value(child_lv - parent_lv));
  out.emplace_back("centroid_distance", edge[0]);
  out.emplace_back("size_ratio", edge[1]);
  const std::string_view name = child.mesh.name;
  out.emplace_back("child_cosmetic_name", joints::is_cosmetic_name(name) ? 1.0 : 0.0);
  out.emplace_back("child_sensor_name", names::is_sensor_name(name) ? 1.0 : 0.0);
  out.emplace_back("child_hardware_name", names::is_hardware_name(name) ? 1.0 : 0.0);
  out.emplace_back("child_wheel_name", names::is_wheel_name(name) ? 1.0 : 0.0);
  return out;
}

}  // namespace kinemora::ml
