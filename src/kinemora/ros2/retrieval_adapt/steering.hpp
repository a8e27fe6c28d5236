#pragma once
// Ackermann steering added to a four-wheeled base: each front wheel that has
// no steering knuckle yet is hung on one.
//
// synthesize_ackermann_steering(root, axles): for "front_left", then
// "front_right", the first <joint> whose child is that wheel link is the
// wheel joint; a side with none, or whose wheel already steers, is left as
// it is. A wheel already steers when its parent link is the child of a
// revolute or continuous joint: a wheel on a base hung below a footprint by
// a fixed joint still gets its knuckle. Otherwise appended to the root: a
// link "<side>_steering_knuckle" (inertial only: mass 0.1, inertia 4e-06 on
// the diagonal) and a revolute joint "<side>_steer_knuckle_joint" from the
// chassis (the wheel joint's parent) to it, at the wheel joint's xyz with no
// rotation, axis 0.0 0.0 1.0, limits -0.6 / 0.6 rad, effort 10.0, velocity
// 1.0. The wheel joint then hangs on the knuckle at xyz "0 0 0", keeping its
// own rpy text ("0 0 0" when it had none), so every frame stays where it was
// at steering angle zero while the steering axis is the chassis's vertical
// whatever the wheel's own rotation. A wheel joint without an <origin> gets
// none. Running it twice adds nothing the second time.
#include "kinemora/export/xml_tree.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"

namespace kinemora::ros2 {

void synthesize_ackermann_steering(formats::XmlElement& root, const AckermannAxles& axles);

}  // namespace kinemora::ros2
