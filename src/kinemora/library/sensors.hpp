#pragma once
// Catalog sensors and their simulator blocks.
//
// identify_sensors(parts, catalog): every part the catalog recognises with a
// row of class "sensor" whose sensor type is exactly "lidar", "camera" or
// "imu" gives one SensorHit, in part order: link = the part's mesh name,
// name = sensor_name(entry name, link) made unique among the hits by "_2",
// "_3", ... (two parts of one catalog row give two distinct sensors).
//
// sensor_name(entry, link): "<entry>_<link>" as one ROS name token: every
// byte outside A-Z a-z 0-9 becomes '_', runs of '_' become one, '_' at
// either end is dropped, a leading digit gets "s" in front, an empty result
// is "sensor". The name is also the plugin prefix and the camera's ROS
// namespace, so it must be a valid topic token (no "__").
//
// Blocks are built as XML elements (pugixml) from typed values; names and
// links are attribute values and so escaped by the writer, never pasted.
// A number the row gave as an integer prints as an integer ("10"), a float
// as the shortest text that reads back the same with ".0" for whole values
// ("10.0", "0.1"). Defaults for missing settings: update_rate 10 (lidar),
// 30 (camera), 100 (imu); lidar samples 360, min_range 0.1, max_range 12.0,
// topic "scan"; camera hfov 1.047, width 640, height 480 (its namespace and
// camera name are the sensor name); imu topic "imu".
//
//   append_sensor_element(parent, hit): appends the SDF <sensor name type>
//     element (types "ray", "camera", "imu") with its ROS plugin; usable
//     inside an SDF <link> or a URDF <gazebo> block.
//   append_gazebo_block(robot, hit): appends <gazebo reference="link"> with
//     the sensor inside, to a URDF <robot> element.
//   gazebo_sensor_block(hit): that block as text, two-space indent, every
//     line indented by two more spaces (a child of <robot>), no final newline.
//   gazebo_blocks_for(parts, link_names, catalog): the blocks of the
//     identified sensors whose link is among link_names (all when absent),
//     joined by one "\n"; "" when none.
//   inject_sensor_blocks(urdf, hits): the URDF text with one block per hit
//     whose sensor name is not yet in it and whose link exists, appended
//     to <robot>; unchanged text when nothing is added. A lidar or IMU whose
//     topic another sensor of the URDF (one added, or one already in it
//     without a namespace) also publishes on is written under its own
//     namespace (shared_topics). Throws std::invalid_argument when the text
//     is not a URDF.
//   shared_topics(topics, others): for each of `topics` in order, whether
//     another of them, or one of `others` (sensors already written), is the
//     same topic: two sensors publishing on one topic interleave messages no
//     consumer can tell apart, so every writer of sensors namespaces those.
//     An entry without a topic shares nothing.
//   sensor_reports(hits): [{"link", "type", "name"}] for the conversion
//     result's sensors list.
//   user_sensor_hits(sensors): a user's sensors, each {"link", "type",
//     optional "name", optional "spec"}, as hits: the type must be one of the
//     three, the name (default sensor_name(type, link)) a ROS name token
//     without "__", its "spec" member a sensor object under the catalog's rules.
//     Throws InvalidSensorError naming the sensor and the reason.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "kinemora/errors.hpp"
#include "kinemora/json.hpp"
#include "kinemora/library/catalog.hpp"
#include "kinemora/models.hpp"

namespace kinemora::library {

// A user's sensor that cannot be written.
KINEMORA_DECLARE_ERROR(InvalidSensorError, KinemoraError, "invalid_sensor", 422);

enum class SensorType { LIDAR, CAMERA, IMU };

// "lidar", "camera", "imu".
std::string_view to_string(SensorType type) noexcept;
// Exact, case-sensitive; none for any other text.
std::optional<SensorType> sensor_type_from_string(std::string_view text) noexcept;

struct SensorHit {
  std::string link;
  SensorType sensor_type = SensorType::LIDAR;
  std::string name;
  SensorSettings spec;
  // A lidar or IMU plugin publishes under the sensor's name as its ROS
  // namespace (<name>/<topic>), as a camera always does.
  bool own_namespace = false;
};

std::string sensor_name(std::string_view entry_name, std::string_view link);
// The same rule for one given text: sensor_name without the join, so
// "Front Lidar!" gives "Front_Lidar", "__imu__" gives "imu", "??" gives "sensor".
std::string sensor_name_token(std::string_view raw);

std::vector<SensorHit> identify_sensors(const std::vector<AssemblyPart>& parts, const Catalog& catalog);
// The default catalog (catalog_path()).
std::vector<SensorHit> identify_sensors(const std::vector<AssemblyPart>& parts);

pugi::xml_node append_sensor_element(pugi::xml_node parent, const SensorHit& hit);
pugi::xml_node append_gazebo_block(pugi::xml_node robot, const SensorHit& hit);
std::string gazebo_sensor_block(const SensorHit& hit);
std::string gazebo_blocks_for(const std::vector<AssemblyPart>& parts,
                              const std::optional<std::set<std::string>>& link_names, const Catalog& catalog);

std::string inject_sensor_blocks(const std::string& urdf, const std::vector<SensorHit>& hits);
std::vector<bool> shared_topics(const std::vector<std::optional<std::string>>& topics,
                                const std::vector<std::string>& others = {});

std::vector<Json> sensor_reports(const std::vector<SensorHit>& hits);

std::vector<SensorHit> user_sensor_hits(const std::vector<Json>& sensors);

}  // namespace kinemora::library
