#pragma once
// What the performance package reads of a humanoid export's URDF, and the text
// blocks it splices into it.
//
// Analysis (only the direct <joint> and <link> children of the root count; a
// <joint> inside a <transmission> or <gazebo> is never seen):
//   movable_joints: names of the revolute, continuous and prismatic joints, in
//     document order.
//   joint_limits: name -> (lower, upper) of the revolute and prismatic joints
//     whose first <limit> carries both; a later duplicate replaces the earlier
//     entry in its place. A bound that is not a number throws.
//   root_link: the first <link> that is no joint's child; "pelvis" when there is
//     none. A <joint> without <child> throws.
//   base_side: one leading "j_" dropped, then "left_" / "right_" split off as
//     the side; otherwise the side is "center".
//   rpy_matrix: Rz(yaw) · Ry(pitch) · Rx(roll); identity for absent or empty
//     text; anything but three numbers throws.
//   require_joint_tree: refuses (PerformanceError) a joint graph in which a link
//     is the child of two joints or a chain closes on itself, so no walk over it
//     can loop.
//
// Pinning (pin_base_to_world): unchanged when the text already has a
// <link name="world" ...>; otherwise a world link and a fixed joint to the root
// link (or, walking, a fixed anchor to a light carriage and the prismatic rail
// kWalkRailJoint from it to the root link along +x) go before "</robot>", the
// joint attached to the world at xyz 0 0 lift (4 decimals) and rpy 0 0 yaw (6).
//
// Ground lift (rest_pose_ground_lift): the height of the root frame that puts
// the lowest mesh vertex of the robot at rest (every joint at zero) `margin`
// above z = 0. Links reached from the root count; each its first collision, or
// its first visual when it has no collision, and only when that holds a mesh;
// the file is the entry of export_dir/meshes with the reference's file name,
// its vertices times the mesh's `scale`. Nothing measured, or any error:
// `fallback`.
//
// Gazebo position controllers (joint_position_controllers): one
// JointPositionController per joint, on cmd_topic(robot, joint); the rail takes
// firmer gains than the limbs. No final line feed.
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "kinemora/export/xml_tree.hpp"

namespace kinemora::ros2::perform {

inline constexpr std::string_view kWalkRailJoint = "j_base_forward";

// A humanoid export the performance package cannot be made from.
class PerformanceError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

std::vector<std::string> movable_joints(const formats::XmlElement& root);
std::vector<std::pair<std::string, std::pair<double, double>>> joint_limits(const formats::XmlElement& root);
std::string root_link(const formats::XmlElement& root);
std::pair<std::string, std::string> base_side(std::string_view joint_name);
Eigen::Matrix3d rpy_matrix(const std::string* rpy);
void require_joint_tree(const formats::XmlElement& root);

std::string pin_base_to_world(const std::string& urdf_text, std::string_view root_link, double lift, double yaw = 0.0,
                              bool walk = false);
double rest_pose_ground_lift(const formats::XmlElement& root, const std::filesystem::path& export_dir,
                             double margin = 0.01, double fallback = 0.05);

std::string cmd_topic(std::string_view robot_name, std::string_view joint);
std::string joint_position_controllers(const std::vector<std::string>& joints, std::string_view robot_name);

}  // namespace kinemora::ros2::perform
