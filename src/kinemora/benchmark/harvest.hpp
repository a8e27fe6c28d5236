#pragma once
// The harvest of a folder of robot descriptions: every ".urdf" file below
// `corpus_dir` (sorted by path components) is sampled, its meshes read only
// inside its source folder (the first folder below `corpus_dir`), and either
// loads or is skipped with the reason: the loader's error text, or "no
// ground-truth joint between parts with geometry" for a sample with nothing
// to score (its part and joint counts are still given).
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace kinemora::benchmark {

struct HarvestEntry {
  std::string path;    // relative to the corpus folder, with '/'
  bool loaded = false;
  std::size_t parts = 0;
  std::size_t joints = 0;
  std::string reason;  // why it was skipped; empty when loaded
};

std::vector<HarvestEntry> harvest_urdf_folder(const std::filesystem::path& corpus_dir);

}  // namespace kinemora::benchmark
