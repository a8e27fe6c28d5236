/*
 * Detects gripper and hand links in a URDF file by their names and cuts them out, rewriting the
 * file in place. Removal starts at the links with matching names, spreads down the joint tree to
 * everything attached below them, and then drops the joints and actuation entries that refer to
 * what was removed.
 */
#include "kinemora/retrieval/end_effector.hpp"

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kinemora/retrieval/materialize.hpp"
#include "kinemora/text.hpp"

namespace kinemora::retrieval {
namespace {

using formats::XmlElement;

constexpr std::array<std::string_view, 11> kEndEffectorWords = {
    "gripper", "finger", "jaw", "claw", "palm", "hand", "thumb", "gripper_base", "robotiq", "pincer", "suction"};
// The arm's own end frames: never a gripper, whatever else the name holds.
constexpr std::array<std::string_view, 7> kKeepWords = {"tool0", "flange", "wrist", "ee_link",
                                                        "tcp",   "mount",  "tool_link"};

// A null element and a missing attribute both read as empty text, so callers can pass the result
// of a lookup unchecked.
std::string attr_or_empty(const XmlElement* el, std::string_view key) {
  const std::string* v = el ? el->attribute(key) : nullptr;
  return v ? *v : std::string();
}

bool names_any(const XmlElement& el, std::string_view tag, const std::set<std::string>& names) {
  for (const XmlElement& child : el.children)
    if (child.name == tag && names.count(attr_or_empty(&child, "name"))) return true;
  return false;
}

}  // namespace

// Matching is by substring in any case, and the keep words are tested first: "Left_Finger" is an
// end effector, but "gripper_mount" is not.
bool is_end_effector_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (std::string_view w : kKeepWords)
    if (lower.find(w) != std::string::npos) return false;
  for (std::string_view w : kEndEffectorWords)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

bool has_end_effector(const std::filesystem::path& urdf_path) {
  const XmlElement root = read_urdf_tree(urdf_path);
  for (const XmlElement& el : root.children)
    if (el.name == "link" && is_end_effector_name(attr_or_empty(&el, "name"))) return true;
  return false;
}

int strip_end_effector(const std::filesystem::path& urdf_path) {
  XmlElement root = read_urdf_tree(urdf_path);
  std::map<std::string, std::vector<std::string>> children;
  for (const XmlElement& el : root.children) {
    if (el.name != "joint") continue;
    const XmlElement* parent = el.find("parent");
    const XmlElement* child = el.find("child");
    if (parent && child) children[attr_or_empty(parent, "link")].push_back(attr_or_empty(child, "link"));
  }
  std::set<std::string> removed;
  std::vector<std::string> stack;
  for (const XmlElement& el : root.children)
    if (el.name == "link") {
      const std::string name = attr_or_empty(&el, "name");
      // insert().second is true only for a new name, so each link is stacked at most once.
      if (is_end_effector_name(name) && removed.insert(name).second) stack.push_back(name);
    }
  // The descent ignores names: a camera link mounted on a palm goes too, since it would otherwise
  // lose its parent. The removed set also makes the loop end if the joints form a cycle.
  while (!stack.empty()) {
    const std::string name = std::move(stack.back());
    stack.pop_back();
    const auto it = children.find(name);
    if (it == children.end()) continue;
    for (const std::string& c : it->second)
      if (removed.insert(c).second) stack.push_back(c);
  }
  // Returning here leaves a file without end effectors unwritten.
  if (removed.empty()) return 0;

  std::set<std::string> removed_joints;
  // A joint goes when either end is removed, which includes the one joining the kept wrist to the
  // gripper. Its name is collected now because the later passes need it after the element is gone.
  root.children.remove_if([&](const XmlElement& el) {
    if (el.name == "link") return removed.count(attr_or_empty(&el, "name")) > 0;
    if (el.name != "joint") return false;
    const XmlElement* parent = el.find("parent");
    const XmlElement* child = el.find("child");
    const bool touches = (parent && removed.count(attr_or_empty(parent, "link"))) ||
                         (child && removed.count(attr_or_empty(child, "link")));
    if (touches) removed_joints.insert(attr_or_empty(&el, "name"));
    return touches;
  });
  // An unnamed joint would have added empty text, which would then match every actuation entry
  // that lacks a name.
  removed_joints.erase(std::string());
  // Actuation entries of removed joints would name joints the file no longer has.
  root.children.remove_if([&](const XmlElement& el) {
    // A transmission is dropped whole if it names even one removed joint or link, whereas a
    // ros2_control block below stays and loses just the matching joint entries.
    return el.name == "transmission" && (names_any(el, "joint", removed_joints) || names_any(el, "link", removed));
  });
  for (XmlElement& el : root.children)
    if (el.name == "ros2_control")
      el.children.remove_if(
          [&](const XmlElement& entry) { return entry.name == "joint" && removed_joints.count(attr_or_empty(&entry, "name")); });
  write_urdf_tree(std::move(root), urdf_path);
  // Counts distinct link names, not joints or other deleted elements.
  return static_cast<int>(removed.size());
}

}  // namespace kinemora::retrieval
