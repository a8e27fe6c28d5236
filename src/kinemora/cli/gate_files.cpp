/*
 * Helpers that make a work folder, write JSON reports and shape the values put in them. The two
 * JSON builders return new values and leave their input untouched, so a caller can sort a record
 * and still use the original.
 */
#include "kinemora/cli/gate_files.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "kinemora/fs.hpp"

namespace kinemora::cli {

namespace fs = std::filesystem;

fs::path make_kept_work_dir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp overwrites the six X in place, so the buffer must be writable and afterwards holds the
  // real folder name.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot create a temporary folder: " + std::string(std::strerror(errno)));
  return pattern;
}

void write_json_report(const fs::path& path, const Json& value) {
  // A bare name such as report.json has no parent, and there is then no folder to create.
  if (path.has_parent_path()) make_directories(path.parent_path());
  write_text_atomic(path, dump_json(value, JsonStyle::Indent2, /*ensure_ascii=*/true));
}

Json text_list(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const std::string& s : items) list.push_back(s);
  return list;
}

// Recurses through arrays and objects; array order is kept, so {"b":1,"a":[2,1]} becomes
// {"a":[2,1],"b":1}.
Json sorted_keys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  // UTF-8 byte order is code-point order.
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const std::string& key : keys) out[key] = sorted_keys(value.at(key));
  return out;
}

}  // namespace kinemora::cli
