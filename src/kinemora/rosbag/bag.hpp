#pragma once
// A recorded ROS 2 bag read as plain data: its connections (topic, message
// type, serialization) and the raw bytes of the messages on chosen ones.
//
// open_bag takes a ".db3" file (SQLite storage), a ".mcap" file (MCAP with
// uncompressed, zstd or lz4 chunks) or a bag folder whose "metadata.yaml"
// lists its storage files (names inside the folder only). A ".bag" file
// (ROS 1) is refused with UnsupportedInputError. Everything the file says is
// checked before it is used: every length against the bytes that remain,
// decompressed sizes against the declared size (and kMaxChunkBytes), CRCs
// where the writer stored them. A malformed bag is BagReadError, at open or
// at the read that meets the fault; messages handed out before stay handed
// out. SQLite files are opened read-only and immutable, and the selection is
// bound as parameters, never spliced into the query.
//
// Messages come in stored order: SQLite by time stamp (then row), MCAP and
// the files of a folder as written (writers store them by recording time).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/errors.hpp"

namespace kinemora::rosbag {

KINEMORA_DECLARE_ERROR(BagReadError, KinemoraError, "invalid_bag", 422);

// The largest chunk (decompressed) or message a reader takes into memory.
inline constexpr std::size_t kMaxChunkBytes = std::size_t{256} << 20;

struct Connection {
  std::string topic;
  std::string msgtype;        // "sensor_msgs/msg/JointState"
  std::string serialization;  // "cdr"
};

// Which messages to deliver: exactly this type in CDR, on `topic` when given.
struct MessageFilter {
  std::string msgtype;
  std::optional<std::string> topic;
  bool matches(const Connection& c) const;
};

struct BagMessage {
  std::size_t connection = 0;  // index into connections()
  std::int64_t timestamp_ns = 0;
  std::string data;  // the serialized message
};

class BagReader {
 public:
  virtual ~BagReader() = default;
  virtual const std::vector<Connection>& connections() const = 0;
  // Starts delivering the messages `filter` selects; may be called once.
  virtual void select(const MessageFilter& filter) = 0;
  // The next selected message, or false at the end.
  virtual bool next(BagMessage& out) = 0;
};

std::unique_ptr<BagReader> open_bag(const std::filesystem::path& path);

}  // namespace kinemora::rosbag
