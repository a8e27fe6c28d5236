#pragma once
// The real robots a benchmark measures: the folder that holds them and the
// robot folders in it.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace kinemora::bench {

// `given` when set, else $KINEMORA_ROBOTS_DIR, else ../shared/robots beside
// `source_dir` (the repository); nothing, with the error on the error stream
// naming `program`, when that is no folder.
inline std::optional<std::filesystem::path> robots_root(std::filesystem::path given, const std::string& program,
                                                        const std::filesystem::path& source_dir) {
  if (given.empty()) {
    const char* env = std::getenv("KINEMORA_ROBOTS_DIR");
    given = env != nullptr && *env != '\0' ? std::filesystem::path(env) : source_dir / ".." / "shared" / "robots";
  }
  if (!std::filesystem::is_directory(given)) {
    std::cerr << program << ": error: no robots folder at " << given.string()
              << " (give --robots DIR or set KINEMORA_ROBOTS_DIR)\n";
    return std::nullopt;
  }
  return given;
}

// The robot folders a benchmark reads by default: $KINEMORA_ROBOTS_DIR (one
// or more folders, ':'-separated) when set, else ../shared/robots and
// ../shared/robots2 beside `source_dir` (the repository), those that exist.
inline std::vector<std::filesystem::path> default_robot_roots(const std::filesystem::path& source_dir) {
  std::vector<std::filesystem::path> roots;
  if (const char* env = std::getenv("KINEMORA_ROBOTS_DIR"); env != nullptr && *env != '\0') {
    std::string list = env;
    for (std::size_t at = 0; at <= list.size();) {
      const std::size_t end = std::min(list.find(':', at), list.size());
      if (end > at) roots.emplace_back(list.substr(at, end - at));
      at = end + 1;
    }
    return roots;
  }
  for (const char* name : {"robots", "robots2"}) {
    const auto dir = source_dir / ".." / "shared" / name;
    if (std::filesystem::is_directory(dir)) roots.push_back(dir);
  }
  return roots;
}

// The folders under `root` that hold every file of `needs`, sorted, only
// those named in `only` when it is not empty.
inline std::vector<std::filesystem::path> robot_folders(const std::filesystem::path& root,
                                                        const std::vector<std::string>& needs,
                                                        const std::vector<std::string>& only) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(root)) {
    if (!e.is_directory()) continue;
    const std::string name = e.path().filename().string();
    if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
    if (std::all_of(needs.begin(), needs.end(), [&](const std::string& f) { return std::filesystem::exists(e.path() / f); }))
      out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kinemora::bench
