/*
 * Opens a bag from a single storage file or from a folder and gives both the same reader
 * interface. For a folder, the metadata supplies the file names and the storage kind, each file
 * gets its own reader, and FolderBag chains them behind one merged connection list. A caller
 * selects once and then calls next until it returns false.
 */
#include "kinemora/rosbag/bag.hpp"

#include <yaml-cpp/yaml.h>

#include "kinemora/fs.hpp"
#include "kinemora/rosbag/storage.hpp"
#include "kinemora/safe_path.hpp"
#include "kinemora/text.hpp"

namespace kinemora::rosbag {
namespace fs = std::filesystem;
namespace {

// 1 << 20 is 1,048,576 bytes, the most metadata that is loaded and parsed.
constexpr std::uintmax_t kMaxMetadataBytes = 1 << 20;

// A .db3 or .mcap suffix wins over the declared storage, so a .db3 file opens as SQLite even when
// the metadata says "mcap". The declared storage decides for other suffixes. Bare files come with
// an empty storage, which leaves the suffix alone to decide.
std::unique_ptr<BagReader> open_storage(const fs::path& file, const std::string& storage) {
  const std::string suffix = ascii_lower(file.extension().string());
  if (suffix == ".db3" || (suffix != ".mcap" && storage == "sqlite3")) return detail::open_sqlite_bag(file);
  if (suffix == ".mcap" || storage == "mcap") return detail::open_mcap_bag(file);
  if (suffix == ".bag") throw UnsupportedInputError(file.string() + ": ROS 1 bags are not read by this build");
  throw BagReadError(file.string() + ": unknown bag storage '" + storage + "'");
}

// The storage files a bag folder's metadata.yaml lists, in its order.
std::vector<fs::path> folder_files(const fs::path& dir, std::string& storage) {
  const fs::path meta = dir / "metadata.yaml";
  std::error_code ec;
  if (!fs::is_regular_file(meta, ec)) throw BagReadError(dir.string() + ": not a bag folder (no metadata.yaml)");
  // On failure file_size returns the largest uintmax_t value, so a file whose size cannot be read
  // is rejected here too.
  if (fs::file_size(meta, ec) > kMaxMetadataBytes) throw BagReadError(meta.string() + ": too large");
  std::vector<fs::path> files;
  try {
    const YAML::Node info = YAML::Load(read_text_file(meta))["rosbag2_bagfile_information"];
    if (!info || !info.IsMap()) throw BagReadError(meta.string() + ": no rosbag2_bagfile_information");
    // Optional: without it storage stays as the caller set it, and the file suffixes must decide.
    if (const YAML::Node s = info["storage_identifier"]; s && s.IsScalar()) storage = s.as<std::string>();
    const YAML::Node paths = info["relative_file_paths"];
    if (!paths || !paths.IsSequence()) throw BagReadError(meta.string() + ": no relative_file_paths");
    for (const YAML::Node& p : paths) {
      if (!p.IsScalar()) throw BagReadError(meta.string() + ": a relative_file_paths entry is not a name");
      // A name that join_under refuses raises UnsafePathError, which is turned into a BagReadError
      // below.
      files.push_back(join_under(dir, p.as<std::string>()));
    }
  } catch (const YAML::Exception& e) {
    throw BagReadError(meta.string() + ": " + e.what());
  } catch (const UnsafePathError& e) {
    throw BagReadError(meta.string() + ": " + e.message());
  }
  if (files.empty()) throw BagReadError(meta.string() + ": lists no storage files");
  return files;
}

// The storage files of one bag, read one after the other.
class FolderBag final : public BagReader {
 public:
  // Connections equal in topic, type and serialization are merged. If the first file has /a and /b
  // and the second /b and /c, alike in type and serialization, the merged list is /a, /b, /c and
  // the maps are {0, 1} and {1, 2}.
  explicit FolderBag(std::vector<std::unique_ptr<BagReader>> parts) : parts_(std::move(parts)) {
    for (const auto& part : parts_) {
      std::vector<std::size_t> map;
      for (const Connection& c : part->connections()) {
        std::size_t i = 0;
        while (i < connections_.size() && !(connections_[i].topic == c.topic && connections_[i].msgtype == c.msgtype &&
                                            connections_[i].serialization == c.serialization))
          ++i;
        if (i == connections_.size()) connections_.push_back(c);
        map.push_back(i);
      }
      maps_.push_back(std::move(map));
    }
  }
  const std::vector<Connection>& connections() const override { return connections_; }
  void select(const MessageFilter& filter) override {
    // Every part is selected up front, because next moves on to a later part without selecting it.
    for (auto& part : parts_) part->select(filter);
  }
  // Stays on a part until it is drained, then moves on for good. Time stamps are not compared
  // across parts, so the order of the files sets the order of the messages.
  bool next(BagMessage& out) override {
    for (; current_ < parts_.size(); ++current_) {
      if (parts_[current_]->next(out)) {
        // The part wrote its own index; callers need the one into the merged list.
        out.connection = maps_[current_][out.connection];
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<std::unique_ptr<BagReader>> parts_;
  // maps_[p][i] is the merged index of connection i of part p, so it must stay parallel to parts_.
  std::vector<std::vector<std::size_t>> maps_;
  std::vector<Connection> connections_;
  std::size_t current_ = 0;
};

}  // namespace

bool MessageFilter::matches(const Connection& c) const {
  return c.msgtype == msgtype && c.serialization == "cdr" && (!topic || c.topic == *topic);
}

std::unique_ptr<BagReader> open_bag(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return open_storage(path, "");
  std::string storage;
  std::vector<std::unique_ptr<BagReader>> parts;
  // All files are opened before any message is read, so one that fails to open fails the whole bag
  // at once.
  for (const fs::path& file : folder_files(path, storage)) parts.push_back(open_storage(file, storage));
  // A single file needs no index translation, so its reader is handed out directly. An empty list
  // cannot arrive here, as folder_files throws first.
  if (parts.size() == 1) return std::move(parts.front());
  return std::make_unique<FolderBag>(std::move(parts));
}

}  // namespace kinemora::rosbag
