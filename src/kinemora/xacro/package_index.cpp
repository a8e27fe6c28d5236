/*
 * Walks folder trees parent first and indexes each package folder by the name in its package.xml,
 * passing over manifests that fail to load or give no name.
 */
#include "kinemora/xacro/package_index.hpp"

#include <pugixml.hpp>

#include <algorithm>

#include "kinemora/text.hpp"

namespace kinemora::xacro {

namespace fs = std::filesystem;

namespace {

void scan(const fs::path& folder, int depth_left, PackageIndex& index) {
  std::error_code ec;
  const fs::path manifest = folder / "package.xml";
  if (fs::is_regular_file(manifest, ec)) {
    pugi::xml_document doc;
    if (doc.load_file(manifest.c_str())) {
      const std::string name = strip_ascii_whitespace(doc.child("package").child_value("name"));
      if (!name.empty()) index.emplace(name, folder);
    }
  }
  // A depth of 0 checks only the folder itself, 1 also its direct children, even when the folder
  // is a package.
  if (depth_left <= 0) return;
  std::vector<fs::path> subfolders;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Skipping symlinks keeps a link to a parent from causing repeated scans.
    if (it->is_directory(ec) && !it->is_symlink(ec)) subfolders.push_back(it->path());
  }
  // Directory iteration order is unspecified, so sorting makes insertion order repeatable.
  std::sort(subfolders.begin(), subfolders.end());
  for (const fs::path& sub : subfolders) scan(sub, depth_left - 1, index);
}

}  // namespace

PackageIndex scan_package_index(const std::vector<fs::path>& folders, int max_depth) {
  PackageIndex index;
  for (const fs::path& folder : folders) scan(folder, max_depth, index);
  return index;
}

}  // namespace kinemora::xacro
