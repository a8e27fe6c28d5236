#pragma once
// MeshResolver: a mesh reference of a URDF (`package://pkg/meshes/a.stl`,
// `model://...`, a relative or absolute path) to a file on disk, best effort
// and without a ROS package index.
//
// Search roots, in order: the URDF's folder, that folder's lexical parent (the
// package of the common pkg/urdf/robot.urdf layout), then the extra folders in
// the caller's order. `resolve` tries, in order:
//   1. an absolute reference as it stands;
//   2. the reference joined under each root;
//   3. the reference's file name anywhere below each root, taken literally
//      (no pattern), breadth first in name order, at most kMaxSearchDepth
//      folders deep; each root is walked once per resolver and remembered.
// "package://" and "model://" drop their package or model name; no other
// scheme is known, so `file:///x/a.stl` can only be found by its name a.stl.
// Every answer is a regular file (links followed) of at most kMaxMeshFileBytes
// that lies lexically under one of the roots, so a reference such as
// `../../etc/passwd` or `/etc/passwd` never reaches a file outside them. An
// answer is the path as found, not made absolute. A miss is nothing, never an
// error; folders that do not exist or cannot be read are skipped.
//
// The by-name cache makes `resolve` logically const and thread-safe; copies
// share it. A resolver lives for one audit or doctor run, so files added
// below a root after its first walk are found only through steps 1 and 2.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace kinemora::ros2::doctor {

class MeshResolver {
 public:
  static constexpr int kMaxSearchDepth = 8;
  static constexpr std::uintmax_t kMaxMeshFileBytes = std::uintmax_t{512} << 20;

  // `urdf_dir` absent: a description handed over as text, with no folder of
  // its own; only the extra folders are searched then.
  explicit MeshResolver(std::optional<std::filesystem::path> urdf_dir,
                        std::vector<std::filesystem::path> extra_paths = {});

  const std::optional<std::filesystem::path>& urdf_dir() const noexcept { return urdf_dir_; }
  const std::vector<std::filesystem::path>& extra_paths() const noexcept { return extra_paths_; }

  // The roots in search order, duplicates kept ("." is its own parent).
  std::vector<std::filesystem::path> search_roots() const;

  // The file `uri` (a mesh `filename` attribute) names, or nothing.
  std::optional<std::filesystem::path> resolve(std::optional<std::string_view> uri) const;

 private:
  struct NameIndex;
  std::optional<std::filesystem::path> urdf_dir_;
  std::vector<std::filesystem::path> extra_paths_;
  std::shared_ptr<NameIndex> names_;
};

}  // namespace kinemora::ros2::doctor
