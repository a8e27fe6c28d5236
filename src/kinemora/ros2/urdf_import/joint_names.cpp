/*
 * Renames the joints of a URDF after their child links, carries the new names into what refers to
 * them, and writes the result as a flat file. The renaming takes two passes: the first renames the
 * joints and completes the old-to-new map, the second rewrites references, since a reference may
 * stand before the joint it names. Preparing a file chains expansion, parsing, renaming and
 * indenting, and writes last, so a failure in an earlier step leaves an existing output file as it
 * was.
 */
#include "kinemora/ros2/urdf_import/joint_names.hpp"

#include <map>
#include <set>

#include "kinemora/fs.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"
#include "kinemora/xacro/detect.hpp"

namespace kinemora::ros2 {
namespace {

using formats::XmlElement;
using RenameMap = std::map<std::string, std::string, std::less<>>;

// Each leader is looked up once, so chained renames do not run on: with a -> j_b and j_b -> j_c, a
// mimic of a ends at j_b.
void rename_mimics(XmlElement& el, const RenameMap& renames) {
  for (XmlElement& c : el.children) {
    if (c.name == "mimic") {
      if (const std::string* leader = c.attribute("joint")) {
        const auto it = renames.find(*leader);
        if (it != renames.end()) c.set("joint", it->second);
      }
    }
    rename_mimics(c, renames);
  }
}

void rename_block_references(XmlElement& el, const RenameMap& renames) {
  for (XmlElement& c : el.children) {
    if (c.name == "joint") {
      if (const std::string* n = c.attribute("name")) {
        const auto it = renames.find(*n);
        if (it != renames.end()) c.set("name", it->second);
      }
    }
    // The text must equal an old name in full. An element with children is left out, its names
    // being reached by the recursion.
    if (c.name.find("joint") != std::string::npos && c.children.empty()) {
      const auto it = renames.find(c.text);
      if (it != renames.end()) c.text = it->second;
    }
    rename_block_references(c, renames);
  }
}

// Descends only as far as a declaring block and leaves its inside to rename_block_references.
// Running that function on the whole tree would hit the joints already renamed: one just renamed
// to "j_w" would be renamed again if another joint had been called "j_w" before.
void rename_in_blocks(XmlElement& el, const RenameMap& renames, const std::set<std::string, std::less<>>& links) {
  for (XmlElement& c : el.children) {
    if (c.name == "transmission" || c.name == "ros2_control" || c.name == "gazebo") {
      // <gazebo reference="..."> names a link or a joint; only a joint's name follows.
      if (const std::string* ref = c.attribute("reference"); ref && c.name == "gazebo" && !links.count(*ref)) {
        const auto it = renames.find(*ref);
        if (it != renames.end()) c.set("reference", it->second);
      }
      rename_block_references(c, renames);
    } else {
      rename_in_blocks(c, renames, links);
    }
  }
}

}  // namespace

JointRenames normalize_joint_names(XmlElement& root) {
  JointRenames order;
  RenameMap renames;
  for (XmlElement& joint : root.children) {
    if (joint.name != "joint") continue;
    const XmlElement* child = joint.find("child");
    const std::string* link = child ? child->attribute("link") : nullptr;
    if (link == nullptr || link->empty()) continue;
    std::string new_name = "j_" + *link;
    const std::string* old = joint.attribute("name");
    if (old == nullptr || old->empty() || *old == new_name) continue;
    const std::string old_name = *old;
    // Two joints both called "wheel" with child links l and r become j_l and j_r, but the map can
    // hold one target, so references to "wheel" follow the later joint, j_r. The returned list
    // keeps a single entry at its first position, matching the map.
    if (auto [it, inserted] = renames.insert({old_name, new_name}); !inserted) {
      it->second = new_name;
      for (auto& entry : order)
        if (entry.first == old_name) entry.second = new_name;
    } else {
      order.emplace_back(old_name, new_name);
    }
    joint.set("name", std::move(new_name));
  }
  if (!renames.empty()) {
    rename_mimics(root, renames);
    // Needed because a link and a joint may share a name: if both are called "arm", a gazebo
    // reference to "arm" is taken as the link and stays.
    std::set<std::string, std::less<>> links;
    for (const XmlElement& c : root.children)
      if (const std::string* n = c.attribute("name"); c.name == "link" && n) links.insert(*n);
    rename_in_blocks(root, renames, links);
  }
  return order;
}

std::filesystem::path prepared_urdf_path(const std::filesystem::path& urdf_path, const std::filesystem::path& out_dir) {
  std::string base = urdf_path.filename().string();
  // The position test keeps a name whose only dot is the leading one from becoming empty.
  // "arm.v2.urdf" gives "arm.v2"; robot.urdf and robot.xacro share one output path, so the later
  // run replaces the earlier file.
  if (const auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.erase(dot);
  for (std::size_t at; (at = base.find(".urdf")) != std::string::npos;) base.erase(at, 5);
  return out_dir / (base + ".prepared.urdf");
}

std::filesystem::path prepare_urdf_for_doctor(const std::filesystem::path& urdf_path,
                                              const std::filesystem::path& out_dir, xacro::Inputs inputs) {
  make_directories(out_dir);
  const xacro::ExpansionResult expanded = xacro::expand_xacro_if_needed(urdf_path, std::move(inputs));
  // An error that is set but empty counts as success.
  if (expanded.error && !expanded.error->empty())
    throw ModelFromUrdfError("could not prepare " + urdf_path.string() + ": " + *expanded.error);
  XmlElement root;
  // Turns the parser's error into the type used for a failed expansion, so a caller can catch both
  // as one.
  try {
    root = formats::parse_xml(expanded.urdf_text, urdf_path.string());
  } catch (const formats::ExportError& e) {
    throw ModelFromUrdfError(urdf_path.string() + " does not parse as URDF: " + e.message());
  }
  normalize_joint_names(root);
  formats::indent_tree(root);
  const std::filesystem::path out = prepared_urdf_path(urdf_path, out_dir);
  write_text_atomic(out, "<?xml version=\"1.0\"?>\n" + formats::serialise_document(root, false));
  return out;
}

}  // namespace kinemora::ros2
