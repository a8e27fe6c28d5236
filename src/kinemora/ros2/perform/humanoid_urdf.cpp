/*
 * Reads joints, limits and the rest pose from a parsed URDF, and produces the URDF additions that
 * hold and drive a robot in simulation. rest_pose_ground_lift places the links from root_link
 * outward and yields a height in the sense of pin_base_to_world's `lift`. With `walk` set,
 * pin_base_to_world adds a rail joint named kWalkRailJoint, and joint_position_controllers
 * recognises that name and gives it stronger gains. The functions keep no state between calls,
 * apart from one compiled pattern.
 */
#include "kinemora/ros2/perform/humanoid_urdf.hpp"

#include <cmath>
#include <optional>
#include <set>
#include <string>

#include <Eigen/Geometry>

#include "kinemora/ingest/loader.hpp"
#include "kinemora/model/urdf_splice.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/regex.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"
#include "kinemora/text.hpp"

namespace kinemora::ros2::perform {
namespace {

namespace fs = std::filesystem;
using formats::XmlElement;

// A missing attribute and an empty one look alike to the caller; a joint without a type therefore
// counts as neither movable nor limited.
std::string attr_or_empty(const XmlElement& el, std::string_view key) {
  const std::string* v = el.attribute(key);
  return v ? *v : std::string();
}

// The `link` attribute of a joint's <parent> or <child>; throws when absent.
std::string joint_link(const XmlElement& joint, std::string_view which) {
  const XmlElement* el = joint.find(which);
  const std::string* link = el ? el->attribute("link") : nullptr;
  if (!link)
    throw PerformanceError("joint '" + attr_or_empty(joint, "name") + "' has no <" + std::string(which) +
                           " link=...>");
  return *link;
}

// Exactly three numbers; absent text is (0, 0, 0).
Eigen::Vector3d xyz_vector(const std::string* text) {
  if (!text) return Eigen::Vector3d::Zero();
  const auto parts = split_utf8_whitespace(*text);
  if (parts.size() != 3) throw std::invalid_argument("xyz is not three numbers: " + *text);
  return {urdf_number(parts[0]), urdf_number(parts[1]), urdf_number(parts[2])};
}

// Maps points from the element's own frame into the enclosing one: rotate by rpy, then shift by
// xyz. Without an <origin> it is the identity, and a missing rpy or xyz leaves that part neutral.
Eigen::Matrix4d origin_transform(const XmlElement& el) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  if (const XmlElement* origin = el.find("origin")) {
    m.block<3, 3>(0, 0) = rpy_matrix(origin->attribute("rpy"));
    m.block<3, 1>(0, 3) = xyz_vector(origin->attribute("xyz"));
  }
  return m;
}

// Height of the lowest mesh vertex of one link in the root link's frame, where `pose` places the
// link. Nothing means the link has no usable mesh and is skipped; an exception makes
// rest_pose_ground_lift give up its whole estimate and return the fallback.
std::optional<double> lowest_mesh_z(const XmlElement& link, const Eigen::Matrix4d& pose, const fs::path& mesh_dir) {
  const XmlElement* chosen = link.find("collision");
  if (!chosen) chosen = link.find("visual");
  if (!chosen) return std::nullopt;
  const XmlElement* geometry = chosen->find("geometry");
  const XmlElement* mesh = geometry ? geometry->find("mesh") : nullptr;
  if (!mesh) return std::nullopt;
  const std::string* ref = mesh->attribute("filename");
  if (!ref) throw std::invalid_argument("a mesh without filename");
  const std::string name = fs::path(*ref).filename().string();
  if (name.empty()) return std::nullopt;
  const fs::path file = mesh_dir / name;
  std::error_code ec;
  // symlink_status does not follow links, so a link in the mesh folder is treated like a missing
  // file.
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
  const geometry::TriMesh loaded = ingest::read_combined_mesh(file, /*weld=*/false);
  if (loaded.vertices.rows() == 0) throw std::invalid_argument("a mesh without vertices");
  const auto scale = urdf_floats(mesh->attribute("scale"), 3, 1.0);
  // Read right to left: the element's origin brings a vertex into the link's frame, then `pose`
  // into the root's. The mesh scale has to be applied before both, along the mesh's own axes.
  const Eigen::Matrix4d w = pose * origin_transform(*chosen);
  std::optional<double> lowest;
  for (Eigen::Index i = 0; i < loaded.vertices.rows(); ++i) {
    const Eigen::Vector3d v(loaded.vertices(i, 0) * scale[0], loaded.vertices(i, 1) * scale[1],
                            loaded.vertices(i, 2) * scale[2]);
    const double z = (w.block<3, 3>(0, 0) * v + w.block<3, 1>(0, 3)).z();
    if (!lowest || z < *lowest) lowest = z;
  }
  return lowest;
}

std::string gain_line(const char* tag, long value) {
  return "    <" + std::string(tag) + ">" + std::to_string(value) + "</" + tag + ">";
}

}  // namespace

// Names in document order. Other joint types, such as fixed, floating and planar, are left out.
std::vector<std::string> movable_joints(const XmlElement& root) {
  std::vector<std::string> out;
  for (const XmlElement& el : root.children) {
    if (el.name != "joint") continue;
    const std::string type = attr_or_empty(el, "type");
    if (type == "revolute" || type == "continuous" || type == "prismatic") out.push_back(attr_or_empty(el, "name"));
  }
  return out;
}

// Limits in document order. Continuous joints are left out, as is a joint that lacks either bound,
// so a name from movable_joints need not have an entry here. A bound that is present but not a
// number is left to urdf_number.
std::vector<std::pair<std::string, std::pair<double, double>>> joint_limits(const XmlElement& root) {
  std::vector<std::pair<std::string, std::pair<double, double>>> out;
  for (const XmlElement& el : root.children) {
    if (el.name != "joint") continue;
    const std::string type = attr_or_empty(el, "type");
    if (type != "revolute" && type != "prismatic") continue;
    const XmlElement* limit = el.find("limit");
    if (!limit) continue;
    const std::string* lower = limit->attribute("lower");
    const std::string* upper = limit->attribute("upper");
    if (!lower || !upper) continue;
    const std::pair<double, double> bounds{urdf_number(*lower), urdf_number(*upper)};
    const std::string name = attr_or_empty(el, "name");
    // For a repeated joint name the last bounds win, but the entry keeps its first position.
    bool replaced = false;
    for (auto& entry : out)
      if (entry.first == name) {
        entry.second = bounds;
        replaced = true;
      }
    if (!replaced) out.emplace_back(name, bounds);
  }
  return out;
}

// The root is the first link in document order that no joint names as its child. The fixed name is
// returned when there is no such link, for example when the joints form a ring. A joint without a
// child link throws.
std::string root_link(const XmlElement& root) {
  std::set<std::string> children;
  for (const XmlElement& el : root.children)
    if (el.name == "joint") children.insert(joint_link(el, "child"));
  for (const XmlElement& el : root.children)
    if (el.name == "link") {
      const std::string name = attr_or_empty(el, "name");
      if (!children.contains(name)) return name;
    }
  return "pelvis";
}

std::pair<std::string, std::string> base_side(std::string_view joint_name) {
  std::string_view stem = joint_name;
  // The "j_" prefix goes first so that the side can be seen behind it: "j_left_knee" gives "knee"
  // and "left". A side counts only as a prefix, so "knee_left" stays whole and is "center".
  if (stem.starts_with("j_")) stem.remove_prefix(2);
  if (stem.starts_with("left_")) return {std::string(stem.substr(5)), "left"};
  if (stem.starts_with("right_")) return {std::string(stem.substr(6)), "right"};
  return {std::string(stem), "center"};
}

Eigen::Matrix3d rpy_matrix(const std::string* rpy) {
  // Missing or empty text means no rotation, but text of blanks alone splits into zero parts and
  // throws.
  if (!rpy || rpy->empty()) return Eigen::Matrix3d::Identity();
  const auto parts = split_utf8_whitespace(*rpy);
  if (parts.size() != 3) throw std::invalid_argument("rpy is not three numbers: " + *rpy);
  const double r = urdf_number(parts[0]), p = urdf_number(parts[1]), y = urdf_number(parts[2]);
  const Eigen::Matrix3d rz = Eigen::AngleAxisd(y, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  const Eigen::Matrix3d ry = Eigen::AngleAxisd(p, Eigen::Vector3d::UnitY()).toRotationMatrix();
  const Eigen::Matrix3d rx = Eigen::AngleAxisd(r, Eigen::Vector3d::UnitX()).toRotationMatrix();
  // URDF angles turn about fixed axes, roll first, then pitch, then yaw, so roll stands rightmost.
  // With roll and yaw both at 90 degrees, y goes to z and stays there; the opposite order would
  // send it to -x.
  return (rz * ry) * rx;
}

// Checks first that each link has at most one parent, then that no chain of parents returns to
// itself. The second step relies on the first: with a single parent per link, walking upward is
// one path that either ends at a root or repeats.
void require_joint_tree(const XmlElement& root) {
  std::map<std::string, std::string> parent_of;
  for (const XmlElement& el : root.children) {
    if (el.name != "joint") continue;
    const std::string child = joint_link(el, "child");
    const std::string parent = joint_link(el, "parent");
    if (!parent_of.emplace(child, parent).second)
      throw PerformanceError("link '" + child + "' is the child of more than one joint; the joints form no tree");
  }
  for (const auto& [start, unused] : parent_of) {
    std::set<std::string> seen = {start};
    // For joints a to b, b to c and c to a, starting at a visits c, then b, then meets a again and
    // throws.
    for (auto it = parent_of.find(start); it != parent_of.end(); it = parent_of.find(it->second))
      if (!seen.insert(it->second).second)
        throw PerformanceError("the joints close a cycle through link '" + it->second + "'");
  }
}

std::string pin_base_to_world(const std::string& urdf_text, std::string_view root_link, double lift, double yaw,
                              bool walk) {
  static const Regex pinned(R"(<link\s+name="world")");
  // The added block itself contains this link, so a second call changes nothing, not even for a
  // new lift, yaw or walk value.
  if (pinned.search(urdf_text)) return urdf_text;
  // Both forms share this origin, which carries lift and yaw. In the walking form it sits on the
  // anchor below the rail, so the rail's x axis turns with yaw: at 1.570796 the robot travels
  // along the world's y.
  const std::string origin = "  <origin xyz=\"0 0 " + format_fixed(lift, 4) + "\" rpy=\"0 0 " + format_fixed(yaw, 6) +
                             "\"/>\n";
  const std::string root(root_link);
  std::string block = "<link name=\"world\"/>\n";
  if (!walk) {
    block += "<joint name=\"world_fixed_joint\" type=\"fixed\">\n  <parent link=\"world\"/>\n  <child link=\"" + root +
             "\"/>\n" + origin + "</joint>\n";
  } else {
    // The chain is world, fixed anchor, base_carriage, sliding rail, robot root. The carriage has
    // a small mass and inertia because Gazebo needs an inertial to keep a link as a body. The two
    // gazebo flags stop its URDF conversion from merging the carriage into world through the fixed
    // joint, which would remove the rail's parent link.
    block += "<link name=\"base_carriage\">\n"
             "  <inertial><mass value=\"0.01\"/><inertia ixx=\"1e-4\" ixy=\"0\" ixz=\"0\" iyy=\"1e-4\" iyz=\"0\" "
             "izz=\"1e-4\"/></inertial>\n"
             "</link>\n"
             "<joint name=\"world_anchor_joint\" type=\"fixed\">\n"
             "  <parent link=\"world\"/>\n"
             "  <child link=\"base_carriage\"/>\n" +
             origin +
             "</joint>\n"
             "<gazebo reference=\"world_anchor_joint\">\n"
             "  <disableFixedJointLumping>true</disableFixedJointLumping>\n"
             "  <preserveFixedJoint>true</preserveFixedJoint>\n"
             "</gazebo>\n"
             "<joint name=\"" + std::string(kWalkRailJoint) + "\" type=\"prismatic\">\n"
             "  <parent link=\"base_carriage\"/>\n"
             "  <child link=\"" + root + "\"/>\n"
             "  <axis xyz=\"1 0 0\"/>\n"
             "  <limit lower=\"-1000\" upper=\"1000\" effort=\"100000\" velocity=\"10\"/>\n"
             "</joint>\n";
  }
  // If the splice yields nothing, the text comes back as it was, without an error.
  return model::splice_before_robot_end(urdf_text, block).value_or(urdf_text);
}

// Finds how high the root link must sit for the lowest mesh vertex to lie `margin` above the
// ground, with every joint at zero. Heights are measured along the root link's z axis, so the
// result assumes an upright root.
double rest_pose_ground_lift(const XmlElement& root, const fs::path& export_dir, double margin, double fallback) {
  try {
    // Maps a parent link to its joints and their child links. The pointers refer into `root` and
    // stay valid only while it is unchanged.
    std::map<std::string, std::vector<std::pair<const XmlElement*, std::string>>> tree;
    for (const XmlElement& el : root.children)
      if (el.name == "joint") tree[joint_link(el, "parent")].emplace_back(&el, joint_link(el, "child"));
    std::map<std::string, Eigen::Matrix4d> pose;
    const std::string start = root_link(root);
    pose[start] = Eigen::Matrix4d::Identity();
    std::vector<std::string> stack = {start};
    while (!stack.empty()) {
      const std::string link = stack.back();
      stack.pop_back();
      const auto it = tree.find(link);
      if (it == tree.end()) continue;
      for (const auto& [joint, child] : it->second) {
        if (pose.contains(child)) continue;  // a closed chain: the first placement stands
        // pose.at cannot fail here: a link is pushed only after its own pose is stored. The
        // joint's origin alone gives the zero position, so its axis and type play no part.
        pose[child] = pose.at(link) * origin_transform(*joint);
        stack.push_back(child);
      }
    }
    const fs::path mesh_dir = export_dir / "meshes";
    std::optional<double> lowest;
    for (const XmlElement& el : root.children) {
      if (el.name != "link") continue;
      const auto placed = pose.find(attr_or_empty(el, "name"));
      // Links not reachable from the starting link have no pose and do not count.
      if (placed == pose.end()) continue;
      const auto z = lowest_mesh_z(el, placed->second, mesh_dir);
      if (z && (!lowest || *z < *lowest)) lowest = z;
    }
    // With the lowest vertex at -0.78 and a margin of 0.01 the lift is 0.79. If no link gave a
    // height, the fallback is used.
    return lowest ? margin - *lowest : fallback;
  } catch (const std::exception&) {
    // Covers every failure above, such as a joint without a parent link, a malformed number or an
    // unreadable mesh; the caller cannot tell it from a robot without meshes.
    return fallback;
  }
}

// Robot "bot" and joint "left_knee" give "/bot/cmd/left_knee". The controller plugins listen on
// this name, so a publisher has to build it the same way.
std::string cmd_topic(std::string_view robot_name, std::string_view joint) {
  return "/" + std::string(robot_name) + "/cmd/" + std::string(joint);
}

// Builds one <gazebo> element with a separate controller plugin per joint, in the order given. The
// rail is included only if the caller lists it; an empty list gives an element with no plugins.
std::string joint_position_controllers(const std::vector<std::string>& joints, std::string_view robot_name) {
  std::vector<std::string> lines = {"<gazebo>"};
  for (const std::string& joint : joints) {
    // The rail pushes the root link and all that hangs on it, not a single limb, so its
    // proportional gain is 40000 against 4000 and its command limit 200000 against 6000.
    const bool rail = joint == kWalkRailJoint;
    lines.push_back(
        "  <plugin filename=\"gz-sim-joint-position-controller-system\" "
        "name=\"gz::sim::systems::JointPositionController\">");
    lines.push_back("    <joint_name>" + joint + "</joint_name>");
    lines.push_back("    <topic>" + cmd_topic(robot_name, joint) + "</topic>");
    lines.push_back(gain_line("p_gain", rail ? 40000 : 4000));
    lines.push_back(gain_line("i_gain", rail ? 200 : 30));
    lines.push_back(gain_line("d_gain", rail ? 4000 : 150));
    lines.push_back(gain_line("i_max", rail ? 2000 : 60));
    lines.push_back(gain_line("i_min", rail ? -2000 : -60));
    lines.push_back(gain_line("cmd_max", rail ? 200000 : 6000));
    lines.push_back(gain_line("cmd_min", rail ? -200000 : -6000));
    lines.push_back("  </plugin>");
  }
  lines.push_back("</gazebo>");
  std::string out;
  // Newlines go between lines only, so the result has no trailing one.
  for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

}  // namespace kinemora::ros2::perform
