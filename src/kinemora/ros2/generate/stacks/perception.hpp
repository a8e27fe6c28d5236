#pragma once
// The perception package `<robot>_perception`: the ros_gz_bridge topic map
// of the plan's declared sensors and a launch file that starts the
// parameter bridge with it. Sensors are bridged from the plan's list, not the
// model, so a declared sensor is bridged whether or not a part was matched.
//
// kBridgeTypes: sensor type -> (ROS 2 message type, simulator message type),
// one row per type a mission may declare.
//
// ros_gz_bridge_yaml(plan): a comment line, then per perception entry in
// order whose "sensor" is in kBridgeTypes five lines: ros_topic_name and
// gz_topic_name (both the entry's perception_topics topic: its mount and type,
// namespaced when another entry shares it), ros_type_name, gz_type_name,
// "direction: GZ_TO_ROS". Lines joined by "\n",
// none after the last. Entries are not merged; other types are left out.
// The text does not depend on distro or sim. Fails with ArgumentError for a
// perception entry that is not a mapping.
//
// generate_perception_package(plan, src_root): nothing (and no folder)
// without perception entries; else writes src_root/<robot>_perception
// (package.xml, CMakeLists.txt, config/ros_gz_bridge.yaml,
// launch/bridge.launch.py, in that order, each replaced atomically) and
// returns its folder.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kinemora/ros2/plan.hpp"

namespace kinemora::ros2::generate::stacks {

struct BridgeTypes {
  std::string_view sensor, ros_type, gz_type;
};

inline constexpr std::array<BridgeTypes, 6> kBridgeTypes = {{
    {"camera", "sensor_msgs/msg/Image", "gz.msgs.Image"},
    {"depth_camera", "sensor_msgs/msg/Image", "gz.msgs.Image"},
    {"lidar_2d", "sensor_msgs/msg/LaserScan", "gz.msgs.LaserScan"},
    {"lidar_3d", "sensor_msgs/msg/PointCloud2", "gz.msgs.PointCloudPacked"},
    {"imu", "sensor_msgs/msg/Imu", "gz.msgs.IMU"},
    {"force_torque", "geometry_msgs/msg/WrenchStamped", "gz.msgs.Wrench"},
}};

std::string ros_gz_bridge_yaml(const StackPlan& plan);
std::string bridge_launch_py(std::string_view pkg);
std::optional<std::filesystem::path> generate_perception_package(const StackPlan& plan,
                                                                 const std::filesystem::path& src_root);

}  // namespace kinemora::ros2::generate::stacks
