#pragma once
// The mission planner: a mission and what is known of the robot model become
// a validated StackPlan. A fixed compatibility matrix, not a search: every
// package, controller and joint name comes from the contract vocabularies or
// from a link name the model supplies (joints are named "j_<child link>").
//
// plan_from_mission(mission, robot_name, facts), in order:
//  1. mission.validate() (its SchemaValidationError passes unchanged);
//  2. robot_name, distro and sim from the mission's targets (the registry is
//     not consulted), localization copied;
//  3. the drive controller: "diff_drive" with wheels gives one
//     diff_drive_controller entry; "ackermann" with axles whose two front
//     wheels each hang from a REVOLUTE knuckle joint gives one
//     ackermann_steering_controller entry. Missing geometry is never an
//     error: no entry, and the drive's fallback note (kDiffDriveFallbackNote,
//     kAckermannFallbackNote). Other drives: nothing;
//  4. with Nav2: planner "smac_hybrid" for Ackermann (path tracking hint,
//     "dwb" and no hint becoming "stanley"), else "navfn" (no hint: "dwb");
//     behaviour tree = task kind; footprint and inflation (2r, 4 decimals)
//     and max_vel_x when given; for smac_hybrid also "wheelbase" (argument,
//     else the axles') and "track" (the axles');
//  5. MoveIt 2 when asked for, or when the manipulation stack is left open
//     and the robot classifies as an arm (schema::classify_from_parts_and_
//     joints on the joints and class hint): one group "all_joints" of the
//     revolute, continuous and prismatic joints in list order, except the
//     joints of the drive-controller entry and continuous joints whose child
//     link has a wheel name; no joints at all, or no such joint, raises
//     SchemaValidationError;
//  6. one perception entry per sensor ("sensor", "mount", "rate_hz");
//  7. launch order description, gazebo, control, then slam (slam_toolbox,
//     rtabmap) or localization (amcl), nav2, moveit as set;
//  8. plan.validate() (a blank robot name fails here).
// Pure: reads no file and no environment, keeps no state.
#include <optional>
#include <string>
#include <vector>

#include "kinemora/models.hpp"
#include "kinemora/ros2/mission.hpp"
#include "kinemora/ros2/plan.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"

namespace kinemora::ros2 {

inline constexpr const char* kDiffDriveFallbackNote =
    "robot.drive=diff_drive but no wheel geometry was available to resolve a diff_drive_controller -- "
    "controllers.yaml will fall back to a generic joint_trajectory_controller, which will NOT drive this robot "
    "correctly.";
inline constexpr const char* kAckermannFallbackNote =
    "robot.drive=ackermann but no steering-joint geometry was available to resolve an "
    "ackermann_steering_controller -- controllers.yaml will fall back to a generic joint_trajectory_controller, "
    "which will NOT steer this robot correctly.";

// What the robot model says; every member may be absent.
struct PlanFacts {
  std::optional<std::vector<JointPrediction>> joints;
  std::optional<double> footprint_radius;  // metres, navigation only
  std::optional<double> max_vel;           // metres per second, navigation only
  std::optional<double> wheelbase;         // metres, the car-like planner only
  std::optional<DiffDriveWheels> diff_drive_wheels;
  std::optional<AckermannAxles> ackermann_axles;
};

StackPlan plan_from_mission(const MissionSpec& mission, const std::string& robot_name, const PlanFacts& facts = {});

}  // namespace kinemora::ros2
