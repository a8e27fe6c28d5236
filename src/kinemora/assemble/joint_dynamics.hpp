#pragma once
// Gravity-holding joint dynamics: an un-driven joint of a finished model holds
// what it carries, like a closed valve, a self-locking gearbox or a servo.
//
// apply_gravity_holding_dynamics(builder): at zero joint positions, with
// gravity (0, 0, -9.80665) m/s^2 along -z of the root frame, every revolute
// and prismatic joint with a usable axis (world length >= 1e-9) gets
//   load   = revolute: borne mass x |com offset across the axis| x |g across
//            the axis| (the largest gravity torque over any joint angle, N m);
//            prismatic: |g . axis| x borne mass (N);
//   dynamics {damping = 0.1 load, friction = 1.5 load} (replacing any), and
//   an effort of at least 3 load (a new limits record with effort 3 load and
//   velocity 1.0 when it had none; an existing effort is never lowered).
// The borne mass is the child link and everything below it through joints of
// any type. Continuous, fixed and other joints, and joints whose axis is
// absent or near zero, are left unchanged. Returns the number of joints with
// a load above 0. The joint sequence is replaced at the end only, in the same
// order. A model whose joints form a cycle is refused with
// std::invalid_argument before anything changes; rpy values that are not
// three angles throw likewise.
#include "kinemora/engine/builder.hpp"

namespace kinemora::assemble {

inline constexpr double kHoldMargin = 1.5;
inline constexpr double kDampingRatio = 0.1;
inline constexpr double kEffortMargin = 3.0;
inline constexpr double kGravity = 9.80665;  // m/s^2

int apply_gravity_holding_dynamics(engine::RobotBuilder& builder);

}  // namespace kinemora::assemble
