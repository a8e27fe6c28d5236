#pragma once
// The height at which a robot's base is spawned so that its lowest point
// starts just above the ground: a wheel or foot below the ground plane makes
// the simulator's contact solver throw the whole model off it.
//
// spawn_height_for_urdf(urdf_path, mesh_search_paths): the rest-pose box of
// the URDF (world_aabb: collision geometry, visual geometry of links without
// any, meshes found under the URDF's folder and the extra folders only),
// then round(max(0, -zmin) + 0.05, 3) in metres, half to even; so a
// successful answer is never below 0.05. 0.0 when no box can be computed: a
// missing or malformed file, or nothing measurable. Never throws; reads
// only, writes nothing.
#include <filesystem>
#include <vector>

namespace kinemora::ros2::generate {

inline constexpr double kSpawnClearance = 0.05;  // m above the lowest point

double spawn_height_for_urdf(const std::filesystem::path& urdf_path,
                             const std::vector<std::filesystem::path>& mesh_search_paths = {});

}  // namespace kinemora::ros2::generate
