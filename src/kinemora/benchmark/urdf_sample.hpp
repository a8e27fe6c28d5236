#pragma once
// A benchmark sample from a URDF on disk: one part per link that carries
// visual geometry, its visuals merged into one mesh placed in the world frame
// at the zero configuration, and one ground-truth joint per joint whose
// parent and child both became parts.
//
// A link without geometry that a revolute, continuous or prismatic joint
// moves from a part is the whole body that joint moves: its part holds the
// meshes of the links hanging from it by fixed joints (a bare flange with a
// gripper bolted on), under its name, and those links are no parts of their
// own. Their joints name that part instead, and a joint inside one body is
// left out. Below a bare joint parent nothing is merged.
//
// Visual geometry: boxes, spheres (icospheres of 3 subdivisions) and
// cylinders (32 sides) are meshed; a mesh reference is read only when it
// resolves to a regular file inside the robot's folder (links followed,
// checked after resolving) of at most `max_mesh_bytes`, in the file's own
// units times the <mesh> scale. A visual that cannot be meshed or read is
// skipped; a link left with nothing is no part.
//
// Ground truth, per kept joint: world_origin = the child frame's origin;
// world_axis only for "revolute", "continuous" and "prismatic" (exact
// spelling) with an axis of length above 1e-9, rotated into the world and
// normalised; limits when the limit element gives both bounds (any type);
// actuated only for those three types: effort > 0.
//
// Failures (std::runtime_error): fewer than two parts, "'<name>' yielded < 2
// parts with geometry"; a URDF that cannot be read or parsed, "failed to
// load '<path>': <reason>".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <Eigen/Geometry>

#include "kinemora/benchmark/sample.hpp"
#include "kinemora/engine/urdf_lenient.hpp"
#include "kinemora/geometry/mesh.hpp"

namespace kinemora::benchmark {

// Reads one mesh file into one triangle mesh (all its pieces merged), in the
// file's own units; throws on a file it cannot read.
using MeshFileReader = std::function<geometry::TriMesh(const std::filesystem::path&)>;

struct MeshSource {
  std::filesystem::path urdf_dir;   // relative references start here
  std::filesystem::path robot_dir;  // no mesh file outside this folder is read
  std::uintmax_t max_mesh_bytes = std::uintmax_t{256} << 20;
  MeshFileReader read;  // empty: the ingest mesh reader, without segmentation
};

// The file a mesh reference names: "package://<pkg>/<rest>" is looked up as
// <rest> and <pkg>/<rest> below the robot folder and as <rest> from the
// URDF's folder and its parent; other references (a leading "file://"
// removed) from the URDF's folder. Absent when no candidate is a regular
// file inside the robot folder within the size cap.
std::optional<std::filesystem::path> resolve_mesh_reference(const std::string& reference, const MeshSource& source);

// The link's visuals merged into one mesh in the world frame (`link_world`
// is the link frame's pose), first visual first; absent when none yields
// triangles.
std::optional<geometry::TriMesh> link_world_mesh(const engine::LooseLink& link, const Eigen::Isometry3d& link_world,
                                                 const MeshSource& source);

RobotSample sample_from_urdf(const engine::LooseUrdf& urdf, const std::string& name, const std::string& license_spdx,
                             const MeshSource& source);

// Reads and samples a URDF file; the name defaults to the path as given and
// the robot folder to the URDF's folder.
RobotSample load_sample_from_file(const std::filesystem::path& urdf_path, const std::string& name = "",
                                  const std::string& license_spdx = "",
                                  const std::optional<std::filesystem::path>& robot_dir = std::nullopt);

}  // namespace kinemora::benchmark
