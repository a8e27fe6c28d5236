#pragma once
// The one-entry cache behind both index loaders (nearest.hpp and
// candidates.hpp): the document of the last path asked for, read again only
// when another path is asked for. A file that is missing, unreadable, not
// UTF-8, not JSON or not a record with "robots" is the empty index
// {"robots": []}, cached like any other. Thread-safe; the shared document is
// never modified.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "kinemora/json.hpp"

namespace kinemora::retrieval {

class IndexFileCache {
 public:
  std::shared_ptr<const Json> get(const std::filesystem::path& path);

 private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> key_;
  std::shared_ptr<const Json> value_;
};

}  // namespace kinemora::retrieval
