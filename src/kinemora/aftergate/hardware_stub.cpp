/*
 * Turns a robot name and its joint predictions into the five files of a driver package. The
 * ordered list of movable joint names ties them together: a joint's place in it is its element
 * number in the exported state and command vectors, so header and source must be given the same
 * list. The generator checks the names, derives the follower and passive sets from the same
 * predictions, then fills each text from a template and writes it. The text-building functions
 * write nothing and share no state.
 */
#include "kinemora/aftergate/hardware_stub.hpp"

#include <map>
#include <set>

#include "kinemora/export/moveit_groups.hpp"
#include "kinemora/data_dir.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/model/ros_names.hpp"
#include "kinemora/placeholders.hpp"
#include "kinemora/ros2/generate/package_files.hpp"
#include "kinemora/safe_path.hpp"

namespace kinemora::aftergate {
namespace {

namespace fs = std::filesystem;

// Plain range tests rather than std::toupper, so the result does not depend on the locale and
// bytes above 127 pass through unchanged.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

std::string filled(std::string_view file, std::map<std::string, std::string> values) {
  return fill_placeholders(read_text_file(data_file("ros2/hardware_stub/" + std::string(file))), values);
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? std::string(separator) : "") + items[i];
  return out;
}

// Two lines per joint binding its position and velocity to element i of the
// named vectors; none for the joints in `skipped`.
std::string export_block(std::string_view list, std::string_view kind, const std::vector<std::string>& joint_names,
                         const std::set<std::string>& skipped = {}) {
  std::vector<std::string> lines;
  // The index counts skipped joints too. With j_a, j_b, j_c and j_b skipped, the lines bind
  // elements 0 and 2, so a joint's command has the same element number as its state; counting only
  // the lines written would shift every joint after a skipped one.
  for (std::size_t i = 0; i < joint_names.size(); ++i) {
    if (skipped.count(joint_names[i])) continue;
    const std::string index = std::to_string(i);
    // Only the first pair spells out its type: the list's element type is deduced from it and the
    // bare braces convert to it.
    for (const auto& [interface, vector] : {std::pair{"HW_IF_POSITION", "position_"}, {"HW_IF_VELOCITY", "velocity_"}})
      lines.push_back("    " + std::string(list) + ".emplace_back(\"" + joint_names[i] + "\", hardware_interface::" +
                      interface + ", &" + vector + std::string(kind) + "_[" + index + "]);");
  }
  return joined(lines, "\n");
}

}  // namespace

namespace hardware_stub {

std::string joint_name(std::string_view child) { return "j_" + std::string(child); }

std::string class_name(std::string_view robot_name) {
  std::string out;
  bool first = true;
  // A separator writes nothing and only arms the next capital, so a run of them, or one at the
  // end, leaves no trace. A digit uses up the capital: "arm_3dof" gives "Arm3dofHardware".
  for (const char c : robot_name) {
    if (c == '-' || c == '_') {
      first = true;
      continue;
    }
    out += first ? ascii_upper(c) : ascii_lower(c);
    first = false;
  }
  return out + "Hardware";
}

std::vector<std::string> movable_joint_names(const std::vector<JointPrediction>& joints) {
  std::vector<std::string> names;
  for (const JointPrediction& j : joints) {
    if (is_single_axis(j.kind)) names.push_back(joint_name(j.child));
  }
  return names;
}

// The mimic entry names its leader by child link, so the leader gets the same prefix as the
// follower and both can be matched against the movable joint names as plain strings.
std::map<std::string, std::string> mimic_followers(const std::vector<JointPrediction>& joints) {
  std::map<std::string, std::string> out;
  for (const JointPrediction& j : joints)
    if (is_single_axis(j.kind) && j.mimic) out[joint_name(j.child)] = joint_name(j.mimic->first);
  return out;
}

std::set<std::string> passive_joints(const std::vector<JointPrediction>& joints) {
  return formats::passive_joint_names(joints);
}

std::string package_xml(std::string_view pkg, std::string_view robot_name) {
  return filled("package.xml.in", {{"{pkg}", std::string(pkg)},
                                   {"{robot_name}", std::string(robot_name)},
                                   {"{maintainer_email}", std::string(ros2::generate::kMaintainerEmail)}});
}

std::string cmakelists(std::string_view pkg) { return filled("CMakeLists.txt.in", {{"{pkg}", std::string(pkg)}}); }

std::string plugin_xml(std::string_view pkg, std::string_view robot_name, std::string_view class_name) {
  return filled("plugin.xml.in", {{"{pkg}", std::string(pkg)},
                                  {"{robot_name}", std::string(robot_name)},
                                  {"{class_name}", std::string(class_name)}});
}

std::string header(std::string_view pkg, std::string_view class_name, const std::vector<std::string>& joint_names,
                   const std::map<std::string, std::string>& followers, const std::set<std::string>& passive) {
  std::vector<std::string> listed;
  for (const std::string& name : joint_names) {
    // The leader is looked up before the passive mark, so a name found in both is listed as a
    // follower.
    const auto leader = followers.find(name);
    if (leader != followers.end())
      listed.push_back(name + " (state only, follows " + leader->second + ")");
    else
      listed.push_back(passive.count(name) ? name + " (state only, passive)" : name);
  }
  // For package ur5e_hardware and class Ur5eHardware the guard becomes
  // UR5E_HARDWARE__UR5EHARDWARE_HPP_. The count includes state-only joints, to match the indices
  // export_block writes.
  return filled("driver.hpp.in",
                {{"{pkg}", std::string(pkg)},
                 {"{class_name}", std::string(class_name)},
                 {"{guard}", upper(pkg) + "__" + upper(class_name) + "_HPP_"},
                 {"{n}", std::to_string(joint_names.size())},
                 {"{joint_list}", listed.empty() ? std::string("(none)") : joined(listed, ", ")}});
}

std::string source(std::string_view pkg, std::string_view class_name, const std::vector<std::string>& joint_names,
                   const std::map<std::string, std::string>& followers, const std::set<std::string>& passive) {
  // Both reasons for having no command interface merge into one skip set. The state exports are
  // built without it, so a follower or passive joint still reports position and velocity.
  std::set<std::string> state_only = passive;
  for (const auto& [follower, leader] : followers) state_only.insert(follower);
  return filled("driver.cpp.in", {{"{pkg}", std::string(pkg)},
                                  {"{class_name}", std::string(class_name)},
                                  {"{n}", std::to_string(joint_names.size())},
                                  {"{joint_state_exports}", export_block("state_interfaces", "states", joint_names)},
                                  {"{joint_command_exports}",
                                   export_block("command_interfaces", "commands", joint_names, state_only)}});
}

}  // namespace hardware_stub

fs::path generate_hardware_interface_stub(std::string_view robot_name, const std::vector<JointPrediction>& joints,
                                          const fs::path& src_root) {
  using namespace hardware_stub;
  // Names are checked before src_root is touched, so a bad one leaves the disk as it was.
  // export_block puts joint names into C++ string literals without escaping and relies on this
  // check.
  model::require_package_name(robot_name, "robot name");
  const std::vector<std::string> names = movable_joint_names(joints);
  for (const std::string& name : names) model::require_joint_name(name, "joint name");
  const std::string pkg = std::string(robot_name) + "_hardware";
  const std::string cls = class_name(robot_name);
  const std::map<std::string, std::string> followers = mimic_followers(joints);
  const std::set<std::string> passive = passive_joints(joints);
  const fs::path root = src_root / pkg;

  // src_root is made before the guard takes it, and the guard stays in scope until the return,
  // spanning every folder and file made below.
  fs::create_directories(src_root);
  const GuardedFolder guard(src_root);
  make_directories(root / "include" / pkg);
  make_directories(root / "src");
  // Each file is replaced whole, but the five are not one unit: when a write throws, the files
  // already written stay.
  write_text_atomic(root / "package.xml", package_xml(pkg, robot_name));
  write_text_atomic(root / "CMakeLists.txt", cmakelists(pkg));
  write_text_atomic(root / (pkg + ".xml"), plugin_xml(pkg, robot_name, cls));
  write_text_atomic(root / "include" / pkg / (pkg + ".hpp"), header(pkg, cls, names, followers, passive));
  write_text_atomic(root / "src" / (pkg + ".cpp"), source(pkg, cls, names, followers, passive));
  return root;
}

}  // namespace kinemora::aftergate
