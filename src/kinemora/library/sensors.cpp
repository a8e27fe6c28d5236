#include "kinemora/library/sensors.hpp"

#include <array>
#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>

#include "kinemora/escape.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/model/ros_names.hpp"
#include "kinemora/model/urdf_splice.hpp"
#include "kinemora/unique_names.hpp"

namespace kinemora::library {
namespace {

std::string number_text(const std::optional<SensorNumber>& given, SensorNumber fallback) {
  const SensorNumber n = given.value_or(fallback);
  if (n.integer) return std::to_string(static_cast<long long>(n.value));
  return shortest_repr(n.value);
}

std::string count_text(const std::optional<long long>& given, long long fallback) {
  return std::to_string(given.value_or(fallback));
}

void text_child(pugi::xml_node parent, const char* tag, const std::string& text) {
  parent.append_child(tag).text().set(text.c_str());
}

SensorNumber default_rate(SensorType type) {
  switch (type) {
    case SensorType::LIDAR: return {10, true};
    case SensorType::CAMERA: return {30, true};
    case SensorType::IMU: return {100, true};
  }
  return {10, true};
}

const char* sdf_type(SensorType type) {
  switch (type) {
    case SensorType::LIDAR: return "ray";
    case SensorType::CAMERA: return "camera";
    case SensorType::IMU: return "imu";
  }
  return "ray";
}

// The topic a lidar or IMU plugin publishes on, under the sensor's own
// namespace when it has one (a camera is always in its own).
void ros_block(pugi::xml_node plugin, const SensorHit& h, const std::string& topic) {
  auto ros = plugin.append_child("ros");
  if (h.own_namespace) text_child(ros, "namespace", h.name);
  text_child(ros, "remapping", "~/out:=" + topic);
}

// The topic a hit's plugin publishes on before any namespace; none for a
// camera.
std::optional<std::string> output_topic(const SensorHit& h) {
  switch (h.sensor_type) {
    case SensorType::LIDAR: return h.spec.topic.value_or("scan");
    case SensorType::IMU: return h.spec.topic.value_or("imu");
    case SensorType::CAMERA: return std::nullopt;
  }
  return std::nullopt;
}

// The topic of a plugin already in a URDF, when it publishes outside any
// namespace of its own.
std::optional<std::string> plugin_topic(const pugi::xml_node& plugin) {
  const pugi::xml_node ros = plugin.child("ros");
  if (!ros || ros.child("namespace")) return std::nullopt;
  const std::string remap = ros.child("remapping").text().get();
  const std::string prefix = "~/out:=";
  if (remap.rfind(prefix, 0) != 0) return std::nullopt;
  return remap.substr(prefix.size());
}

void lidar_body(pugi::xml_node sensor, const SensorHit& h) {
  const SensorSettings& s = h.spec;
  auto ray = sensor.append_child("ray");
  auto horizontal = ray.append_child("scan").append_child("horizontal");
  text_child(horizontal, "samples", count_text(s.samples, 360));
  text_child(horizontal, "resolution", "1");
  text_child(horizontal, "min_angle", "-3.14159");
  text_child(horizontal, "max_angle", "3.14159");
  auto range = ray.append_child("range");
  text_child(range, "min", number_text(s.min_range, {0.1, false}));
  text_child(range, "max", number_text(s.max_range, {12.0, false}));
  text_child(range, "resolution", "0.01");
  auto plugin = sensor.append_child("plugin");
  plugin.append_attribute("name").set_value((h.name + "_plugin").c_str());
  plugin.append_attribute("filename").set_value("libgazebo_ros_ray_sensor.so");
  ros_block(plugin, h, s.topic.value_or("scan"));
  text_child(plugin, "output_type", "sensor_msgs/LaserScan");
}

void camera_body(pugi::xml_node sensor, const SensorHit& h) {
  const SensorSettings& s = h.spec;
  auto camera = sensor.append_child("camera");
  text_child(camera, "horizontal_fov", number_text(s.hfov, {1.047, false}));
  auto image = camera.append_child("image");
  text_child(image, "width", count_text(s.width, 640));
  text_child(image, "height", count_text(s.height, 480));
  text_child(image, "format", "R8G8B8");
  auto clip = camera.append_child("clip");
  text_child(clip, "near", "0.02");
  text_child(clip, "far", "100");
  auto plugin = sensor.append_child("plugin");
  plugin.append_attribute("name").set_value((h.name + "_plugin").c_str());
  plugin.append_attribute("filename").set_value("libgazebo_ros_camera.so");
  text_child(plugin.append_child("ros"), "namespace", h.name);
  text_child(plugin, "camera_name", h.name);
}

void imu_body(pugi::xml_node sensor, const SensorHit& h) {
  auto plugin = sensor.append_child("plugin");
  plugin.append_attribute("name").set_value((h.name + "_plugin").c_str());
  plugin.append_attribute("filename").set_value("libgazebo_ros_imu_sensor.so");
  ros_block(plugin, h, h.spec.topic.value_or("imu"));
}

// The share of its key box (oriented edge lengths) a part's closed surface
// encloses; none when the box has no volume (a flat or empty part), so
// nothing can be read from it.
std::optional<double> box_fill(const AssemblyPart& part) {
  if (part.mesh.faces.rows() == 0 || part.mesh.vertices.rows() == 0) return std::nullopt;
  const std::array<double, 3> mm = extents_mm(part);
  const double box_m3 = mm[0] * mm[1] * mm[2] * 1e-9;
  if (!(box_m3 > 0)) return std::nullopt;
  const geometry::Vec3 about = part.mesh.vertices.colwise().mean().transpose();
  return std::abs(geometry::signed_volume(part.mesh.vertices, part.mesh.faces, about)) / box_m3;
}

// Least share of its key box a part matched on one cue must fill: the size
// alone asks for a closed block or drum, the name alone for any solid body.
constexpr double kSizedSensorMinFill = 2.0 / 3.0;
constexpr double kNamedSensorMinFill = 1.0 / 3.0;

// Whether a catalog match is evidence enough of a sensor. A part named as
// the row (or as the row's kind: a "camera" of a camera product's size) and
// of its size is one. On one cue alone the part must also have
// a sensor's body: at its size alone it must be the product's solid block or
// drum (a drum fills pi/4 of its box), since many parts share a sensor's
// size; by its name alone it must be a body and not a frame around one (a
// lidar's cage or a camera's tower fills a tenth of its box or less). A part
// whose fill cannot be read is taken at its match, as before.
bool has_sensor_evidence(const AssemblyPart& part, const CatalogEntry& entry, const Catalog& catalog) {
  const bool by_name = named_as_its_kind(entry, part.mesh.name, catalog);
  const bool by_size = dims_match(entry, extents_mm(part));
  if (by_name && by_size) return true;
  const auto fill = box_fill(part);
  if (!fill) return true;
  return *fill >= (by_name ? kNamedSensorMinFill : kSizedSensorMinFill);
}

std::string indented(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8, 1);
  std::string text = out.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

std::string_view to_string(SensorType type) noexcept {
  switch (type) {
    case SensorType::LIDAR: return "lidar";
    case SensorType::CAMERA: return "camera";
    case SensorType::IMU: return "imu";
  }
  return "lidar";
}

std::optional<SensorType> sensor_type_from_string(std::string_view text) noexcept {
  if (text == "lidar") return SensorType::LIDAR;
  if (text == "camera") return SensorType::CAMERA;
  if (text == "imu") return SensorType::IMU;
  return std::nullopt;
}

std::string sensor_name(std::string_view entry_name, std::string_view link) {
  return sensor_name_token(std::string(entry_name) + "_" + std::string(link));
}

std::string sensor_name_token(std::string_view raw) {
  std::string out;
  for (char c : raw) {
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (word) out.push_back(c);
    else if (!out.empty() && out.back() != '_') out.push_back('_');
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  if (out.empty()) return "sensor";
  if (out[0] >= '0' && out[0] <= '9') out.insert(0, "s");
  return out;
}

std::vector<SensorHit> identify_sensors(const std::vector<AssemblyPart>& parts, const Catalog& catalog) {
  std::vector<SensorHit> hits;
  if (catalog.empty()) return hits;
  measure_extents(parts, catalog);
  UniqueNames used;
  for (const auto& part : parts) {
    const CatalogEntry* entry = identify(part, catalog);
    if (!entry || entry->cls != "sensor" || !entry->sensor.declared || !entry->sensor.type) continue;
    const auto type = sensor_type_from_string(*entry->sensor.type);
    if (!type || !has_sensor_evidence(part, *entry, catalog)) continue;
    std::string name = sensor_name(entry->name, part.mesh.name);
    // Unique among the hits: a later equal name gets the first free "_<n>".
    name = used.issue(name);
    hits.push_back({part.mesh.name, *type, std::move(name), entry->sensor});
  }
  return hits;
}

std::vector<SensorHit> identify_sensors(const std::vector<AssemblyPart>& parts) {
  const CatalogPtr catalog = load_catalog();
  return identify_sensors(parts, *catalog);
}

pugi::xml_node append_sensor_element(pugi::xml_node parent, const SensorHit& hit) {
  auto sensor = parent.append_child("sensor");
  sensor.append_attribute("name").set_value(hit.name.c_str());
  sensor.append_attribute("type").set_value(sdf_type(hit.sensor_type));
  text_child(sensor, "always_on", "true");
  text_child(sensor, "update_rate", number_text(hit.spec.update_rate, default_rate(hit.sensor_type)));
  switch (hit.sensor_type) {
    case SensorType::LIDAR: lidar_body(sensor, hit); break;
    case SensorType::CAMERA: camera_body(sensor, hit); break;
    case SensorType::IMU: imu_body(sensor, hit); break;
  }
  return sensor;
}

pugi::xml_node append_gazebo_block(pugi::xml_node robot, const SensorHit& hit) {
  auto gazebo = robot.append_child("gazebo");
  gazebo.append_attribute("reference").set_value(hit.link.c_str());
  append_sensor_element(gazebo, hit);
  return gazebo;
}

std::string gazebo_sensor_block(const SensorHit& hit) {
  pugi::xml_document doc;
  return indented(append_gazebo_block(doc, hit));
}

std::string gazebo_blocks_for(const std::vector<AssemblyPart>& parts,
                              const std::optional<std::set<std::string>>& link_names, const Catalog& catalog) {
  std::string out;
  for (const auto& hit : identify_sensors(parts, catalog)) {
    if (link_names && !link_names->count(hit.link)) continue;
    if (!out.empty()) out += "\n";
    out += gazebo_sensor_block(hit);
  }
  return out;
}

std::string inject_sensor_blocks(const std::string& urdf, const std::vector<SensorHit>& hits) {
  pugi::xml_document doc;
  if (!doc.load_string(urdf.c_str()) || std::string_view(doc.document_element().name()) != "robot")
    throw std::invalid_argument("the text is not a URDF robot description");
  const pugi::xml_node robot = doc.document_element();
  std::set<std::string> links;
  std::set<std::string> sensors;
  for (auto link : robot.children("link")) links.insert(link.attribute("name").value());
  for (auto node : doc.select_nodes("//sensor[@name]")) sensors.insert(node.node().attribute("name").value());
  std::vector<SensorHit> written;
  for (const auto& hit : hits)
    if (links.count(hit.link) && sensors.insert(hit.name).second) written.push_back(hit);
  // A lidar or IMU whose topic another one also publishes on goes under its
  // own namespace, as a camera does; one alone keeps the plain topic.
  std::vector<std::string> present;
  for (auto node : doc.select_nodes("//sensor/plugin"))
    if (const auto topic = plugin_topic(node.node())) present.push_back(*topic);
  std::vector<std::optional<std::string>> topics;
  for (const auto& hit : written) topics.push_back(output_topic(hit));
  const std::vector<bool> shared = shared_topics(topics, present);
  std::string blocks;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (shared[i]) written[i].own_namespace = true;
    blocks += gazebo_sensor_block(written[i]) + "\n";
  }
  if (blocks.empty()) return urdf;
  // Keep the original bytes; the blocks go on lines of their own.
  auto spliced = model::splice_before_robot_end(urdf, blocks);
  if (!spliced) throw std::invalid_argument("the URDF has no closing </robot> tag");
  return *spliced;
}

std::vector<bool> shared_topics(const std::vector<std::optional<std::string>>& topics,
                                const std::vector<std::string>& others) {
  std::map<std::string, int> publishers;
  for (const auto& topic : others) ++publishers[topic];
  for (const auto& topic : topics)
    if (topic) ++publishers[*topic];
  std::vector<bool> shared;
  for (const auto& topic : topics) shared.push_back(topic && publishers[*topic] > 1);
  return shared;
}

std::vector<Json> sensor_reports(const std::vector<SensorHit>& hits) {
  std::vector<Json> out;
  for (const auto& h : hits) {
    Json j = Json::object();
    j["link"] = h.link;
    j["type"] = std::string(to_string(h.sensor_type));
    j["name"] = h.name;
    out.push_back(std::move(j));
  }
  return out;
}

std::vector<SensorHit> user_sensor_hits(const std::vector<Json>& sensors) {
  std::vector<SensorHit> hits;
  for (std::size_t i = 0; i < sensors.size(); ++i) {
    const Json& u = sensors[i];
    const std::string which = "user sensor " + std::to_string(i);
    auto fail = [&](const std::string& why) { throw InvalidSensorError(which + ": " + why); };
    if (!u.is_object()) fail("is not an object");
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = u.find(key);
      if (it == u.end() || it->is_null()) return std::nullopt;
      if (!it->is_string()) fail(std::string("\"") + key + "\" is not text");
      return it->get<std::string>();
    };
    const auto link = text("link");
    if (!link || link->empty()) fail("has no \"link\"");
    const auto type_text = text("type");
    const auto type = sensor_type_from_string(type_text.value_or(""));
    if (!type) fail("type " + quote_for_message(type_text.value_or("")) + " is not lidar, camera or imu");
    std::string name = text("name").value_or(sensor_name(to_string(*type), *link));
    if (!model::is_ros_base_name(name) || name.find("__") != std::string::npos)
      fail("name " + quote_for_message(name) +
           " must be ASCII letters, digits and single '_', not starting with a digit");
    SensorSettings spec;
    if (auto it = u.find("spec"); it != u.end() && !it->is_null()) {
      try {
        spec = SensorSettings::from_json(*it);
      } catch (const std::invalid_argument& e) {
        fail(e.what());
      }
    }
    hits.push_back({*link, *type, std::move(name), std::move(spec)});
  }
  return hits;
}

}  // namespace kinemora::library
