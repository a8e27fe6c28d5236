#pragma once
// The registry of ROS 2 targets: which (distribution, simulator) pairs are
// supported and which packages each uses to run the simulator, spawn the
// robot and bridge topics; the packages every generated control package
// depends on; and the Gazebo ros2_control plugin each simulator loads.
//
// Fixed tables, no state, no input or output; safe from any thread.
// ("jazzy", "classic") is declared and refused like any unknown pair.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kinemora::ros2 {

// The resolved package set of one target. Immutable once made; compares and
// hashes by value (see std::hash below).
struct SimTargetPackages {
  std::string distro;
  std::string sim;
  std::string sim_pkg;                    // integrates the simulator; bringup depends on it
  std::optional<std::string> bridge_pkg;  // simulator <-> ROS topic bridge; absent when none
  std::string spawn_executable;           // in sim_pkg: spawns the description into the simulation
  std::string launch_pkg;                 // whose launch files start the simulator

  bool operator==(const SimTargetPackages&) const = default;
};

// The package set of (distro, sim), matched exactly (case included). An
// unsupported pair raises SchemaValidationError
// "unsupported (distro='<d>', sim='<s>') combination — known targets: [('humble', 'classic'), ...]".
SimTargetPackages resolve_sim_packages(std::string_view distro, std::string_view sim);

// The supported pairs, sorted by distribution then simulator; a new list each call.
std::vector<std::pair<std::string, std::string>> supported_targets();

// The dependencies of every generated control package, in this order.
inline constexpr std::array<std::string_view, 5> kControlPackages{
    "ros2_control", "ros2_controllers", "controller_manager", "joint_state_broadcaster",
    "robot_state_publisher"};

// Simulator -> the package providing its ros2_control plugin.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kGazeboControlPluginPackage{{
    {"gz", "gz_ros2_control"},
    {"classic", "gazebo_ros2_control"},
}};

// Simulator -> the three names a description needs to load that plugin;
// "{pkg}" stands for the simulator's plugin package.
struct SimRos2ControlPlugin {
  std::string_view sim;
  std::string_view hardware_class;
  std::string_view plugin_filename;
  std::string_view plugin_name;
};
inline constexpr std::array<SimRos2ControlPlugin, 2> kSimRos2ControlPlugins{{
    {"gz", "GazeboSimSystem", "lib{pkg}-system.so", "gz_ros2_control::GazeboSimROS2ControlPlugin"},
    {"classic", "GazeboSystem", "lib{pkg}.so", "{pkg}"},
}};

// The plugin names of one simulator with "{pkg}" expanded; the hardware
// plugin is "<package>/<hardware_class>".
struct Ros2ControlPlugin {
  std::string package;
  std::string hardware_plugin;
  std::string plugin_filename;
  std::string plugin_name;

  bool operator==(const Ros2ControlPlugin&) const = default;
};

// Raises SchemaValidationError "sim=<literal> is not one of ('gz', 'classic')"
// for another simulator.
Ros2ControlPlugin ros2_control_plugin(std::string_view sim);

// Whether the distribution's ros2_control hardware (mock_components'
// GenericSystem, gz_ros2_control, gazebo_ros2_control) moves a mimic
// follower only when its <joint> block names the leader and the factor in
// <param name="mimic"> and <param name="multiplier">: true for "humble".
// The URDF's own <mimic> is all any other distribution is given.
bool ros2_control_reads_mimic_params(std::string_view distro);

}  // namespace kinemora::ros2
