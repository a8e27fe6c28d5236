#pragma once
// Keyboard teleoperation of a freshly converted robot, so demonstrations can
// be collected without wiring a controller: every movable joint gets a pair of
// keys and a step of 1/40 of its travel; the mapping is written as JSON with a
// self-contained driver script that turns key presses into joint position
// targets, published as ROS 2 JointState on "/joint_commands" when rclpy is
// there and printed otherwise. The system never runs the script.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kinemora/json.hpp"
#include "kinemora/pipeline/result.hpp"

namespace kinemora::rl {

inline constexpr std::string_view kTeleopSchema = "kinemora.rl.teleop/1";

struct TeleopMapping {
  std::string robot_name;
  Json joints = Json::array();   // {"joint", "kind", "keys", "step", "limits", "actuated"}

  // {"schema", "robot_name", "note", "joints"}.
  Json to_dict() const;
};

// One entry per revolute, continuous or prismatic joint in the result's
// order; key pairs q/a, w/s, ... p/; repeat after the tenth.
TeleopMapping build_teleop_mapping(const pipeline::ConversionResult& result);

struct TeleopFiles {
  std::filesystem::path mapping;   // <robot>_teleop_map.json
  std::filesystem::path driver;    // <robot>_teleop.py
};

// Writes the mapping (given, else built from `result`) and the driver script
// into `out_dir`, named after the result's robot, each atomically. The
// mapping is embedded in the script as an escaped Python literal.
TeleopFiles export_teleop(const pipeline::ConversionResult& result, const std::filesystem::path& out_dir,
                          const std::optional<TeleopMapping>& mapping = std::nullopt);

}  // namespace kinemora::rl
