#pragma once
// Reading a prior table file, shared by the name and motion priors.
//
// read_prior_table(path, required_key): the file's JSON object when it parses
// and holds `required_key`; otherwise an empty object. A missing file is
// normal (the tables are optional data) and is silent; a file that exists but
// cannot be read, is not JSON or has the wrong shape gives one warning on
// standard error per process and path, and the conversion goes on without
// that table. Never throws.
//
// TableCache: the one-entry, process-wide cache of a table loader, keyed by
// the path argument (an absent argument is one key). Safe for concurrent use:
// two threads that miss at once may both read the file; both get a complete
// table and either result is kept. The cached table is never modified.
//
// warn_once(line): writes the line to standard error unless this process
// already wrote it.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kinemora/json.hpp"

namespace kinemora::priors {

using TablePtr = std::shared_ptr<const Json>;

std::shared_ptr<Json> read_prior_table(const std::filesystem::path& path, std::string_view required_key);

class TableCache {
 public:
  // The cached table for `key`, or the result of load() stored under it.
  template <class Load>
  TablePtr get(const std::optional<std::filesystem::path>& key, Load load) {
    {
      std::lock_guard lock(mutex_);
      if (table_ && key_ == key) return table_;
    }
    TablePtr fresh = load();
    std::lock_guard lock(mutex_);
    key_ = key;
    table_ = std::move(fresh);
    return table_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    table_.reset();
    key_.reset();
  }

 private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> key_;
  TablePtr table_;
};

void warn_once(const std::string& line);

}  // namespace kinemora::priors
