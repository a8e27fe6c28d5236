/*
 * Turns URDF text into plain Loose records with pugixml, then chains the joint origins of such
 * records into link poses. parse_urdf_loosely loads the text, checks the root and walks its direct
 * link and joint children; visual_of and joint_of fill one record each and read numbers through
 * the small helpers above them. Those helpers return nothing for an unwritten attribute and throw
 * for a malformed one, so each caller picks a default or keeps the gap. zero_pose_link_transforms
 * works on the finished records alone and needs no XML.
 */
#include "kinemora/engine/urdf_lenient.hpp"

#include <cctype>
#include <set>

#include <pugixml.hpp>

#include "kinemora/engine/errors.hpp"
#include "kinemora/engine/number_text.hpp"
#include "kinemora/geometry/transform.hpp"

namespace kinemora::engine {
namespace {

// The where text names the link or joint and serves only the error message. An unwritten attribute
// reads as an empty string here, so callers test for it first.
std::vector<double> numbers(pugi::xml_node node, const char* attribute, const std::string& where) {
  const std::string text = node.attribute(attribute).value();
  auto values = parse_number_list(text);
  if (!values)
    throw UrdfParseError(where + ": <" + node.name() + "> " + attribute + " '" + text + "' is not a list of numbers");
  return std::move(*values);
}

// An attribute of exactly `count` numbers, or absent when not written.
std::optional<std::vector<double>> vector_of(pugi::xml_node node, const char* attribute, std::size_t count,
                                             const std::string& where) {
  if (!node.attribute(attribute)) return std::nullopt;
  auto v = numbers(node, attribute, where);
  if (v.size() != count)
    throw UrdfParseError(where + ": <" + node.name() + "> " + attribute + " '" + node.attribute(attribute).value() +
                         "' needs " + std::to_string(count) + " number(s)");
  return v;
}

// Shares the count check of vector_of, so a radius written as '1 2' throws just as unreadable text
// does.
std::optional<double> number_of(pugi::xml_node node, const char* attribute, const std::string& where) {
  auto v = vector_of(node, attribute, 1, where);
  if (!v) return std::nullopt;
  return (*v)[0];
}

// Either attribute may be missing on its own: xyz '0 0 0.1' without rpy passes (0, 0, 0.1) and
// three zero angles.
Eigen::Isometry3d origin_of(pugi::xml_node origin, const std::string& where) {
  const auto xyz = vector_of(origin, "xyz", 3, where).value_or(std::vector<double>{0, 0, 0});
  const auto rpy = vector_of(origin, "rpy", 3, where).value_or(std::vector<double>{0, 0, 0});
  return geometry::make_transform({xyz[0], xyz[1], xyz[2]}, {rpy[0], rpy[1], rpy[2]});
}

LooseVisual visual_of(pugi::xml_node visual, const std::string& where) {
  LooseVisual v;
  if (const auto origin = visual.child("origin")) v.origin = origin_of(origin, where);
  const auto geometry = visual.child("geometry");
  const auto sized = [&](const char* kind, std::vector<double> sizes) { v.primitive = LoosePrimitive{kind, std::move(sizes)}; };
  // The kinds are tried in the order box, sphere, cylinder, mesh and the first one present wins,
  // so a geometry holding several shapes gives one primitive or one mesh, not both. A size that is
  // not written becomes 0.
  if (const auto box = geometry.child("box")) {
    sized("box", vector_of(box, "size", 3, where).value_or(std::vector<double>{0, 0, 0}));
    return v;
  }
  if (const auto sphere = geometry.child("sphere")) {
    sized("sphere", {number_of(sphere, "radius", where).value_or(0.0)});
    return v;
  }
  if (const auto cylinder = geometry.child("cylinder")) {
    sized("cylinder", {number_of(cylinder, "radius", where).value_or(0.0), number_of(cylinder, "length", where).value_or(0.0)});
    return v;
  }
  const auto mesh = geometry.child("mesh");
  // Without a known shape the visual is still returned, carrying its origin if one was written.
  if (!mesh) return v;
  v.mesh_filename = mesh.attribute("filename").value();
  if (mesh.attribute("scale")) {
    const auto s = numbers(mesh, "scale", where);
    if (s.size() == 1) v.mesh_scale = std::array<double, 3>{s[0], s[0], s[0]};
    else if (s.size() == 3) v.mesh_scale = std::array<double, 3>{s[0], s[1], s[2]};
    else throw UrdfParseError(where + ": <mesh> scale '" + mesh.attribute("scale").value() + "' needs 1 or 3 numbers");
  }
  return v;
}

LooseJoint joint_of(pugi::xml_node node) {
  LooseJoint j;
  j.name = node.attribute("name").value();
  j.type = node.attribute("type").value();
  j.parent = node.child("parent").attribute("link").value();
  j.child = node.child("child").attribute("link").value();
  const std::string where = "joint '" + j.name + "'";
  if (const auto origin = node.child("origin")) j.origin = origin_of(origin, where);
  if (const auto axis = node.child("axis")) {
    const auto xyz = vector_of(axis, "xyz", 3, where).value_or(std::vector<double>{1, 0, 0});
    j.axis = Eigen::Vector3d(xyz[0], xyz[1], xyz[2]);
  }
  if (const auto limit = node.child("limit")) {
    // Set for an empty <limit/> too, which the four optional values alone could not tell from no
    // limit at all.
    j.has_limit = true;
    j.lower = number_of(limit, "lower", where);
    j.upper = number_of(limit, "upper", where);
    j.effort = number_of(limit, "effort", where);
    j.velocity = number_of(limit, "velocity", where);
  }
  if (const auto mimic = node.child("mimic")) {
    LooseMimic m;
    m.joint = mimic.attribute("joint").value();
    m.multiplier = number_of(mimic, "multiplier", where);
    m.offset = number_of(mimic, "offset", where);
    j.mimic = m;
  }
  return j;
}

}  // namespace

LooseUrdf parse_urdf_loosely(std::string_view text) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
  if (!parsed) {
    throw UrdfParseError(std::string("not well-formed XML: ") + parsed.description() + " at byte " +
                         std::to_string(parsed.offset));
  }
  const pugi::xml_node robot = doc.document_element();
  if (std::string_view(robot.name()) != "robot")
    throw UrdfParseError(std::string("the root element is <") + robot.name() + ">, not <robot>");
  LooseUrdf out;
  out.name = robot.attribute("name").value();
  for (const auto link : robot.children("link")) {
    LooseLink l;
    l.name = link.attribute("name").value();
    // The name is tested before the visuals are read, so a bad number inside a nameless link is
    // not parsed and cannot throw.
    if (l.name.empty()) continue;
    const std::string where = "link '" + l.name + "'";
    for (const auto visual : link.children("visual")) l.visuals.push_back(visual_of(visual, where));
    // A missing element gives a null pugixml node whose children and attributes are null as well,
    // so the chain needs no test at each step.
    if (const auto mass = link.child("inertial").child("mass").attribute("value"))
      l.mass = parse_number(mass.value());
    out.links.push_back(std::move(l));
  }
  for (const auto node : robot.children("joint")) {
    // Parsed in full before the test below, so a joint that ends up skipped can still throw for a
    // bad number.
    LooseJoint j = joint_of(node);
    if (j.name.empty() || j.parent.empty() || j.child.empty()) continue;
    out.joints.push_back(std::move(j));
  }
  return out;
}

std::map<std::string, Eigen::Isometry3d> zero_pose_link_transforms(const LooseUrdf& urdf) {
  std::map<std::string, const LooseJoint*> joint_of_child;
  for (const auto& j : urdf.joints) joint_of_child[j.child] = &j;
  std::map<std::string, std::vector<const LooseJoint*>> children;
  // Built from joint_of_child rather than urdf.joints, so a joint that lost its child to a later
  // one takes no part.
  for (const auto& [child, j] : joint_of_child) children[j->parent].push_back(j);
  std::map<std::string, Eigen::Isometry3d> world;
  std::vector<std::string> stack;
  std::set<std::string> roots;
  for (const auto& l : urdf.links)
    if (!joint_of_child.count(l.name)) roots.insert(l.name);
  // A parent that no link record describes can be a root too: with a joint from 'base' to 'arm'
  // and no 'base' link, 'base' gets the identity and 'arm' the joint's origin.
  for (const auto& [parent, js] : children)
    if (!joint_of_child.count(parent)) roots.insert(parent);
  for (const auto& r : roots) {
    world[r] = Eigen::Isometry3d::Identity();
    stack.push_back(r);
  }
  // A link is pushed only once its own pose is in world, so world.at finds it whatever order the
  // stack gives.
  while (!stack.empty()) {
    const std::string link = stack.back();
    stack.pop_back();
    const auto it = children.find(link);
    if (it == children.end()) continue;
    for (const LooseJoint* j : it->second) {
      if (world.count(j->child)) continue;
      world[j->child] = world.at(link) * j->origin;
      stack.push_back(j->child);
    }
  }
  return world;
}

}  // namespace kinemora::engine
