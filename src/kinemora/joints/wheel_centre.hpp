#pragma once
// Whether a round part turns on its joint as a wheel does: about its own
// axle, through its own centre.
//
// The joint's axis and anchor were read from the pair (the interface, its
// rims, its symmetry), so they stay with the two parts wherever the robot
// stands. A line that passes through the disc is a reading of how the disc
// turns: across its axle (a housing seen end-on, a foot on its ankle pivot)
// or off its centre (an arm's end flange with a connector boss on one side),
// it says the disc is no wheel, however low in the assembly it hangs. A line
// that misses the disc altogether says nothing of its own turning (a
// placeholder axis), and the disc's own axle may stand in for it.
//
// turns_about_own_centre(joint, disc, axle): the distance s of the disc's
// vertex mean from the joint's axis line through its origin, against the
// disc's radius r (features::wheel_radius about `axle`, the disc's own axle,
// any length). True when s > r (the line misses the disc); otherwise true
// only when the axis and `axle` agree as lines (features::is_plausible_axle)
// and s <= kWheelCentreOffset x r. True as well when the joint carries no
// axis, for a zero or non-finite axle or axis, and for a disc without
// vertices or of zero radius. Pure; any thread.
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kWheelCentreOffset = 0.15;

bool turns_about_own_centre(const JointPrediction& joint, const AssemblyPart& disc, const Triple& axle);

}  // namespace kinemora::joints
