#pragma once
// Every regular file below a folder with its bytes, by relative path: how a
// test shows that a refused or killed run left a folder as it was.
#include <filesystem>
#include <map>
#include <string>

#include "kinemora/fs.hpp"

namespace kinemora::testing {

inline std::map<std::string, std::string> files_below(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).generic_string()] = read_text_file(e.path());
  return out;
}

}  // namespace kinemora::testing
