#pragma once
// What one robot-description file says about its robot, for the rows of the
// file-backed index (file_index.hpp): its signature, its drive type and its
// measured size. All three read a parsed, xacro-expanded URDF (`root`, the
// document element) and its joint records (ros2::joints_from_urdf, document
// order); only the bounding-box walk of measured_dims loads mesh files.
//
// urdf_signature(root, joints, repo): the signature record of signature.hpp,
// keys dof, type_hist, tokens, robot_class. Tokens come from the repository
// name, every <link> directly under `root` (document order) and every
// joint's child; each distinct token is kept once, the generic words (base,
// dummy, fixed, joint, link, world) dropped, the rest sorted. The class vote
// (schema::classify_robot with the dof record) sees all of them; the record
// keeps the first 24.
//
// classify_drive_type(root, joints, robot_class): one of kDriveTypes, the
// first rule that holds deciding: a legged class (humanoid, quadruped, leg)
// -> legged; arm or gripper -> arm; then over the wheel joints (revolute or
// continuous with a wheel-named child, names::is_wheel_name): none -> none;
// any child naming omni or mecanum (any case) -> omni; two -> diff_drive;
// other than four -> none; four without a four-corner axle layout
// (ros2::detect_ackermann_axles) -> diff_drive; a front wheel hanging from a
// steering knuckle -> ackermann; else diff_drive (skid steer).
//
// has_steering_knuckle(joints, wheel): whether some joint of kind exactly
// revolute has the wheel joint's parent link as its child.
//
// measured_dims(root, joints, drive, search_paths): {bbox_m: [x, y, z]
// rest-pose extents}, then for ackermann or diff_drive the axle layout's
// wheelbase_m, track_m, wheel_radius_m, or for diff_drive without a layout
// the wheel groups' track_m and wheel_radius_m; metres, 4 decimals (ties to
// even). A measurement that cannot be made leaves its key out.
//
// None of them catches anything: errors of the joint, number and mesh
// readers pass to the caller.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/export/xml_tree.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/ros2/urdf_import/rest_pose_box.hpp"

namespace kinemora::retrieval {

namespace drive_type {
inline constexpr std::string_view kDiffDrive = "diff_drive";
inline constexpr std::string_view kAckermann = "ackermann";
inline constexpr std::string_view kOmni = "omni";
inline constexpr std::string_view kLegged = "legged";
inline constexpr std::string_view kArm = "arm";
inline constexpr std::string_view kNone = "none";
}  // namespace drive_type

inline constexpr std::array<std::string_view, 6> kDriveTypes = {drive_type::kDiffDrive, drive_type::kAckermann,
                                                                drive_type::kOmni,      drive_type::kLegged,
                                                                drive_type::kArm,       drive_type::kNone};

Json urdf_signature(const formats::XmlElement& root, const std::vector<JointPrediction>& joints,
                    std::string_view repo);

std::string classify_drive_type(const formats::XmlElement& root, const std::vector<JointPrediction>& joints,
                                std::string_view robot_class);

bool has_steering_knuckle(const std::vector<JointPrediction>& joints, const JointPrediction& wheel);

Json measured_dims(const formats::XmlElement& root, const std::vector<JointPrediction>& joints,
                   std::string_view drive, const ros2::SearchPaths& search_paths);

}  // namespace kinemora::retrieval
