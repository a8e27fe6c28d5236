#include "kinemora/retrieval/index_cache.hpp"

#include <exception>
#include <string>

#include "kinemora/fs.hpp"
#include "kinemora/text.hpp"

namespace kinemora::retrieval {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<const Json> empty_index() {
  return std::make_shared<const Json>(Json{{"robots", Json::array()}});
}

// Anything but a record with "robots" is the empty index: the search then
// finds nothing, which is the intended fallback.
std::shared_ptr<const Json> read_index(const fs::path& path) {
  try {
    const std::string text = read_text_file(path);
    if (!decode_utf8(text)) return empty_index();
    Json parsed = parse_json(text);
    if (parsed.is_object() && parsed.contains("robots")) return std::make_shared<const Json>(std::move(parsed));
  } catch (const std::exception&) {
  }
  return empty_index();
}

}  // namespace

std::shared_ptr<const Json> IndexFileCache::get(const fs::path& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (key_ && *key_ == path) return value_;
  value_ = read_index(path);
  key_ = path;
  return value_;
}

}  // namespace kinemora::retrieval
