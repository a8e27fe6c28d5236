/*
 * Derives what a live launch should show from the workspace's own URDF. Each obstacle on the way,
 * from a missing folder to an unparsable file, returns the still empty shape instead of an error.
 */
#include "kinemora/ros2/verify/live.hpp"

#include <algorithm>
#include <pugixml.hpp>
#include <set>

namespace kinemora::ros2::verify {
namespace fs = std::filesystem;

ExpectedLiveShape expected_live_shape(const fs::path& ws_dir, const std::string& robot_name) {
  ExpectedLiveShape shape;
  const fs::path urdf_dir = ws_dir / "src" / (robot_name + "_description") / "urdf";
  std::error_code ec;
  if (!fs::is_directory(urdf_dir, ec)) return shape;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(urdf_dir, ec))
    if (entry.path().extension() == ".urdf" && entry.is_regular_file(ec)) files.push_back(entry.path());
  if (files.empty()) return shape;
  // Directory iteration order is unspecified; sorting makes the chosen file the same on each run.
  std::sort(files.begin(), files.end());
  pugi::xml_document doc;
  if (!doc.load_file(files.front().c_str())) return shape;
  const pugi::xml_node robot = doc.child("robot");
  std::vector<std::string> links;
  std::set<std::string> children;
  for (const pugi::xml_node link : robot.children("link")) links.emplace_back(link.attribute("name").as_string());
  for (const pugi::xml_node joint : robot.children("joint")) {
    children.insert(joint.child("child").attribute("link").as_string());
    const std::string type = joint.attribute("type").as_string();
    if (type == "revolute" || type == "continuous" || type == "prismatic")
      shape.movable_joints.emplace_back(joint.attribute("name").as_string());
  }
  // The root is the first link, in document order, that no joint has as its child. With links base
  // and arm and one joint whose child is arm, it is base. If every link is some joint's child,
  // root_link stays unset.
  for (const std::string& link : links)
    if (!children.count(link)) {
      shape.root_link = link;
      break;
    }
  return shape;
}

}  // namespace kinemora::ros2::verify
