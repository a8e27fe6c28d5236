/*
 * Edits a URDF file in place: reads it into an element tree, works out two mount points, then
 * turns each supported record into a composer part whose XML is parsed and appended to the root.
 * One set of link and joint names runs through the loop and grows with each mount, so later names
 * take account of earlier ones. The file is written once, after the last record, so a throw while
 * a part is being built leaves it as it was.
 */
#include "kinemora/retrieval/sensor_mount.hpp"

#include <set>
#include <string>

#include "kinemora/retrieval/materialize.hpp"
#include "kinemora/ros2/compose/library.hpp"
#include "kinemora/ros2/urdf_import/rest_pose_box.hpp"

namespace kinemora::retrieval {
namespace {

using formats::XmlElement;

constexpr double kDefaultRangeM = 12.0;

// The elements of a fragment of sibling elements, in order.
std::list<XmlElement> fragment_elements(const std::string& xml) {
  if (xml.find_first_not_of(" \t\r\n") == std::string::npos) return {};
  // XML allows a single document element while a fragment may hold several siblings, so a wrapper
  // is added and only its children are returned.
  return formats::parse_xml("<wrap>" + xml + "</wrap>", "sensor fragment").children;
}

// The next free name of the series "<base>", "<base>_1", ... from index k.
std::string free_name(const std::string& base, int& k, const std::set<std::string>& taken) {
  // The index is the caller's own counter and stays where the search stops. With "ext_lidar_link"
  // taken, k goes from 0 to 1 and gives "ext_lidar_link_1"; the caller's increment then starts the
  // next search at 2.
  for (;; ++k) {
    std::string name = k == 0 ? base : base + "_" + std::to_string(k);
    if (!taken.count(name)) return name;
  }
}

double range_or_default(const Json& range) {
  if (range.is_null()) return kDefaultRangeM;
  if (!range.is_number()) throw std::invalid_argument("sensor range_m is not a number");
  const double r = range.get<double>();
  return r == 0.0 ? kDefaultRangeM : r;
}

}  // namespace

int mount_sensors(const std::filesystem::path& urdf_path, const std::vector<ros2::SensorSpec>& sensors) {
  XmlElement root = read_urdf_tree(urdf_path);
  const std::optional<std::string> root_link = urdf_root_link(root);
  if (!root_link || root_link->empty()) return 0;
  // A bare file name has an empty parent path, which is replaced by the current folder.
  const auto box = ros2::world_aabb(root, {urdf_path.parent_path().empty() ? "." : urdf_path.parent_path()});
  ros2::compose::Vec3 top{0.0, 0.0, 0.2}, front{0.2, 0.0, 0.1};
  if (box) {
    const auto& [lo, hi] = *box;
    // With x from -0.3 to 0.5 and z from 0 to 0.4, top is (0.1, 0, 0.4) and front is (0.5, 0,
    // 0.2); y is 0 whatever the box's y range.
    top = {(lo.x() + hi.x()) / 2, 0.0, hi.z()};
    front = {hi.x(), 0.0, (lo.z() + hi.z()) / 2};
  }

  std::set<std::string> taken;
  for (const XmlElement& el : root.children)
    if (el.name == "link" || el.name == "joint")
      if (const std::string* n = el.attribute("name")) taken.insert(*n);
  int lidars = 0, cameras = 0, mounted = 0;
  // Built from the whole list, skipped records included, so that index i fits both vectors.
  const std::vector<std::string> topics = ros2::sensor_gz_topics(sensors);
  for (std::size_t i = 0; i < sensors.size(); ++i) {
    const ros2::SensorSpec& s = sensors[i];
    if (!s.type.is_string()) continue;
    const std::string type = s.type.get<std::string>();
    const std::string& topic = topics[i];
    ros2::compose::Part part;
    if (type == "lidar_2d" || type == "lidar_3d") {
      const std::string name = free_name("ext_lidar_link", lidars, taken);
      part = ros2::compose::build_lidar({"lidar", top, {0.0, 0.0, 0.0}}, name, s.rate_hz, range_or_default(s.range_m),
                                        topic);
      ++lidars;
    } else if (type == "camera" || type == "depth_camera") {
      const std::string name = free_name("ext_camera_link", cameras, taken);
      part = ros2::compose::build_camera({"cam", front, {0.0, 0.0, 0.0}}, name, s.rate_hz, topic);
      ++cameras;
    } else {
      continue;
    }
    std::list<XmlElement> joints = fragment_elements(part.joints_xml);
    for (XmlElement& joint : joints)
      for (XmlElement& end : joint.children)
        if (const std::string* link = end.attribute("link"); link && *link == "base_link") end.set("link", *root_link);
    std::list<XmlElement> added = fragment_elements(part.links_xml);
    added.splice(added.end(), joints);
    added.splice(added.end(), fragment_elements(part.gazebo_xml));
    // Names are collected before the splice below, which empties this list.
    for (const XmlElement& el : added)
      if (el.name == "link" || el.name == "joint")
        if (const std::string* n = el.attribute("name")) taken.insert(*n);
    root.children.splice(root.children.end(), added);
    ++mounted;
  }
  if (mounted == 0) return 0;
  write_urdf_tree(std::move(root), urdf_path);
  return mounted;
}

}  // namespace kinemora::retrieval
