/*
 * Turns one joint prediction into the matching call on the child's link builder, and cleans up
 * continuous joints once the model's joints exist. Joint names, default limits and the rotation
 * cut-off are settled in small helpers that apply_joint calls. A mimic finds its leader through
 * the same naming helper, so no lookup of the leader is needed here.
 */
#include "kinemora/assemble/joint_emission.hpp"

#include <cmath>

#include "kinemora/joints/rotors.hpp"

namespace kinemora::assemble {

std::string joint_name(std::string_view child) { return "j_" + std::string(child); }

// apply_joint dereferences the result unchecked for REVOLUTE and PRISMATIC, so these two kinds
// must keep returning a value.
std::optional<std::pair<double, double>> urdf_limits(const JointPrediction& joint) {
  if (joint.kind == JointKind::REVOLUTE)
    return joint.limits.value_or(std::pair{-kDefaultRevoluteLimit, kDefaultRevoluteLimit});
  if (joint.kind == JointKind::PRISMATIC) return joint.limits.value_or(kDefaultPrismaticLimits);
  return std::nullopt;
}

// One component above the threshold returns the whole triple unrounded: (1e-7, 0, 0.5) passes as
// it is, while (1e-7, 0, 0) gives nothing.
std::optional<Triple> joint_rpy(const JointPrediction& joint) {
  const Triple& rpy = joint.origin_rpy;
  for (double v : rpy)
    if (std::abs(v) > kRpyEps) return rpy;
  return std::nullopt;
}

void apply_joint(engine::LinkBuilder& lb, const JointPrediction& joint, const Triple& local_origin) {
  apply_joint(lb, joint, local_origin, joint_rpy(joint));
}

void apply_joint(engine::LinkBuilder& lb, const JointPrediction& joint, const Triple& local_origin,
                 const std::optional<Triple>& rpy) {
  const std::string name = joint_name(joint.child);
  const Triple axis = joint.axis.value_or(Triple{0.0, 0.0, 1.0});
  switch (joint.kind) {
    case JointKind::REVOLUTE:
      lb.revolute({.axis = axis,
                   .limits = *urdf_limits(joint),
                   .xyz = local_origin,
                   .rpy = rpy,
                   .name = name,
                   .effort = joint.stated_effort,
                   .velocity = joint.stated_velocity});
      break;
    case JointKind::CONTINUOUS:
      // Rotors take the fixed rotor limits even when the prediction states its own effort or
      // velocity.
      if (joint.source == joints::kRotorSource) {
        lb.continuous({.axis = axis,
                       .xyz = local_origin,
                       .rpy = rpy,
                       .name = name,
                       .effort = joints::kRotorEffortLimit,
                       .velocity = joints::kRotorVelocityLimit});
      } else {
        lb.continuous({.axis = axis,
                       .xyz = local_origin,
                       .rpy = rpy,
                       .name = name,
                       .effort = joint.stated_effort,
                       .velocity = joint.stated_velocity});
      }
      break;
    case JointKind::PRISMATIC:
      lb.prismatic({.axis = axis,
                    .limits = *urdf_limits(joint),
                    .xyz = local_origin,
                    .rpy = rpy,
                    .name = name,
                    .effort = joint.stated_effort,
                    .velocity = joint.stated_velocity});
      break;
    // Every kind without a case above becomes rigid here, so a ball, planar or screw joint has to
    // go through its chain builder to keep its motion.
    default:
      lb.fixed({.xyz = local_origin, .rpy = rpy, .name = name});
      return;  // a fixed joint never follows another
  }
  // The follower's position is multiplier x leader + offset: with 2 and 0.1, a leader at 0.5 puts
  // it at 1.1.
  if (joint.mimic)
    lb.mimic(joint_name(joint.mimic->first),
             {.multiplier = joint.mimic->second, .offset = joint.mimic_offset.value_or(0.0)});
}

void fix_continuous_zero_limits(engine::RobotBuilder& builder) {
  std::vector<engine::Joint> out;
  out.reserve(builder.robot().joints.size());
  for (const auto& j : builder.robot().joints) {
    // Both bounds must be present and exactly zero. An empty bound does not compare equal to 0.0,
    // so a second run changes nothing.
    if (j.type == engine::JointType::CONTINUOUS && j.limits && j.limits->lower == 0.0 && j.limits->upper == 0.0) {
      engine::JointLimits lim = *j.limits;
      lim.lower.reset();
      lim.upper.reset();
      out.push_back(j.with_limits(lim));
    } else {
      out.push_back(j);
    }
  }
  // Replacing the sequence invalidates pointers and references to the old joints.
  builder.robot().joints = std::move(out);
}

}  // namespace kinemora::assemble
