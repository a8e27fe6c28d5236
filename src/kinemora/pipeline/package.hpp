#pragma once
// The package zip: one archive of the files a conversion wrote.
//
// write_package_zip(out_dir, urdf_path, mesh_dir, robot_name, written)
// writes out_dir/<robot_name>.zip (Deflate, fastest level; the members are
// read and deflated on several threads first), members in this
// order:
//   1. the URDF under its file name;
//   2. the side files <robot>.sdf, .mjcf.xml, .usd, .dmd.yaml, .world.sdf,
//      .provenance.json, in that order, each only when this run wrote it
//      (listed in `written.side_files`) and it is a regular file; then any
//      other listed side file directly in out_dir (a writer registered
//      later), in the order listed;
//   3. "meshes/<name>" for each file of `written.mesh_files` (files in
//      mesh_dir this run wrote), sorted by name;
//   4. every regular file of each package folder this run wrote (listed in
//      `written.package_dirs`, directly in out_dir: the description package,
//      then the MoveIt package), in the order listed, at any depth, sorted by
//      path component by component, named by its path relative to out_dir
//      with "/" separators.
// Only what this run wrote goes in: side files, meshes or packages left by an
// earlier run in the same folder stay out. Symbolic links are never followed
// nor stored, so nothing outside out_dir can enter the archive. The archive is
// written to a temporary name and renamed into place when complete, so a
// failure leaves the previous archive (or none), never a half one; the error
// (a missing URDF, an unreadable member, a write error) reaches the caller.
#include <filesystem>
#include <string>
#include <vector>

namespace kinemora::pipeline {

struct WrittenFiles {
  std::vector<std::filesystem::path> side_files;
  std::vector<std::filesystem::path> mesh_files;
  std::vector<std::filesystem::path> package_dirs;
};

// Member names of the archive write_package_zip would write, in order.
std::vector<std::pair<std::string, std::filesystem::path>> package_members(const std::filesystem::path& out_dir,
                                                                           const std::filesystem::path& urdf_path,
                                                                           const std::filesystem::path& mesh_dir,
                                                                           const std::string& robot_name,
                                                                           const WrittenFiles& written);

std::filesystem::path write_package_zip(const std::filesystem::path& out_dir, const std::filesystem::path& urdf_path,
                                        const std::filesystem::path& mesh_dir, const std::string& robot_name,
                                        const WrittenFiles& written);

}  // namespace kinemora::pipeline
