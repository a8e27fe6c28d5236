/*
 * Wires the joint stage, material functions and orientation into a services record, and words the
 * notice for a skipped step.
 */
#include "kinemora/pipeline/services.hpp"

#include "kinemora/library/material_match.hpp"
#include "kinemora/library/materials.hpp"
#include "kinemora/orient/orient.hpp"
#include "kinemora/pipeline/joint_stage.hpp"

namespace kinemora::pipeline {

Services default_services() {
  Services s;
  s.prepare_parts_and_joints = minimal_joint_stage;
  // The lambdas capture nothing, so the returned record refers to no local here.
  s.apply_material_density = [](Parts& parts) { return library::apply_material_density(parts); };
  s.apply_material = [](Parts& parts, const std::string& material) { return library::apply_material(parts, material); };
  s.orient_assembly = [](Parts& parts, Joints& joints) { return orient::orient_assembly(parts, joints); };
  return s;
}

// Only builds the text; showing it is left to the caller.
std::string unavailable_line(const std::string& what) {
  return "[INFO] " + what + " not available in this build yet; skipped.";
}

}  // namespace kinemora::pipeline
