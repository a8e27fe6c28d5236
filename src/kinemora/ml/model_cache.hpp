#pragma once
// Where learned models are found, and the process-wide memo of loaded learned models: at most `capacity` entries,
// least recently used dropped, each keyed by the model directory's text and
// the modification time of the model file in it (absent file included), so a
// file written, replaced or removed is seen at the next call. A load that
// answers "no model" (null) is remembered like a loaded one; a load that
// throws is not. One mutex guards the memo and is held while a model loads,
// so a file is read once however many threads ask at once. Callers share the
// loaded model read-only.
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kinemora::ml {

// The model directory for `file_name`: KINEMORA_MODEL_DIR when set; else
// "out/corpus/models" when it holds the file; else "models" under the data
// root when that holds it (the models shipped with the data); else
// "out/corpus/models". Read now.
std::filesystem::path resolve_model_dir(const std::string& file_name);

// The one line a model file that is present but unusable gives, on the error
// stream: "[WARNING] <what> unavailable: <file>: <reason>", the reason cut
// at its first line break (library messages may run over several).
void warn_model_unavailable(const std::string& what, const std::filesystem::path& file, const std::string& reason);

template <class T>
class ModelCache {
 public:
  using Loader = std::function<std::shared_ptr<const T>(const std::filesystem::path& file)>;

  explicit ModelCache(std::size_t capacity = 2) : capacity_(capacity) {}

  // The model of `dir / file_name`, loaded by `load` when not remembered.
  std::shared_ptr<const T> get(const std::filesystem::path& dir, const std::string& file_name, const Loader& load) {
    const std::filesystem::path file = dir / file_name;
    std::error_code ec;
    std::optional<std::filesystem::file_time_type> mtime;
    if (std::filesystem::is_regular_file(file, ec)) {
      const auto t = std::filesystem::last_write_time(file, ec);
      if (!ec) mtime = t;
    }
    const std::string key = dir.string();
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->key != key || it->mtime != mtime) continue;
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().model;
    }
    std::shared_ptr<const T> model = load(file);
    entries_.remove_if([&](const Entry& e) { return e.key == key; });
    entries_.push_front({key, mtime, model});
    while (entries_.size() > capacity_) entries_.pop_back();
    return model;
  }

 private:
  struct Entry {
    std::string key;
    std::optional<std::filesystem::file_time_type> mtime;
    std::shared_ptr<const T> model;
  };
  std::size_t capacity_;
  std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
};

}  // namespace kinemora::ml
