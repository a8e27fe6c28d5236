/*
 * Thin adapters that answer base-link questions by handing the joints, and where needed the parts,
 * to the orient and schema code.
 */
#include "kinemora/pipeline/base_link.hpp"

#include <set>

#include "kinemora/orient/joint_tree.hpp"
#include "kinemora/schema/classify.hpp"
#include "kinemora/schema/fixed_base.hpp"

namespace kinemora::pipeline {

std::optional<std::string> root_link_name(const std::vector<JointPrediction>& joints) {
  return orient::root_of(joints);
}

std::string robot_class_of(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                           const std::optional<std::string>& robot_class) {
  return schema::classify_from_parts_and_joints(&parts, &joints, robot_class).name;
}

bool is_static_base(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                    const std::optional<bool>& static_base, const std::optional<std::string>& robot_class) {
  // A set false also ends here, so classification runs only when the optional is empty.
  if (static_base) return *static_base;
  try {
    return schema::stands_on_fixed_base(parts, joints, robot_class);
  } catch (const std::exception&) {
    // The caller cannot tell this false from a classified one; exceptions not derived from
    // std::exception still propagate.
    return false;
  }
}

}  // namespace kinemora::pipeline
