/*
 * Turns a mission into one URDF file plus a list of joint records. The robot's class and drive
 * pick a seed module and its wheel parts; sensors are then hung on the seed's ports, and an
 * optional payload, built by the same seed_for, is mounted under a name prefix. Each builder
 * yields XML fragments and a list of movable joints, which are joined in step so that every record
 * can be matched to the joint text by name. The file is written last, after everything that can
 * reject the mission.
 */
#include "kinemora/ros2/compose/composer.hpp"

#include <pugixml.hpp>

#include <cmath>
#include <map>
#include <regex>

#include "kinemora/fs.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/sensor.hpp"

namespace kinemora::ros2::compose {
namespace {

// The fallback covers only an absent key; a key that is present goes through to_real whatever it
// holds, and the key is passed along to name the value.
double real_of(const Json& dims, const char* key, double fallback) {
  const auto it = dims.find(key);
  if (it == dims.end()) return fallback;
  return to_real(*it, key);
}

// Truncates toward zero; a text must hold a whole number.
int int_of(const Json& dims, const char* key, int fallback) {
  const auto it = dims.find(key);
  if (it == dims.end()) return fallback;
  const double v = to_real(*it, key);
  // The number 6.7 becomes 6, while the text "6.7" is rejected here and the text "6.0" passes as
  // 6.
  if (it->is_string() && v != std::trunc(v))
    throw ConversionError(std::string(key) + " must be a whole number, got " + literal(*it));
  return static_cast<int>(std::trunc(v));
}

// The empty text is not a plain name, so callers that allow an absent name must test for it first.
// The cast to unsigned char is needed because isalnum is undefined for negative char values.
bool is_plain_name(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// Any kind outside these three, "fixed" included, throws std::out_of_range.
JointKind kind_of(const std::string& kind) {
  static const std::map<std::string, JointKind> kinds = {
      {"revolute", JointKind::REVOLUTE}, {"continuous", JointKind::CONTINUOUS}, {"prismatic", JointKind::PRISMATIC}};
  const auto it = kinds.find(kind);
  if (it == kinds.end()) throw std::out_of_range("no joint kind '" + kind + "'");
  return it->second;
}

}  // namespace

const Json& CLASS_DEFAULTS() {
  static const Json table = Json{
      {"arm", Json{{"dof", 6}, {"reach_m", 0.85}, {"payload_kg", 5.0}}},
      {"drone", Json{{"n_rotors", 4}, {"rotor_arm_m", 0.25}, {"payload_kg", 1.5}}},
      {"humanoid", Json{{"dof", 20}, {"height_m", 1.2}, {"payload_kg", 30.0}}},
      {"ackermann", Json{{"wheelbase_m", 0.7}, {"track_m", 0.5}, {"wheel_radius_m", 0.12}}},
      {"diff_drive", Json{{"wheelbase_m", 0.5}, {"track_m", 0.45}, {"wheel_radius_m", 0.1}}},
      {"legged", Json{{"height_m", 0.4}, {"payload_kg", 5.0}}},
  };
  return table;
}

const Json& CLASS_DRIVE() {
  static const Json table = Json{{"ackermann", "ackermann"}, {"diff_drive", "diff_drive"}, {"arm", "none"},
                                 {"drone", "none"},          {"humanoid", "none"},         {"legged", "none"}};
  return table;
}

// Works on a copy of the class row, so the shared table is never altered. A class without a row
// starts from an empty object, and stated keys that the row lacks are added as well.
Json defaults_for(std::string_view cls, const Json& stated) {
  const Json& table = CLASS_DEFAULTS();
  const auto row = table.find(std::string(cls));
  Json out = row == table.end() ? Json::object() : *row;
  if (stated.is_null()) return out;
  if (!stated.is_object()) throw ArgumentError("stated dimensions must be a mapping, got " + literal(stated));
  for (const auto& [key, value] : stated.items()) {
    // A stated zero counts as not stated: diff_drive with wheelbase_m 0 keeps 0.5, while 0.6
    // replaces it.
    const bool kept = is_number(value) ? number_value(value) != 0.0 : json_truthy(value);
    if (kept) out[key] = value;
  }
  return out;
}

// Arm, drone and humanoid are complete modules with no extra parts. Every other class gets a
// wheeled chassis, so "legged", whose row has no wheel sizes, is built with 0.7, 0.5 and 0.12.
// Axle parts are added only when the class or the drive names a wheeled layout; otherwise the
// chassis comes back bare.
std::pair<Module, std::vector<Part>> seed_for(std::string_view cls, std::string_view drive, const Json& dims) {
  if (cls == "arm") return {build_arm(int_of(dims, "dof", 6), real_of(dims, "reach_m", 0.85)), {}};
  if (cls == "drone") return {build_drone(int_of(dims, "n_rotors", 4), real_of(dims, "rotor_arm_m", 0.25)), {}};
  if (cls == "humanoid") return {build_humanoid(real_of(dims, "height_m", 1.2)), {}};
  const double wheelbase = real_of(dims, "wheelbase_m", 0.7);
  const double track = real_of(dims, "track_m", 0.5);
  const double radius = real_of(dims, "wheel_radius_m", 0.12);
  Module chassis = build_chassis(wheelbase, track, radius);
  // The axle origins are copied out of the chassis ports, so the wheel parts sit where this
  // chassis put its axles and stay valid when the chassis is moved into the result.
  const Vec3 front = chassis.port("front_axle").origin_xyz;
  const Vec3 rear = chassis.port("rear_axle").origin_xyz;
  std::vector<Part> parts;
  if (cls == "ackermann" || drive == "ackermann") {
    parts.push_back(build_ackermann_front(front, track, radius));
    parts.push_back(build_fixed_rear(rear, track, radius));
  } else if (cls == "diff_drive" || drive == "diff_drive") {
    parts.push_back(build_diff_drive(front, rear, track, radius));
  }
  return {std::move(chassis), std::move(parts)};
}

// The offset is added to the port's origin and the port's rotation is left alone: z 0.30 with
// offset 0.1, 0, 0.05 gives z 0.35 and x moved by 0.1. An absent or empty offset returns the port
// unchanged, and numbers past the third are ignored.
AttachPort offset_port(const AttachPort& port, const std::optional<std::vector<double>>& offset) {
  if (!offset || offset->empty()) return port;
  if (offset->size() < 3) throw ArgumentError("a mount offset needs x, y and z");
  AttachPort moved = port;
  for (int k = 0; k < 3; ++k) moved.origin_xyz[k] += (*offset)[k];
  return moved;
}

// Prefixes the quoted values of name, link and reference together, so definitions and the
// references to them still agree afterwards. With prefix "p_", link="base" becomes link="p_base".
// Text that must keep pointing at the base robot has to stay out of the fragments.
std::string namespace_fragments(std::string_view prefix, const std::vector<std::string>& fragments) {
  std::string text;
  for (const std::string& f : fragments) text += f;
  static const std::regex patterns[] = {std::regex("name=\"([^\"]+)\""), std::regex("link=\"([^\"]+)\""),
                                        std::regex("reference=\"([^\"]+)\"")};
  static const char* const words[] = {"name", "link", "reference"};
  // The prefix goes in literally: '$' in it must not read as a group.
  std::string replacement;
  for (const char c : prefix) replacement += c == '$' ? std::string("$$") : std::string(1, c);
  for (int i = 0; i < 3; ++i)
    text = std::regex_replace(text, patterns[i], std::string(words[i]) + "=\"" + replacement + "$1\"");
  return text;
}

// Builds the payload as a robot of its own and joins it to the base with one fixed joint. Joint
// names in the movable list get the same prefix as the XML, because compose_from_mission later
// looks each one up in the joints text.
MountedPayload mount_payload(const Json& payload, const Module& base, std::string_view prefix) {
  const auto text_or = [&](const char* key, const char* fallback) {
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) return std::string(fallback);
    if (!it->is_string()) throw ConversionError(std::string("payload.") + key + " must be a text, got " + literal(*it));
    return it->get<std::string>();
  };
  const std::string cls = text_or("class", "unknown");
  const std::string drive = text_or("drive", "none");
  const auto dims_it = payload.find("dimensions");
  const Json dims = defaults_for(cls, dims_it == payload.end() ? Json() : *dims_it);
  const auto [seed, parts] = seed_for(cls, drive, dims);

  std::vector<std::string> links{seed.links_xml}, joints{seed.joints_xml}, gazebo;
  MountedPayload out;
  for (const MovableJoint& m : seed.movable)
    out.movable.push_back({std::string(prefix) + m.name, m.kind, m.axis, m.role});
  for (const Part& p : parts) {
    links.push_back(p.links_xml);
    joints.push_back(p.joints_xml);
    gazebo.push_back(p.gazebo_xml);
    for (const MovableJoint& m : p.movable)
      out.movable.push_back({std::string(prefix) + m.name, m.kind, m.axis, m.role});
  }

  std::string port_name = text_or("mount", "");
  if (port_name.empty()) port_name = "payload_top";
  AttachPort port;
  try {
    port = base.port(port_name);
  } catch (const PortNotFound& e) {
    throw ComposeError(std::string("payload mount: ") + e.what());
  }
  std::optional<std::vector<double>> offset;
  // The offset is read only when json_truthy accepts it, so an absent one leaves the port where it
  // is; each element must convert to a number.
  if (const auto it = payload.find("mount_offset"); it != payload.end() && json_truthy(*it)) {
    if (!it->is_array()) throw ConversionError("payload.mount_offset must be a list, got " + literal(*it));
    offset.emplace();
    for (const Json& v : *it) offset->push_back(to_real(v, "payload.mount_offset"));
  }
  port = offset_port(port, offset);

  out.links_xml = namespace_fragments(prefix, links);
  // The mount joint is written outside namespace_fragments because its parent is a link of the
  // base, whose name must stay unprefixed. Its own name and its child link therefore get the
  // prefix by hand.
  out.joints_xml = joint_xml(std::string(prefix) + "mount", "fixed", base.root_link,
                             std::string(prefix) + seed.root_link, {.xyz = port.origin_xyz, .rpy = port.origin_rpy}) +
                   namespace_fragments(prefix, joints);
  out.gazebo_xml = namespace_fragments(prefix, gazebo);
  return out;
}

// The class decides first and the drive only when the class has no name here: "legged" with drive
// "diff_drive" gives diffdrive_bot, and with drive "none" composed_bot. Values that are not texts
// are passed over.
std::string robot_name(const MissionSpec& mission) {
  static const std::map<std::string, std::string> by_class = {{"arm", "arm_bot"},
                                                              {"drone", "drone_bot"},
                                                              {"humanoid", "humanoid_bot"},
                                                              {"ackermann", "ackermann_bot"},
                                                              {"diff_drive", "diffdrive_bot"}};
  static const std::map<std::string, std::string> by_drive = {{"ackermann", "ackermann_bot"},
                                                              {"diff_drive", "diffdrive_bot"}};
  const Json& cls = mission.robot.cls;
  const Json& drive = mission.robot.drive;
  if (cls.is_string())
    if (const auto it = by_class.find(cls.get<std::string>()); it != by_class.end()) return it->second;
  if (drive.is_string())
    if (const auto it = by_drive.find(drive.get<std::string>()); it != by_drive.end()) return it->second;
  return "composed_bot";
}

Composed compose_from_mission(const MissionSpec& mission, const std::filesystem::path& out_dir) {
  std::filesystem::create_directories(out_dir);
  const std::string cls = mission.robot.cls.is_string() ? mission.robot.cls.get<std::string>() : "unknown";
  const std::string drive = mission.robot.drive.is_string() ? mission.robot.drive.get<std::string>() : "none";
  const Json dims = defaults_for(cls, mission.robot.dimensions);
  auto [seed, parts] = seed_for(cls, drive, dims);

  int lidars = 0, cameras = 0;
  // Topics are matched to sensors by index, so this list must keep the order and length of
  // mission.sensors, including sensors that the loop builds nothing for.
  const std::vector<std::string> topics = sensor_gz_topics(mission.sensors);
  for (std::size_t i = 0; i < mission.sensors.size(); ++i) {
    const SensorSpec& s = mission.sensors[i];
    if (s.mount && !s.mount->empty() && !is_plain_name(*s.mount))
      throw ComposeError("sensor mount " + literal(Json(*s.mount)) + " must be letters, digits and '_'");
    const std::string type = s.type.is_string() ? s.type.get<std::string>() : "";
    const std::string& topic = topics[i];
    if (type == "lidar_2d" || type == "lidar_3d") {
      // Both lidar types share one counter, and both camera types another, which keeps link names
      // unique: lidar_link, then lidar_link_1. The counter rises only when a part is built.
      const std::string name = lidars == 0 ? "lidar_link" : "lidar_link_" + std::to_string(lidars);
      const double range = is_number(s.range_m) && number_value(s.range_m) != 0.0 ? number_value(s.range_m) : 12.0;
      parts.push_back(build_lidar(offset_port(seed.port("sensor_top"), s.mount_offset), name, s.rate_hz, range, topic));
      ++lidars;
    } else if (type == "camera" || type == "depth_camera") {
      const std::string name = cameras == 0 ? "camera_link" : "camera_link_" + std::to_string(cameras);
      parts.push_back(build_camera(offset_port(seed.port("sensor_front"), s.mount_offset), name, s.rate_hz, topic));
      ++cameras;
    }
  }

  // Seed, wheel parts, sensors and then payload: the returned joint records follow this same
  // order.
  std::string links = seed.links_xml, joints = seed.joints_xml, gazebo;
  std::vector<MovableJoint> movable = seed.movable;
  for (const Part& p : parts) {
    links += p.links_xml;
    joints += p.joints_xml;
    gazebo += p.gazebo_xml;
    movable.insert(movable.end(), p.movable.begin(), p.movable.end());
  }
  if (json_truthy(mission.robot.payload)) {
    if (!mission.robot.payload.is_object())
      throw ComposeError("robot.payload must be a mapping, got " + literal(mission.robot.payload));
    MountedPayload p = mount_payload(mission.robot.payload, seed);
    links += p.links_xml;
    joints += p.joints_xml;
    gazebo += p.gazebo_xml;
    movable.insert(movable.end(), p.movable.begin(), p.movable.end());
  }

  const std::string text = "<?xml version=\"1.0\"?>\n<robot name=\"" + robot_name(mission) + "\">\n" + links + joints +
                           gazebo + "</robot>\n";

  // The records name each joint's real parent and child links, read back
  // from the joints text itself.
  pugi::xml_document doc;
  // The joints text is a run of sibling elements, so it is wrapped in a single root to be walked
  // as children.
  const std::string wrapped = "<r>" + joints + "</r>";
  doc.load_buffer(wrapped.data(), wrapped.size());
  std::map<std::string, std::pair<std::string, std::string>> ends;
  for (const pugi::xml_node j : doc.child("r").children("joint"))
    ends[j.attribute("name").value()] = {j.child("parent").attribute("link").value(),
                                         j.child("child").attribute("link").value()};
  std::vector<JointPrediction> out;
  for (const MovableJoint& m : movable) {
    JointPrediction j;
    const auto it = ends.find(m.name);
    // A movable joint without an entry in the text falls back to the seed's root link as parent
    // and its own name as child.
    j.parent = it == ends.end() ? seed.root_link : it->second.first;
    j.child = it == ends.end() ? m.name : it->second.second;
    j.kind = kind_of(m.kind);
    j.axis = Triple{m.axis[0], m.axis[1], m.axis[2]};
    j.source = "composed:" + m.role;
    j.confidence = 1.0;
    out.push_back(std::move(j));
  }

  const auto path = out_dir / "composed.urdf";
  // Written only after every record has been built, so an exception thrown earlier, such as by
  // kind_of, leaves an existing composed.urdf as it was.
  write_text_atomic(path, text);
  return {path, out_dir, std::move(out)};
}

}  // namespace kinemora::ros2::compose
