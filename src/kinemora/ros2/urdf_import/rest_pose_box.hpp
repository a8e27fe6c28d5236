#pragma once
// The world-aligned box around an existing URDF at its rest pose (every
// joint at zero, each child placed by its joint's <origin> alone), in the
// file's units.
//
// geometry_local_corners(geometry, meshes): the points of one <geometry> in
// its own frame. The first of mesh, box, cylinder, sphere present decides
// alone: a mesh gives its stored vertices times the `scale` attribute
// (missing entries 1), or nothing when the file is not found or does not
// load; a primitive gives the 8 corners of its enclosing box (box: size / 2;
// cylinder: radius, radius, length / 2 about local z; sphere: radius), x
// slowest and z fastest, missing sizes 0. No known child: nothing.
//
// world_aabb(root, search_paths): (min, max) over the links a root link
// reaches: every collision geometry of a link, its visual geometry only when
// no collision geometry measured; each point through the link's rest-pose
// transform times its element's <origin>. Nothing when nothing measured.
// Mesh references resolve through the doctor's MeshResolver over
// `search_paths` only (under those roots, regular files, size cap). A
// number that does not read throws std::invalid_argument; the joint
// reader's ModelFromUrdfError passes through.
//
// bounding_box_extents: max - min of world_aabb, or nothing.
// resolve_mesh_path: the file a mesh reference names under the roots.
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "kinemora/export/xml_tree.hpp"
#include "kinemora/ros2/doctor/mesh_resolve.hpp"

namespace kinemora::ros2 {

using SearchPaths = std::vector<std::filesystem::path>;

std::optional<std::filesystem::path> resolve_mesh_path(std::string_view ref, const SearchPaths& search_paths);

std::optional<std::vector<Eigen::Vector3d>> geometry_local_corners(const formats::XmlElement& geometry,
                                                                   const doctor::MeshResolver& meshes);

std::optional<std::pair<Eigen::Vector3d, Eigen::Vector3d>> world_aabb(const formats::XmlElement& root,
                                                                      const SearchPaths& search_paths = {});

std::optional<std::array<double, 3>> bounding_box_extents(const formats::XmlElement& root,
                                                          const SearchPaths& search_paths = {});

}  // namespace kinemora::ros2
