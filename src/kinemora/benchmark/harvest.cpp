/*
 * Walks a folder tree for URDF files, sorts what it finds and tries to load each one, turning
 * every outcome into an entry. A file that fails to load does not stop the others.
 */
#include "kinemora/benchmark/harvest.hpp"

#include <algorithm>
#include <system_error>

#include "kinemora/benchmark/urdf_sample.hpp"
#include "kinemora/text.hpp"

namespace kinemora::benchmark {

namespace fs = std::filesystem;

std::vector<HarvestEntry> harvest_urdf_folder(const fs::path& corpus_dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  // Errors go to `ec` instead of being thrown: an unreadable corpus folder gives an empty list,
  // and a failure midway ends the walk with the files found so far.
  fs::recursive_directory_iterator it(corpus_dir, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code fec;
    if (name.size() > 5 && ascii_lower(name.substr(name.size() - 5)) == ".urdf" && fs::is_regular_file(it->path(), fec))
      files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  std::vector<HarvestEntry> out;
  for (const fs::path& file : files) {
    HarvestEntry entry;
    const fs::path rel = file.lexically_relative(corpus_dir);
    entry.path = rel.generic_string();
    try {
      // For "acme/arm/arm.urdf" the first component of `rel` is "acme", so the loader is given
      // corpus_dir/acme, not the URDF's own folder.
      const RobotSample sample = load_sample_from_file(file, entry.path, "", corpus_dir / *rel.begin());
      entry.parts = sample.parts.size();
      entry.joints = sample.gt_joints.size();
      entry.loaded = entry.joints > 0;
      if (!entry.loaded) entry.reason = "no ground-truth joint between parts with geometry";
    } catch (const std::exception& e) {
      entry.reason = e.what();
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace kinemora::benchmark
