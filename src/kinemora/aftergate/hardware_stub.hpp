#pragma once
// The hardware-interface driver stub package "<robot>_hardware": an
// ament_cmake package with one pluginlib-registered
// hardware_interface::SystemInterface class that exports a position and a
// velocity state interface for every movable joint and the same command
// interfaces for every one an actuator drives (assemble::is_driven_by_actuator:
// not a mimic follower, moved by its leader, nor a joint marked passive; both
// state only), named as the simulation's ros2_control block names them ("j_" +
// child link), so moving from simulation to hardware changes only the plugin
// name. read(), write() and the bus opening in on_init() are marked stubs.
//
// The five files come from the templates in the data root's
// "ros2/hardware_stub/" line for line. The robot name must be a ROS package
// name and every movable joint's name a C identifier, both checked
// (InvalidNameError) before any folder is made: they become folder names, a
// CMake project, a C++ namespace, a macro and string literals. The package
// folder is created inside `src_root` and every file written inside it; a
// link planted in the tree that leads out of it is refused (UnsafePathError).
// Files are replaced whole (atomically); other files are left alone.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::aftergate {

// Writes the package under `src_root` (created when missing) and returns its
// folder, src_root / (robot_name + "_hardware").
std::filesystem::path generate_hardware_interface_stub(std::string_view robot_name,
                                                       const std::vector<JointPrediction>& joints,
                                                       const std::filesystem::path& src_root);

// The pieces, pure; they check nothing.
namespace hardware_stub {

// "j_" + child.
std::string joint_name(std::string_view child);
// '-' read as '_', the name split at every '_', each part capitalised in ASCII
// (first character upper, the rest lower), joined, then "Hardware":
// "my-robot_arm" -> "MyRobotArmHardware", "UR5e" -> "Ur5eHardware".
std::string class_name(std::string_view robot_name);
// The joint names of the movable joints (revolute, continuous, prismatic), in
// input order.
std::vector<std::string> movable_joint_names(const std::vector<JointPrediction>& joints);

std::string package_xml(std::string_view pkg, std::string_view robot_name);
std::string cmakelists(std::string_view pkg);
std::string plugin_xml(std::string_view pkg, std::string_view robot_name, std::string_view class_name);
// Mimic followers among the movable joints: follower name -> leader name.
std::map<std::string, std::string> mimic_followers(const std::vector<JointPrediction>& joints);
// The movable joints marked passive that follow no leader, by name.
std::set<std::string> passive_joints(const std::vector<JointPrediction>& joints);

// `followers` (mimic_followers) and `passive` (passive_joints) get no command
// interfaces; the header's joint list marks them.
std::string header(std::string_view pkg, std::string_view class_name, const std::vector<std::string>& joint_names,
                   const std::map<std::string, std::string>& followers = {}, const std::set<std::string>& passive = {});
std::string source(std::string_view pkg, std::string_view class_name, const std::vector<std::string>& joint_names,
                   const std::map<std::string, std::string>& followers = {}, const std::set<std::string>& passive = {});

}  // namespace hardware_stub

}  // namespace kinemora::aftergate
