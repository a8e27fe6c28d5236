#pragma once
// The flight files of a multirotor's ROS 2 description package, around the
// flight plugins of multirotor_gazebo.hpp: a world that already holds the
// aircraft, the model description through which Gazebo includes the package
// as a model, the ros_gz_bridge topic map, a launch file that starts the
// simulator, bridges it, arms the velocity controller and flies an automatic
// take-off, and a flight guide.
//
// The user flies with a plain body-frame twist on ROS /cmd_vel (linear z
// climbs, x and y translate, angular z yaws), so a stock
// teleop_twist_keyboard flies it. Topics: the bridge routes ROS /cmd_vel to
// Gazebo "/<robot>/gazebo/command/twist", ROS and Gazebo "/<robot>/enable",
// Gazebo "/model/<robot>/odometry" to ROS /odom and Gazebo /clock to ROS
// /clock, `robot_name` being the namespace the plugins were written with.
//
// Names are escaped for the file they go into (XML text and attributes, YAML
// double-quoted scalars, Python string literals, shell words in the commands
// the guide and the launch file's usage lines show); a name that could break
// a comment is left out of it. Plain names appear exactly as given. Text a
// format cannot hold (invalid UTF-8, XML control characters) is refused with
// UnrepresentableTextError.
//
// All five texts are pure. The guide reads the sizing's hover values, which
// throw std::invalid_argument for a sizing that size_motors never makes.
#include <filesystem>
#include <string>
#include <vector>

#include "kinemora/export/multirotor_gazebo.hpp"

namespace kinemora::formats {

inline constexpr double kClimbRate = 1.0;     // m/s, the automatic take-off
inline constexpr double kClimbSeconds = 4.0;  // s
inline constexpr int kClimbHz = 5;            // climb twists per second
inline constexpr double kClimbStartsAt = 8.0;  // s after launch
inline constexpr double kArmAt = 5.0;          // s after launch: enable, 10 times at 2 Hz

// `worlds/<robot>_world.sdf`: SDF 1.9, 1 ms steps, gravity 9.8066, the
// physics, user-commands, scene-broadcaster and sensors systems, a sun, a
// 200 m ground plane and the aircraft as `<include>` of "model://<pkg>" named
// `robot_name`, 0.15 m up.
std::string world_sdf(const std::string& pkg, const std::string& robot_name);

// `model.config`: the model `pkg`, version 1.0, SDF "urdf/<urdf_name>".
std::string model_config(const std::string& pkg, const std::string& robot_name, const std::string& urdf_name);

// `config/gz_bridge.yaml`: a YAML list of four topic entries (see above).
std::string bridge_config(const std::string& robot_name);

// `launch/flight.launch.py`: gz sim on the world, the bridge, the robot state
// publisher, then the enable at kArmAt s, the climb twist at kClimbStartsAt s
// (kClimbSeconds * kClimbHz times at kClimbHz) and a zero twist when the climb
// ends.
std::string flight_launch(const std::string& pkg, const std::string& robot_name, const std::string& urdf_name);

// `FLIGHT.md`: the sizing, how to fly with and without ROS 2, tuning.
std::string flight_readme(const std::string& pkg, const std::string& robot_name, const std::string& urdf_name,
                          const MultirotorSizing& sizing);

// Writes the five files under `package_root` (the package folder
// "<robot>_description") in the order above, each atomically and without
// following symbolic links, with pkg = robot_name + "_description"; `urdf_name`
// is the file name of the package's URDF under urdf/ (one path component).
// Returns the paths written. Throws UnsafePathError when robot_name or
// urdf_name cannot be a file name, and the errors of the texts and the file
// system; files written before a failure stay.
std::vector<std::filesystem::path> write_flight_files(const std::filesystem::path& package_root,
                                                      const std::string& robot_name, const std::string& urdf_name,
                                                      const MultirotorSizing& sizing);

}  // namespace kinemora::formats
