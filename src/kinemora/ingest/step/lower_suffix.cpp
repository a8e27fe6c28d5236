// lower_suffix (flat_read.hpp), apart from the reading: the mate scanner
// uses it, and it must not bring OpenCASCADE along.
#include <string>

#include "kinemora/ingest/step/flat_read.hpp"

namespace kinemora::ingest::step {

std::string lower_suffix(const std::filesystem::path& path) {
  std::string suffix = path.extension().string();
  for (char& c : suffix)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return suffix;
}

}  // namespace kinemora::ingest::step
