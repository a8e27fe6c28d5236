#include "kinemora/data_dir.hpp"

#include <dlfcn.h>

#include <cstdlib>

namespace kinemora {
namespace {

// The folder of the binary object (executable or shared module) that holds
// this code.
std::filesystem::path object_dir() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&object_dir), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  std::error_code ec;
  auto path = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path() : path.parent_path();
}

}  // namespace

std::filesystem::path data_dir() {
  if (const char* env = std::getenv("KINEMORA_DATA_DIR"); env != nullptr && *env != '\0') {
    return env;
  }
  const std::filesystem::path here = object_dir();
  std::error_code ec;
  for (const auto& candidate : {here / "data", here.parent_path() / "share" / "kinemora" / "data"}) {
    if (!here.empty() && std::filesystem::is_directory(candidate, ec)) return candidate;
  }
  return KINEMORA_SOURCE_DATA_DIR;
}

std::filesystem::path data_file(std::string_view relative) { return data_dir() / relative; }

}  // namespace kinemora
