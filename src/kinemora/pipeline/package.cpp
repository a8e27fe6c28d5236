#include "kinemora/pipeline/package.hpp"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace kinemora::pipeline {
namespace fs = std::filesystem;
namespace {

bool is_plain_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

bool is_plain_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

bool listed(const std::vector<fs::path>& list, const fs::path& p) {
  const auto norm = p.lexically_normal();
  return std::any_of(list.begin(), list.end(), [&](const fs::path& q) { return q.lexically_normal() == norm; });
}

// Path order component by component, each compared by character code.
bool component_less(const fs::path& a, const fs::path& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const fs::path& x, const fs::path& y) { return x.string() < y.string(); });
}

std::string slashed(const fs::path& p) {
  std::string s = p.generic_string();
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

[[noreturn]] void zip_fail(zip_t* z, const std::string& what) {
  std::string reason = z ? zip_strerror(z) : "unknown error";
  throw std::runtime_error("package zip: " + what + ": " + reason);
}

}  // namespace

std::vector<std::pair<std::string, fs::path>> package_members(const fs::path& out_dir, const fs::path& urdf_path,
                                                              const fs::path& mesh_dir, const std::string& robot_name,
                                                              const WrittenFiles& written) {
  std::vector<std::pair<std::string, fs::path>> members;
  members.emplace_back(urdf_path.filename().string(), urdf_path);
  for (const char* suffix : {".sdf", ".mjcf.xml", ".usd", ".dmd.yaml", ".world.sdf", ".provenance.json"}) {
    const fs::path p = out_dir / (robot_name + suffix);
    if (listed(written.side_files, p) && is_plain_file(p)) members.emplace_back(p.filename().string(), p);
  }
  // Side files of other writers, in the order they were written; only files
  // directly in out_dir, so a writer cannot pull anything else in.
  for (const auto& p : written.side_files) {
    const bool known = std::any_of(members.begin(), members.end(), [&](const auto& m) { return m.second == p; });
    if (!known && out_dir / p.filename() == p && is_plain_file(p)) members.emplace_back(p.filename().string(), p);
  }
  std::vector<fs::path> meshes;
  for (const auto& m : written.mesh_files) {
    const fs::path p = mesh_dir / m.filename();
    if (is_plain_file(p) && !listed(meshes, p)) meshes.push_back(p);
  }
  std::sort(meshes.begin(), meshes.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  for (const auto& p : meshes) members.emplace_back("meshes/" + p.filename().string(), p);
  for (const fs::path& root : written.package_dirs) {
    if (out_dir / root.filename() != root || !is_plain_dir(root)) continue;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_symlink()) continue;  // neither followed nor stored
      if (it->is_regular_file()) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end(), component_less);
    for (const auto& f : files) members.emplace_back(slashed(f.lexically_relative(out_dir)), f);
  }
  return members;
}

fs::path write_package_zip(const fs::path& out_dir, const fs::path& urdf_path, const fs::path& mesh_dir,
                           const std::string& robot_name, const WrittenFiles& written) {
  if (!is_plain_file(urdf_path)) throw std::runtime_error("package zip: URDF not found: " + urdf_path.string());
  const auto members = package_members(out_dir, urdf_path, mesh_dir, robot_name, written);
  const fs::path target = out_dir / (robot_name + ".zip");
  const fs::path temp = out_dir / ("." + robot_name + ".zip.part");
  fs::remove(temp);
  int err = 0;
  zip_t* z = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    const std::string reason = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error("package zip: cannot create " + temp.string() + ": " + reason);
  }
  try {
    for (const auto& [name, path] : members) {
      if (!is_plain_file(path)) throw std::runtime_error("package zip: member vanished: " + path.string());
      zip_source_t* src = zip_source_file(z, path.c_str(), 0, -1);
      if (!src) zip_fail(z, "cannot read " + path.string());
      const zip_int64_t idx = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
      if (idx < 0) {
        zip_source_free(src);
        zip_fail(z, "cannot add " + name);
      }
      // The fastest deflate level: the meshes are binary STL, which the
      // higher levels shrink by a few per cent at several times the cost.
      if (zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1) < 0)
        zip_fail(z, "cannot compress " + name);
    }
    if (zip_close(z) < 0) zip_fail(z, "cannot write " + temp.string());
  } catch (...) {
    zip_discard(z);
    std::error_code ec;
    fs::remove(temp, ec);
    throw;
  }
  fs::rename(temp, target);
  return target;
}

}  // namespace kinemora::pipeline
