/*
 * Picks the run-time data root by trying sources in turn, with a compiled-in path as the last
 * resort.
 */
#include "kinemora/data_dir.hpp"

#include <cstdlib>

#include "kinemora/runtime_library.hpp"

namespace kinemora {

std::filesystem::path data_dir() {
  if (const char* env = std::getenv("KINEMORA_DATA_DIR"); env != nullptr && *env != '\0') {
    return env;
  }
  const std::filesystem::path here = own_object_folder();
  std::error_code ec;
  for (const auto& candidate : {here / "data", here.parent_path() / "share" / "kinemora" / "data"}) {
    // With an empty `here` the first candidate would be the relative path "data", hence the guard.
    if (!here.empty() && std::filesystem::is_directory(candidate, ec)) return candidate;
  }
  return KINEMORA_SOURCE_DATA_DIR;
}

std::filesystem::path data_file(std::string_view relative) { return data_dir() / relative; }

}  // namespace kinemora
