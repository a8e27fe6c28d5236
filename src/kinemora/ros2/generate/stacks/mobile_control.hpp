#pragma once
// Two text builders for car-like robots, for a caller that writes the text
// where it wants it: no road of the workspace generator calls them yet (its
// controllers come from the control package, its path tracking from the
// navigation package). Neither writes a file or checks a value.
//
// ackermann_controller_yaml(steering_child, traction_child, options): the
// ros2_control configuration of ackermann_steering_controller, fifteen lines
// joined by "\n" with none after the last. Joints are "j_" + child link
// (double-quoted); track defaults to kDefaultTrack, wheelbase to
// kDefaultWheelbase, and a wheelbase numerically equal to the seed is marked
// SEEDED in the second comment line (even when a caller passed it). A given
// integer is written as digits, a real with a decimal point.
//
// path_tracking_gains_yaml(plan, wheelbase): for navigation "controller"
// "stanley": k_gain = round(min(2.0, 1 / max(wheelbase, 0.05)), 3),
// max_steer_angle 0.6, desired_speed; for "pure_pursuit":
// lookahead_distance = round(max(0.5, 1.5 speed), 3), desired_speed; the
// speed is the navigation's "max_vel_x", else 0.5 m/s. Any other controller
// (or no navigation) gives one comment line ending in "\n". Only the
// `wheelbase` argument (default kDefaultWheelbase) seeds the gains, never
// the plan's own "wheelbase". Fails: ArgumentError for a navigation value
// that is not a mapping; ConversionError for a wheelbase or a pure-pursuit
// speed that is not a number.
#include <string>
#include <string_view>

#include "kinemora/json.hpp"
#include "kinemora/ros2/plan.hpp"

namespace kinemora::ros2::generate::stacks {

inline constexpr double kDefaultWheelbase = 0.3;    // m
inline constexpr double kDefaultTrack = 0.2;        // m
inline constexpr double kDefaultMaxSteerRad = 0.6;  // Stanley's steering bound

struct AckermannOptions {
  Json track;      // metres; null: kDefaultTrack
  Json wheelbase;  // metres; null: kDefaultWheelbase
};

std::string ackermann_controller_yaml(std::string_view steering_joint_child, std::string_view traction_joint_child,
                                      const AckermannOptions& options = {});
std::string path_tracking_gains_yaml(const StackPlan& plan, const Json& wheelbase = nullptr);

}  // namespace kinemora::ros2::generate::stacks
