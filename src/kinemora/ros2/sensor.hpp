#pragma once
// SensorSpec: one sensor a mission mounts on its robot, and sensor_gz_topic(s),
// the one topic name of a declared sensor (composition, the perception bridge
// and sensors mounted on a retrieved robot all name it through this).
//
// `validate` checks, in order: the type against kSensorTypes ("sensor.type"),
// rate_hz > 0, and a present offset having exactly three elements. The mount
// and the range are not checked.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::ros2 {

struct SensorSpec {
  Json type;                                      // required; kSensorTypes; null when absent
  std::optional<std::string> mount = "top";       // mount point, first topic segment
  double rate_hz = 10.0;                          // hertz
  Json range_m;                                   // metres, carried as read; null when absent
  std::optional<std::vector<double>> mount_offset;  // [x, y, z] metres in the base frame

  bool operator==(const SensorSpec&) const = default;

  void validate() const;

  // "type", "mount", "rate_hz" (a real), then "range_m" and "mount_offset"
  // only when present.
  Json to_dict() const;
  // "type" is required (MissingKeyError); "rate_hz" and the offset elements
  // are converted to finite reals (numbers, or texts holding one), anything
  // else raises ConversionError; an empty offset value is no offset; a mount
  // that is neither text nor null raises ConversionError.
  static SensorSpec from_dict(const Json& d);
};

// "/<mount>/<sensor_type>", with "sensor" for an absent or empty mount;
// nothing is trimmed, cased or checked.
std::string sensor_gz_topic(const std::optional<std::string>& mount, std::string_view sensor_type);

// The topic of each of a robot's sensors, given as (mount, type) in order:
// sensor_gz_topic(mount, type), except that sensors that would share one
// topic (two lidar_2d on one mount; library::shared_topics) each go under a
// namespace of their own, "/<type>_<k>" in front for the k-th of them (k = 1,
// 2, ... in list order). Composition, the bridge and the scan consumers all
// name a sensor's topic through this, so they agree.
std::vector<std::string> sensor_gz_topics(
    const std::vector<std::pair<std::optional<std::string>, std::string>>& sensors);
// The same for declared sensors (a type that is no text counts as "").
std::vector<std::string> sensor_gz_topics(const std::vector<SensorSpec>& sensors);

}  // namespace kinemora::ros2
