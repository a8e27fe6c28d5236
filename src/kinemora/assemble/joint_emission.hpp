#pragma once
// Writing one inferred joint onto the child's link builder, for the kinds a
// URDF carries directly, and the naming rule of every joint.
//
// apply_joint(lb, joint, local_origin): local_origin is the joint origin in
// the parent link's frame (metres). REVOLUTE -> revolute (axis default
// (0,0,1), limits default (-3.14159, 3.14159)); CONTINUOUS -> continuous
// (rotor joints, source exactly "schema:drone/rotor", get effort 100 and
// velocity 2000); PRISMATIC -> prismatic (limits default (0.0, 0.1)); any
// other kind -> fixed. Given axes and limits pass unchanged, and so do a
// stated effort and velocity (the engine's defaults otherwise). The joint
// frame rotation is origin_rpy unless every component is within 1e-6 rad of
// zero. Movable joints with a mimic follow "j_" + the leader's child name,
// with the stated mimic offset (0 otherwise). The link
// is not committed here. Engine errors (RobotModelError) pass through.
//
// fix_continuous_zero_limits(builder): clears a zero lower and upper position
// range from every continuous joint of the model (effort and velocity kept),
// so no consumer locks a wheel; other joints and the order are unchanged.
#include <optional>
#include <string>
#include <string_view>

#include "kinemora/engine/builder.hpp"
#include "kinemora/models.hpp"

namespace kinemora::assemble {

inline constexpr double kRpyEps = 1e-6;                        // rad
inline constexpr double kDefaultRevoluteLimit = 3.14159;       // rad, both signs
inline constexpr std::pair<double, double> kDefaultPrismaticLimits{0.0, 0.1};  // m

// "j_" + child.
std::string joint_name(std::string_view child);

// The position limits the URDF gives the joint: its own, else the defaults
// above for REVOLUTE and PRISMATIC; none for any other kind.
std::optional<std::pair<double, double>> urdf_limits(const JointPrediction& joint);

// Whether an actuator drives the joint, so that a controller may command it:
// a moving joint that follows no leader (a mimic follower moves with its
// leader) and is not marked passive (`actuated` false: a caster, an idler, a
// joint a review left undriven). Undecided intent counts as driven. Every
// writer of controllers, command interfaces and drives asks this; a joint
// that fails still reports its state.
inline bool is_driven_by_actuator(const JointPrediction& joint) noexcept {
  return is_movable(joint.kind) && !joint.mimic && joint.actuated != false;
}
// The joint frame rotation, or nothing when it is noise-level zero.
std::optional<Triple> joint_rpy(const JointPrediction& joint);

void apply_joint(engine::LinkBuilder& lb, const JointPrediction& joint, const Triple& local_origin);
// The same with the joint origin's rotation in the parent link's frame
// given: the joint's own, composed with its parent link's turn (link_tree.hpp).
void apply_joint(engine::LinkBuilder& lb, const JointPrediction& joint, const Triple& local_origin,
                 const std::optional<Triple>& rpy);

void fix_continuous_zero_limits(engine::RobotBuilder& builder);

}  // namespace kinemora::assemble
