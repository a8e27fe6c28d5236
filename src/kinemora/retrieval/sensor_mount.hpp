#pragma once
// Lidars and cameras mounted on a materialised robot (materialize.hpp), with
// the Gazebo sensor blocks of the composer's builders (ros2/compose) on the
// topics every consumer names (ros2::sensor_gz_topics), parented to the robot's real root
// link (urdf_root_link).
//
// Mount points, in the root link's frame from world_aabb of the file (its
// own folder the only mesh search path): lidars at the top,
// ((lo.x + hi.x) / 2, 0, hi.z), cameras at the front face,
// (hi.x, 0, (lo.z + hi.z) / 2), level and facing +x; without bounds
// (0, 0, 0.2) and (0.2, 0, 0.1). The builders add their own offsets.
//
// mount_sensors(path, sensors): for each record in order, "lidar_2d" and
// "lidar_3d" mount a lidar (range_m null or 0: 12.0), "camera" and
// "depth_camera" a camera; any other type, or none, is skipped. The topic is
// the record's sensor_gz_topics topic (its mount and type, namespaced when
// another record shares it); the mount only names it. Links are
// "ext_lidar_link", then "ext_lidar_link_<k>" (k counting the lidars before
// it), cameras likewise from "ext_camera_link"; a name the file already has
// moves on to the next k, so mounting again never repeats a name. The
// builders' fixed joints hang from base_link; each is re-pointed, in the
// element tree, to the root link. Returns the number mounted; 0 (no root link
// name, nothing supported) leaves the file untouched. Every error reaches the
// caller before anything is written.
#include <filesystem>
#include <vector>

#include "kinemora/ros2/sensor.hpp"

namespace kinemora::retrieval {

int mount_sensors(const std::filesystem::path& urdf_path, const std::vector<ros2::SensorSpec>& sensors);

}  // namespace kinemora::retrieval
