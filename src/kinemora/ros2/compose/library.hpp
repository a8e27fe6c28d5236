#pragma once
// The starter library of parametric modules a robot is composed from when a
// mission names no CAD model and no corpus robot: seed modules (chassis, arm,
// drone, humanoid) rooted at "base_link" with their mount ports, and parts
// (wheel drivetrains, lidar, camera) whose joints hang from the literal link
// "base_link" of the seed they plug onto. Units are metres, kilograms and
// radians; frames are REP 103 (+x forward, +y left, +z up). Every builder is a
// pure function returning new records, text as the emitters of ports.hpp
// write it.
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/ros2/compose/ports.hpp"

namespace kinemora::ros2::compose {

// A sensor or module name that is not a plain identifier ([A-Za-z0-9_]+).
KINEMORA_DECLARE_ERROR(InvalidModuleNameError, KinemoraError, "invalid_module_name", 422);

// A fragment that plugs onto a seed module's port.
struct Part {
  std::string links_xml;
  std::string joints_xml;
  std::vector<MovableJoint> movable;
  std::string gazebo_xml;   // Gazebo sensor blocks
};

// A box chassis (length 1.35 x wheelbase, width 0.75 x track, height at least
// 0.1 m) with ports "front_axle", "rear_axle" (bottom face, half a wheelbase
// ahead and behind), "sensor_top", "sensor_front" and "payload_top".
Module build_chassis(double wheelbase, double track, double wheel_radius, double mass = 6.0);

// A wheel: a cylinder of `radius`, half a radius wide, its axis along the link's y.
std::string wheel_link(std::string_view name, double radius, double mass = 0.6);

// Steered front axle: per side (left first) a knuckle on a vertical revolute
// "front_<side>_steer" and a wheel on continuous "front_<side>_wheel_joint".
Part build_ackermann_front(const Vec3& port_xyz, double track, double wheel_radius, double steer_limit = 0.6);
// Fixed rear axle: continuous "rear_<side>_wheel_joint" off base_link.
Part build_fixed_rear(const Vec3& port_xyz, double track, double wheel_radius);
// Differential drive: "<side>_wheel_joint" across the chassis centre at the
// front port's height, and a fixed ball castor at the rear port whose bottom
// is level with the wheels' (radius wheel_radius / 2).
Part build_diff_drive(const Vec3& front_xyz, const Vec3& rear_xyz, double track, double wheel_radius);

// A serial arm of `dof` revolute cylinder links (clamped to 2..8, fractions
// truncated) of total length `reach` on a box base, with an optional two-finger
// gripper whose prismatic fingers close toward each other.
Module build_arm(double dof = 6, double reach = 0.85, bool gripper = true);
// A box body with `n_rotors` (clamped to 3..8) rotor discs on continuous
// joints, `arm` metres from its centre, counter-clockwise from +x.
Module build_drone(double n_rotors = 4, double arm = 0.25);
// A biped of `height`: torso, head, two arms, two legs (eleven revolutes,
// each named "<link>_joint" after its child link, e.g. "left_arm_elbow_joint").
Module build_humanoid(double height = 1.2);

// A lidar (upright cylinder 0.05 m above the port) and a camera (box 0.02 m
// ahead of the port) on fixed joints "<name>_joint" from base_link, with their
// Gazebo sensor blocks ("gpu_lidar", "camera"). `name` must be a plain
// identifier; the topic is escaped.
Part build_lidar(const AttachPort& port, std::string_view name = "lidar_link", double rate_hz = 10.0,
                 double range_m = 12.0, std::string_view topic = "scan");
Part build_camera(const AttachPort& port, std::string_view name = "camera_link", double rate_hz = 30.0,
                  std::string_view topic = "image");

// Refuses anything but [A-Za-z0-9_]+ with InvalidModuleNameError.
void check_module_name(std::string_view name);

}  // namespace kinemora::ros2::compose
