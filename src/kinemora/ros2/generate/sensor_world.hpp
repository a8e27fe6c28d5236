#pragma once
// The sensor world of a workspace whose plan has perception: an empty SDF
// 1.6 world "empty" with a 1 ms physics step, a sun and a 100 m ground
// plane, loading the simulator's physics, user-commands, scene-broadcaster
// and sensors systems (rendering with ogre2). The robot is not part of it;
// the bringup package spawns it.
//
// sensors_world(prefix): the document with each system plugin's library named
// "<prefix>-<system>-system": "gz-sim" for Gazebo Sim, "ignition-gazebo" for
// Ignition Gazebo. Plugin names are the same in both. Ends with a line feed.
#include <string>
#include <string_view>

namespace kinemora::ros2::generate {

std::string sensors_world(std::string_view prefix);

}  // namespace kinemora::ros2::generate
