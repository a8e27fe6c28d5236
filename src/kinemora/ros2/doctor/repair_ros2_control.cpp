// The ros2_control scaffolding a simulator needs to command the robot's
// movable joints: a system with a simulator hardware plugin, and the gazebo
// plugin that loads the robot's controllers file. Plugin names come from the
// template registry, so the doctor names the same packages as the rest of
// the ROS 2 tooling.
#include <algorithm>

#include "kinemora/number_format.hpp"
#include "kinemora/ros2/doctor/repair.hpp"
#include "kinemora/ros2/templates.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"

namespace kinemora::ros2::doctor {

RepairAction inject_ros2_control(formats::XmlElement& root, const std::vector<std::string>& movable_joint_names,
                                 std::string_view sim, std::string_view robot_name,
                                 std::string_view controllers_pkg_suffix,
                                 const std::map<std::string, std::optional<MimicLeader>>& mimic_followers,
                                 std::string_view distro, const std::set<std::string>& passive) {
  const bool name_leaders = ros2_control_reads_mimic_params(distro);
  const Ros2ControlPlugin plugin = ros2_control_plugin(sim == "gz" ? "gz" : "classic");

  formats::XmlElement& system = root.add("ros2_control");
  system.set("name", "DoctorRepairedSystem").set("type", "system");
  system.add("hardware").add("plugin", plugin.hardware_plugin);
  for (const std::string& name : movable_joint_names) {
    formats::XmlElement& joint = system.add("joint");
    joint.set("name", name);
    const auto follower = mimic_followers.find(name);
    if (follower == mimic_followers.end() && !passive.count(name))
      for (const char* kind : {"position", "velocity"}) joint.add("command_interface").set("name", kind);
    for (const char* kind : {"position", "velocity", "effort"}) joint.add("state_interface").set("name", kind);
    // A plugin refuses a block whose follower names a leader it does not hold.
    const std::optional<MimicLeader>* leader = follower == mimic_followers.end() ? nullptr : &follower->second;
    if (name_leaders && leader && *leader && (*leader)->joint != name &&
        std::find(movable_joint_names.begin(), movable_joint_names.end(), (*leader)->joint) !=
            movable_joint_names.end()) {
      joint.add("param", (*leader)->joint).set("name", "mimic");
      joint.add("param", shortest_number((*leader)->multiplier)).set("name", "multiplier");
    }
  }

  formats::XmlElement& gazebo_plugin = root.add("gazebo").add("plugin");
  gazebo_plugin.set("filename", plugin.plugin_filename).set("name", plugin.plugin_name);
  gazebo_plugin.add("parameters", "$(find " + std::string(robot_name) + "_" + std::string(controllers_pkg_suffix) +
                                      ")/config/controllers.yaml");

  return RepairAction{std::string(kRobotTarget), "add_ros2_control", true,
                      "injected <ros2_control> for " + std::to_string(movable_joint_names.size()) + " joint(s) (" +
                          plugin.package + ")"};
}

std::set<std::string> passive_joint_names(const formats::XmlElement& root) {
  std::set<std::string> out;
  try {
    const std::vector<JointPrediction> joints = joints_from_urdf(root);
    // joints_from_urdf reads every direct <joint> child, in document order.
    std::size_t i = 0;
    for (const formats::XmlElement& el : root.children) {
      if (el.name != "joint") continue;
      if (i >= joints.size()) break;
      const JointPrediction& j = joints[i++];
      const std::string* name = el.attribute("name");
      if (name && !name->empty() && is_movable_kind(j.kind) && !j.mimic && j.actuated == false) out.insert(*name);
    }
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

}  // namespace kinemora::ros2::doctor
