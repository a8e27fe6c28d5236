#include "kinemora/validate/sim_input.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "kinemora/fs.hpp"
#include "kinemora/parallel.hpp"
#include "kinemora/temp_folder.hpp"
#include "kinemora/text.hpp"

namespace kinemora::validate {
namespace fs = std::filesystem;
namespace {

const std::set<std::string> kEngineJointTypes = {"revolute", "continuous", "prismatic",
                                                 "fixed",    "floating",   "planar"};

[[noreturn]] void refuse(const std::string& message) { throw UrdfRefusedError(message); }

// True when `path` equals `folder` or lies beneath it (both canonical).
bool inside(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin(), p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (p == path.end() || *f != *p) return false;
  }
  return true;
}


// A binary STL file's size is exactly its header, count and 50 bytes a face.
void check_binary_stl(const fs::path& mesh, const std::string& reference) {
  std::error_code ec;
  const auto size = fs::file_size(mesh, ec);
  if (ec) return;  // unreadable: the engine reports it
  std::ifstream in(mesh, std::ios::binary);
  unsigned char head[84] = {};
  if (size < 84 || !in.read(reinterpret_cast<char*>(head), 84)) {
    refuse("mesh '" + reference + "' is not a binary STL file");
  }
  const std::uint64_t faces = std::uint64_t(head[80]) | std::uint64_t(head[81]) << 8 |
                              std::uint64_t(head[82]) << 16 | std::uint64_t(head[83]) << 24;
  if (faces == 0 || size != 84 + 50 * faces) {
    refuse("mesh '" + reference + "' is not a binary STL file (ASCII STL is not supported by the physics engine)");
  }
}

// Resolves a mesh reference under the URDF's folder; refuses what escapes it
// and every folder the caller allowed (all canonical).
fs::path resolve_mesh(const fs::path& folder, const std::vector<fs::path>& allowed, const std::string& reference) {
  if (reference.empty()) refuse("a mesh element has no filename");
  if (reference.find("://") != std::string::npos) {
    refuse("mesh '" + reference + "' is a URI; the physics screen takes paths relative to the URDF");
  }
  if (reference.find('\0') != std::string::npos) refuse("mesh reference holds a NUL byte");
  fs::path ref(reference);
  fs::path joined = ref.is_absolute() ? ref : folder / ref;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(joined, ec);
  if (ec) refuse("mesh '" + reference + "' cannot be resolved: " + ec.message());
  if (!inside(folder, resolved) &&
      std::none_of(allowed.begin(), allowed.end(), [&](const fs::path& f) { return inside(f, resolved); })) {
    refuse("mesh '" + reference + "' lies outside the URDF's folder" + (allowed.empty() ? "" : " and its mesh folders"));
  }
  const std::string ext = kinemora::ascii_lower(resolved.extension().string());
  if (ext == ".stl") {
    check_binary_stl(resolved, reference);
  } else if (ext != ".obj") {
    refuse("mesh '" + reference + "' has a format the physics engine does not read (binary STL and OBJ only)");
  }
  return resolved;
}

// A mesh's scale as the engine compares it: three numbers, none given being
// "1 1 1"; text that is not three numbers stays text, so it matches itself only.
std::string scale_key(pugi::xml_node mesh) {
  const pugi::xml_attribute scale = mesh.attribute("scale");
  if (!scale) return "1 1 1";
  std::istringstream in(scale.value());
  double v[3] = {};
  std::string rest;
  if (!(in >> v[0] >> v[1] >> v[2]) || (in >> rest)) return std::string("text:") + scale.value();
  std::ostringstream key;
  key.precision(17);
  key << v[0] << ' ' << v[1] << ' ' << v[2];
  return key.str();
}

// Gives every (file, scale) whose name another (file, scale) took first a
// link of its own name (see the header). `resolved` holds each mesh node's
// file as the copy names it and is updated in place.
void name_meshes_apart(const std::vector<pugi::xml_node>& meshes, std::vector<fs::path>& resolved,
                       std::shared_ptr<TempFolder>& folder, std::map<std::string, std::string>& aliases) {
  std::set<std::string> taken;
  for (const fs::path& file : resolved) taken.insert(file.stem().string());
  std::map<std::string, std::pair<std::string, std::string>> first_of_name;  // name -> (file, scale)
  std::map<std::pair<std::string, std::string>, fs::path> alias_of;          // (file, scale) -> link
  for (std::size_t k = 0; k < meshes.size(); ++k) {
    const std::pair<std::string, std::string> key{resolved[k].string(), scale_key(meshes[k])};
    const std::string name = resolved[k].stem().string();
    const auto first = first_of_name.emplace(name, key).first;
    std::error_code exists_ec;
    if (first->second == key || !fs::exists(resolved[k], exists_ec)) continue;  // a missing file: the engine names it
    auto found = alias_of.find(key);
    if (found == alias_of.end()) {
      if (!folder) folder = std::make_shared<TempFolder>("kinemora-meshes-");
      std::string alias;
      for (int n = 1; alias.empty() || taken.count(alias); ++n) alias = name + "_" + std::to_string(n);
      taken.insert(alias);
      const fs::path link = folder->path() / (alias + resolved[k].extension().string());
      std::error_code ec;
      fs::create_symlink(resolved[k], link, ec);
      if (ec) fs::copy_file(resolved[k], link);  // no links here: the engine reads a copy
      aliases.emplace(link.string(), resolved[k].string());
      found = alias_of.emplace(key, link).first;
    }
    resolved[k] = found->second;
  }
}

// The walk of a tree from `root`, children in joint order, as the engine
// numbers its bodies: each link with its parent's index in the walk.
std::vector<EngineLink> walk(const std::string& root, const std::map<std::string, std::vector<std::string>>& children) {
  std::vector<EngineLink> order;
  std::vector<std::pair<std::string, int>> stack = {{root, -1}};
  while (!stack.empty()) {
    auto [name, parent] = std::move(stack.back());
    stack.pop_back();
    const int at = static_cast<int>(order.size());
    order.push_back({name, parent, false, 0});
    if (const auto below = children.find(name); below != children.end()) {
      for (auto c = below->second.rbegin(); c != below->second.rend(); ++c) stack.emplace_back(*c, at);
    }
  }
  return order;
}

// Hangs from the root every link below which no movable joint lies (see the
// header) and fills `links` with the real tree, unless no link needs it.
// `children` lists each link's children in joint order.
void hang_welded_links_from_root(pugi::xml_node robot, const std::set<std::string>& link_names,
                                 const std::string& root, const std::vector<pugi::xml_node>& joints,
                                 const std::map<std::string, std::vector<std::string>>& children,
                                 const std::map<std::string, std::string>& joint_types,
                                 std::vector<EngineLink>& links) {
  std::vector<EngineLink> order = walk(root, children);
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < order.size(); ++i) index.emplace(order[i].name, i);
  std::vector<pugi::xml_node> joint_of(order.size());
  for (pugi::xml_node joint : joints) joint_of[index.at(joint.child("child").attribute("link").value())] = joint;

  // A link stays on its parent when it or a link below it has a movable
  // joint: the engine places those links itself.
  std::vector<bool> stays(order.size(), false);
  stays[0] = true;
  for (std::size_t i = order.size(); i-- > 1;) {
    if (joint_types.at(joint_of[i].attribute("name").value()) != "fixed") stays[i] = true;
    if (stays[i]) stays[static_cast<std::size_t>(order[i].parent)] = true;
  }
  bool any = false;
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (stays[i] || order[i].parent == 0) continue;
    joint_of[i].child("parent").attribute("link").set_value(root.c_str());
    order[i].rehung = true;
    any = true;
  }
  if (!any) return;

  // The engine numbers the bodies of the copy by its own walk.
  std::map<std::string, std::vector<std::string>> hung_children;
  for (pugi::xml_node joint : joints) {
    hung_children[joint.child("parent").attribute("link").value()].push_back(
        joint.child("child").attribute("link").value());
  }
  const std::vector<EngineLink> hung = walk(root, hung_children);
  for (std::size_t b = 0; b < hung.size(); ++b) order[index.at(hung[b].name)].body = static_cast<int>(b) + 1;

  // The links no joint moves, named anew (see the header): hung from the
  // root now, so each is named by its own <link> and <child> alone.
  constexpr std::size_t kNameLengths = 97;
  std::map<std::string, std::string> renamed;  // name -> its name in the copy
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (stays[i]) continue;
    const std::size_t r = renamed.size();
    std::string name = std::to_string(r) + std::string(r % kNameLengths, '_');
    while (link_names.count(name)) name += '~';
    joint_of[i].child("child").attribute("link").set_value(name.c_str());
    order[i].engine_name = name;
    renamed.emplace(order[i].name, std::move(name));
  }
  for (pugi::xml_node link : robot.children("link"))
    if (const auto it = renamed.find(link.attribute("name").value()); it != renamed.end())
      link.attribute("name").set_value(it->second.c_str());
  links = std::move(order);
}

}  // namespace

EngineInput prepare_engine_input(const fs::path& urdf_path, EngineCopy use, const std::vector<fs::path>& mesh_folders) {
  const std::string text = read_text_file(urdf_path);
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    refuse("URDF is not well-formed XML: " + std::string(parsed.description()) + " at offset " +
           std::to_string(parsed.offset));
  }
  pugi::xml_node robot = doc.child("robot");
  if (!robot || doc.document_element() != robot) refuse("URDF has no <robot> root element");

  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(fs::absolute(urdf_path).parent_path(), ec);
  if (ec) throw std::runtime_error("cannot resolve the URDF's folder: " + ec.message());
  std::vector<fs::path> allowed;
  for (const fs::path& f : mesh_folders) {
    if (f.empty()) continue;
    fs::path canonical = fs::weakly_canonical(fs::absolute(f), ec);
    if (ec) continue;  // a folder that cannot be resolved allows nothing
    // "a/" and "a" are one folder.
    if (canonical.has_relative_path() && canonical.filename().empty()) canonical = canonical.parent_path();
    allowed.push_back(std::move(canonical));
  }

  // Links and joints form one tree.
  std::set<std::string> links;
  for (pugi::xml_node link : robot.children("link")) {
    const std::string name = link.attribute("name").value();
    if (name.empty()) refuse("a link has no name");
    if (!links.insert(name).second) refuse("link '" + name + "' is declared twice");
  }
  if (links.empty()) refuse("URDF declares no link");

  EngineInput input;
  std::map<std::string, std::vector<std::string>> children;
  std::map<std::string, std::string> parent_of;
  std::vector<pugi::xml_node> joints;  // in file order
  for (pugi::xml_node joint : robot.children("joint")) {
    joints.push_back(joint);
    const std::string name = joint.attribute("name").value();
    if (name.empty()) refuse("a joint has no name");
    if (!joint.attribute("type")) refuse("joint '" + name + "' has no type");
    const std::string type = joint.attribute("type").value();
    if (!kEngineJointTypes.count(type)) {
      refuse("joint '" + name + "' has type '" + type + "', which the physics engine does not support");
    }
    if (!input.joint_types_.emplace(name, type).second) refuse("joint '" + name + "' is declared twice");
    // A continuous joint turns without end; the engine would bound it by a
    // lower and upper its <limit> may still give, which ROS's reader ignores.
    if (type == "continuous") {
      for (pugi::xml_node limit : joint.children("limit")) {
        limit.remove_attribute("lower");
        limit.remove_attribute("upper");
      }
    }
    const std::string parent = joint.child("parent").attribute("link").value();
    const std::string child = joint.child("child").attribute("link").value();
    if (!links.count(parent)) refuse("joint '" + name + "' names an unknown parent link '" + parent + "'");
    if (!links.count(child)) refuse("joint '" + name + "' names an unknown child link '" + child + "'");
    if (!parent_of.emplace(child, parent).second) refuse("link '" + child + "' is the child of two joints");
    children[parent].push_back(child);
  }
  std::vector<std::string> roots;
  for (const auto& l : links) {
    if (!parent_of.count(l)) roots.push_back(l);
  }
  if (roots.size() != 1) refuse("URDF links do not form one tree (" + std::to_string(roots.size()) + " roots)");
  std::set<std::string> reached = {roots.front()};
  std::deque<std::string> queue = {roots.front()};
  while (!queue.empty()) {
    const std::string at = queue.front();
    queue.pop_front();
    for (const auto& c : children[at]) {
      if (reached.insert(c).second) queue.push_back(c);
    }
  }
  if (reached.size() != links.size()) refuse("URDF joints form a cycle");

  // Mesh references, anywhere under the links: resolved side by side (each
  // asks the file system alone), the first refused in document order the
  // one reported.
  std::vector<pugi::xml_node> meshes;
  const pugi::xpath_query under_link(".//mesh");
  for (pugi::xml_node link : robot.children("link"))
    for (pugi::xpath_node hit : link.select_nodes(under_link)) meshes.push_back(hit.node());
  std::vector<fs::path> resolved(meshes.size());
  parallel_for_index(meshes.size(), [&](std::size_t k) {
    resolved[k] = resolve_mesh(folder, allowed, meshes[k].attribute("filename").value());
  });
  name_meshes_apart(meshes, resolved, input.alias_folder_, input.mesh_aliases_);
  for (std::size_t k = 0; k < meshes.size(); ++k) meshes[k].attribute("filename").set_value(resolved[k].c_str());

  // A visual holds one material; ROS's reader takes the first of several (as
  // exporters write one per effect of a mesh) where the engine refuses the
  // file. A material that names one of the robot's own <material> elements
  // wears that element's colour in ROS, whatever the visual writes inside; the
  // engine instead takes the first colour it meets under the name, in
  // whichever link, over the robot's own: the visual keeps the bare name.
  std::set<std::string> robot_materials;
  for (pugi::xml_node material : robot.children("material"))
    if (const char* name = material.attribute("name").value(); *name != '\0') robot_materials.insert(name);
  for (pugi::xml_node link : robot.children("link")) {
    for (pugi::xml_node visual : link.children("visual")) {
      pugi::xml_node first = visual.child("material");
      if (!first) continue;
      while (pugi::xml_node more = first.next_sibling("material")) visual.remove_child(more);
      if (robot_materials.count(first.attribute("name").value()))
        while (pugi::xml_node inside = first.first_child()) first.remove_child(inside);
    }
  }

  if (use == EngineCopy::Screen) {
    hang_welded_links_from_root(robot, links, roots.front(), joints, children, input.joint_types_, input.links_);
  }

  // Engine settings: only ours.
  while (pugi::xml_node old = robot.child("mujoco")) robot.remove_child(old);
  const bool screen = use != EngineCopy::Whole;
  pugi::xml_node settings = robot.prepend_child("mujoco");
  pugi::xml_node compiler = settings.append_child("compiler");
  compiler.append_attribute("strippath") = "false";
  compiler.append_attribute("fusestatic") = "false";
  compiler.append_attribute("discardvisual") = screen ? "true" : "false";
  // The engine collides a mesh as its convex hull either way: without a
  // prebuilt hull, contacts search the mesh's vertices for the same support
  // points. Building the hulls was most of the screen's load time.
  if (screen) compiler.append_attribute("convexhull") = "false";
  // The compiler's trial step runs the engine's contact pass, which reserves
  // room for every pair of bodies on a stack that grows only with the body
  // count: past about 1,600 links it overflows, and links that overlap cost
  // as many narrow-phase tests. The screen never runs that pass, and the flag
  // changes nothing else in the compiled model.
  if (screen) settings.append_child("option").append_child("flag").append_attribute("contact") = "disable";

  std::ostringstream copy;
  doc.save(copy, "  ", pugi::format_default, pugi::encoding_utf8);
  input.copy_.emplace(fs::absolute(urdf_path).parent_path(), "model.urdf");
  input.copy_->write(copy.str());
  input.urdf_path_ = input.copy_->path();
  return input;
}

}  // namespace kinemora::validate
