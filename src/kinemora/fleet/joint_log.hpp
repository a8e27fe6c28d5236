#pragma once
// Joint-state logs recorded on a real unit, reduced to per-joint statistics.
//
// read_joint_states picks the reader on the first next(): a folder, or a
// ".mcap", ".db3" or ".bag" file (suffix in any case) is a bag (`topic`
// selects one topic; only messages typed exactly sensor_msgs/msg/JointState
// are decoded, and a message without positions is skipped); ".csv" is CSV;
// anything else is JSON (a document starting "[" is an array of records, a
// ".json" object is one record or holds them in "records", otherwise JSON
// Lines with unparsable lines skipped). A record reads "name"/"names" and
// "position"/"positions", itself or wrapped in "msg"/"message". NaN,
// Infinity and -Infinity are numbers; a text position reads as Python's
// float() reads it. A CSV row yields the joint columns (header cells that
// are not empty and not t/time/timestamp/stamp/sec/nsec, any case) whose
// cells parse. Samples keep the log's order; nothing converts units.
//
// Failures, each at the next() that meets them: JointLogNotFoundError
// "joint-state log not found: <path>"; InvalidJointLogError for text that is
// not UTF-8, a record or position of the wrong kind, or a bag without a
// matching JointState topic ("no sensor_msgs/JointState topic in <path>
// [matching --topic <topic>]"); JsonParseError for a whole document that is
// not JSON; rosbag's errors for a malformed bag (ROS 1 bags are refused).
//
// summarize_log folds the samples into one trace per joint, in order of
// first appearance; index-paired names and positions, the longer list's
// tail ignored. A NaN position counts as a sample but never moves minimum or
// maximum (both stay NaN when the first position was NaN).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/json.hpp"

namespace kinemora::fleet {

KINEMORA_DECLARE_ERROR(JointLogNotFoundError, KinemoraError, "joint_log_not_found", 404);
KINEMORA_DECLARE_ERROR(InvalidJointLogError, KinemoraError, "invalid_joint_log", 422);

struct JointSample {
  std::vector<std::string> names;
  std::vector<double> positions;
};

struct JointTrace {
  std::string name;
  std::int64_t samples = 0;
  double minimum = 0.0;
  double maximum = 0.0;

  double span() const noexcept { return maximum - minimum; }
  // {"name", "samples", "min", "max", "span"}, numbers rounded to 6 places.
  Json to_dict() const;
};

// A single-pass sequence of samples: opens its input at the first next() and
// releases it at the end, on a failure, or when destroyed.
class JointStateStream {
 public:
  struct Reader;
  JointStateStream(std::filesystem::path log_path, std::optional<std::string> topic);
  JointStateStream(JointStateStream&&) noexcept;
  JointStateStream& operator=(JointStateStream&&) noexcept;
  ~JointStateStream();

  std::optional<JointSample> next();

 private:
  std::filesystem::path path_;
  std::optional<std::string> topic_;
  std::unique_ptr<Reader> reader_;
  bool done_ = false;
};

JointStateStream read_joint_states(const std::filesystem::path& log_path,
                                   std::optional<std::string> topic = std::nullopt);

using JointTraces = std::vector<std::pair<std::string, JointTrace>>;

JointTraces summarize_log(const std::filesystem::path& log_path, std::optional<std::string> topic = std::nullopt);

}  // namespace kinemora::fleet
