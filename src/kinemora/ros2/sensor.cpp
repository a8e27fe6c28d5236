/*
 * Reads a sensor declaration from JSON, checks it, writes it back and derives its simulator topic.
 * Reading converts shapes and numbers but leaves the type, the rate's sign and the offset's length
 * unchecked, so validate is a separate step to run before those are relied on. Topic naming works
 * on a whole list, because whether one name needs a prefix depends on the others.
 */
#include "kinemora/ros2/sensor.hpp"

#include <map>

#include "kinemora/library/sensors.hpp"
#include "kinemora/ros2/contract.hpp"

namespace kinemora::ros2 {

void SensorSpec::validate() const {
  check_enum(type, kSensorTypes, "sensor.type");
  require(rate_hz > 0.0, "sensor.rate_hz must be > 0");
  if (mount_offset) require(mount_offset->size() == 3, "sensor.mount_offset must be [x, y, z]");
}

Json SensorSpec::to_dict() const {
  Json out = Json::object();
  out["type"] = type;
  // Null is written out, not dropped: from_dict gives a missing mount the default "top", so
  // leaving the key out would turn a sensor without a mount into a top-mounted one.
  out["mount"] = mount ? Json(*mount) : Json();
  out["rate_hz"] = rate_hz;
  if (!range_m.is_null()) out["range_m"] = range_m;
  if (mount_offset) out["mount_offset"] = *mount_offset;
  return out;
}

SensorSpec SensorSpec::from_dict(const Json& d) {
  const Json& o = object_or_empty(d, "SensorSpec");
  if (!o.contains("type")) throw MissingKeyError("sensor has no 'type'");
  SensorSpec s;
  s.type = o["type"];
  if (o.contains("mount")) {
    const Json& mount = o["mount"];
    if (mount.is_null()) {
      s.mount.reset();
    } else if (mount.is_string()) {
      s.mount = mount.get<std::string>();
    } else {
      throw ConversionError("sensor.mount must be a text or null, got " + literal(mount));
    }
  }
  if (o.contains("rate_hz")) s.rate_hz = to_real(o["rate_hz"], "sensor.rate_hz");
  if (o.contains("range_m")) s.range_m = o["range_m"];
  if (o.contains("mount_offset") && json_truthy(o["mount_offset"])) {
    const Json& offset = o["mount_offset"];
    if (!offset.is_array()) {
      throw ConversionError("sensor.mount_offset must be a list of numbers, got " + literal(offset));
    }
    std::vector<double> xyz;
    for (const Json& element : offset) xyz.push_back(to_real(element, "sensor.mount_offset"));
    s.mount_offset = std::move(xyz);
  }
  return s;
}

std::string sensor_gz_topic(const std::optional<std::string>& mount, std::string_view sensor_type) {
  const std::string first = mount && !mount->empty() ? *mount : std::string("sensor");
  return "/" + first + "/" + std::string(sensor_type);
}

std::vector<std::string> sensor_gz_topics(
    const std::vector<std::pair<std::optional<std::string>, std::string>>& sensors) {
  // Every element is set, which is what permits the unchecked dereferences below.
  std::vector<std::optional<std::string>> plain;
  for (const auto& [mount, type] : sensors) plain.push_back(sensor_gz_topic(mount, type));
  const std::vector<bool> shared = library::shared_topics(plain);
  std::map<std::string, int> seen;
  std::vector<std::string> topics;
  for (std::size_t i = 0; i < sensors.size(); ++i) {
    if (!shared[i]) {
      topics.push_back(*plain[i]);
      continue;
    }
    // Counted per plain topic. Two lidar_2d on "top" become "/lidar_2d_1/top/lidar_2d" and
    // "/lidar_2d_2/top/lidar_2d", and a colliding pair on "rear" starts again at 1. Reordering the
    // list therefore renames colliding sensors.
    const int k = ++seen[*plain[i]];
    topics.push_back("/" + sensors[i].second + "_" + std::to_string(k) + *plain[i]);
  }
  return topics;
}

std::vector<std::string> sensor_gz_topics(const std::vector<SensorSpec>& sensors) {
  std::vector<std::pair<std::optional<std::string>, std::string>> declared;
  for (const SensorSpec& s : sensors) declared.emplace_back(s.mount, s.type.is_string() ? s.type.get<std::string>() : "");
  return sensor_gz_topics(declared);
}

}  // namespace kinemora::ros2
