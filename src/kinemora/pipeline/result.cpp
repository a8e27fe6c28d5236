/*
 * Sorts the recorded outputs into files and folders by asking the disk at each call, then joins
 * the two lists.
 */
#include "kinemora/pipeline/result.hpp"

namespace kinemora::pipeline {

std::vector<std::pair<std::string, std::filesystem::path>> ConversionResult::format_paths() const {
  std::vector<std::pair<std::string, std::filesystem::path>> files{{formats::kUrdf, urdf_path}};
  std::vector<std::pair<std::string, std::filesystem::path>> folders;
  for (const auto& [name, path] : outputs) {
    std::error_code ec;
    // With the error code passed, a path that cannot be queried counts as absent instead of
    // throwing.
    if (!std::filesystem::exists(path, ec)) continue;
    (std::filesystem::is_directory(path, ec) ? folders : files).emplace_back(name, path);
  }
  files.insert(files.end(), folders.begin(), folders.end());
  return files;
}

}  // namespace kinemora::pipeline
