#pragma once
// Composition: a mission's robot class, drive, rough dimensions, sensors and
// optional payload become one self-contained URDF of primitive modules
// ("composed.urdf"), plus the movable joints of that robot.
//
// Dimensions: CLASS_DEFAULTS holds the standard dimensions per class (counts
// as integers, lengths and masses as reals); defaults_for lays the stated
// dimensions over them (a zero, null, false or empty stated value keeps the
// standard one; unknown keys are carried through in stated order).
//
// Seeds: "arm", "drone" and "humanoid" build their module; every other class
// a wheeled chassis, with the Ackermann pair when the class or the drive is
// "ackermann", else the differential pair when either is "diff_drive".
//
// Sensors: every lidar ("lidar_2d", "lidar_3d") mounts at the seed's
// "sensor_top" port, every camera ("camera", "depth_camera") at
// "sensor_front", each moved by its mount_offset; other types add nothing.
// Each publishes on its sensor_gz_topics topic (sensor.hpp), so two on one
// mount get a namespace each.
//
// Payload: a second body built by the same seed rules, every name, link and
// reference attribute prefixed ("p1_"), fixed to the base at the port its
// "mount" names ("payload_top" when empty); a mount naming a port the base
// lacks is a ComposeError rather than a silent move.
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/ros2/compose/library.hpp"
#include "kinemora/ros2/mission.hpp"

namespace kinemora::ros2::compose {

// A mission that cannot be composed from the module library.
KINEMORA_DECLARE_ERROR(ComposeError, KinemoraError, "error", 400);

// class -> {dimension key: number}, keys in table order.
const Json& CLASS_DEFAULTS();
// class -> the drive that class implies.
const Json& CLASS_DRIVE();

// A fresh mapping: the class's standard dimensions with `stated` on top.
// `stated` must be an object or null (ArgumentError otherwise).
Json defaults_for(std::string_view cls, const Json& stated = Json());

// The seed module of a body and the drivetrain parts that snap onto it.
std::pair<Module, std::vector<Part>> seed_for(std::string_view cls, std::string_view drive, const Json& dims);

// The port moved by `offset` (x, y, z, further elements ignored); the port
// itself when the offset is absent or empty; fewer than three elements is an
// ArgumentError.
AttachPort offset_port(const AttachPort& port, const std::optional<std::vector<double>>& offset);

// Every name="...", link="..." and reference="..." value of the joined
// fragments gains `prefix`.
std::string namespace_fragments(std::string_view prefix, const std::vector<std::string>& fragments);

struct MountedPayload {
  std::string links_xml;
  std::string joints_xml;   // the mount joint first
  std::string gazebo_xml;
  std::vector<MovableJoint> movable;
};
MountedPayload mount_payload(const Json& payload, const Module& base, std::string_view prefix = "p1_");

// "arm_bot", "diffdrive_bot", ... by class, then by drive, else "composed_bot".
std::string robot_name(const MissionSpec& mission);

struct Composed {
  std::filesystem::path urdf_path;   // out_dir / "composed.urdf"
  std::filesystem::path mesh_dir;    // out_dir (the URDF refers to no mesh)
  std::vector<JointPrediction> joints;
};
// Creates out_dir (with parents), writes composed.urdf atomically and
// returns its movable joints with their real parent and child links.
Composed compose_from_mission(const MissionSpec& mission, const std::filesystem::path& out_dir);

}  // namespace kinemora::ros2::compose
