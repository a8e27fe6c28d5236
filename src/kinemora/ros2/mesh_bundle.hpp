#pragma once
// Mesh bundling for the description package: find the mesh references of a
// URDF text, locate each file, give each distinct file one name in the
// package's meshes/ directory, copy them there and rewrite the references to
// package://<pkg>/meshes/<name>. The URDF is handled as text: only the
// rewritten attribute values change.
//
// References: the double-quoted `filename` value of every <mesh ...> element
// (comments included), distinct, in document order.
//
// Resolving (resolve_mesh_file): the reference trimmed; a leading
// "package://<name>/" or "model://<name>/" dropped; then, in order, the
// reference as an absolute path, each root joined with it, and a search of
// each root's tree for an entry named exactly like its last component (a
// literal name, never a pattern; the first in path order). A file only
// counts when it lies inside the root it was found through (its real path,
// links resolved), so a reference cannot pull in a file from elsewhere on
// the machine ("../../etc/passwd", an absolute path outside the roots).
//
// Names (Claims::assign): the base name; when another file holds it,
// "<parent dir>_<base>", then "<parent dir>_<i>_<base>" for i = 1, 2, ...
// A file keeps the name it was first given. Claims are made in the order
// planned (document order), so which of two same-named files keeps the bare
// name is fixed.
//
// Copying: a target that already holds the same bytes is left alone; one
// with other bytes (a mesh changed since the last export) is replaced
// atomically; a target that is a directory is left alone. A failing copy
// is reported, not raised.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kinemora::ros2 {

std::vector<std::string> mesh_references(std::string_view urdf_text);

std::optional<std::filesystem::path> resolve_mesh_file(std::string_view reference,
                                                       const std::vector<std::filesystem::path>& roots);

// Destination name -> source (absolute, links resolved), in claiming order.
class MeshClaims {
 public:
  std::string assign(const std::filesystem::path& source);
  const std::vector<std::pair<std::string, std::filesystem::path>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::filesystem::path>> entries_;
  std::map<std::string, std::size_t> by_name_;
};

struct MeshPlan {
  std::map<std::string, std::string> reference_to_dest;
  std::vector<std::string> unresolved;  // references found nowhere, document order
};

MeshPlan plan_mesh_copies(std::string_view urdf_text, const std::vector<std::filesystem::path>& roots,
                          MeshClaims& claims);

// Copies every claimed file into dest_dir; returns one line per failed copy.
std::vector<std::string> copy_planned_meshes(const MeshClaims& claims, const std::filesystem::path& dest_dir);

std::string rewrite_mesh_uris(std::string_view urdf_text, std::string_view pkg,
                              const std::map<std::string, std::string>& reference_to_dest);

}  // namespace kinemora::ros2
