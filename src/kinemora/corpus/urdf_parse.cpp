/*
 * Turns one URDF file into plain structs, reporting trouble in the result's `error` field.
 * parse_urdf_file reads the text, rejects leftover xacro, builds an XML tree and then hands each
 * link and joint element to the parse helpers. The helpers reach attributes through attr, which
 * accepts a null element, so a missing element and a missing attribute end the same way. Text is
 * viewed inside the tree and copied into the structs, so the result does not depend on the tree
 * once it is returned.
 */
#include "kinemora/corpus/urdf_parse.hpp"

#include <optional>
#include <string_view>

#include "kinemora/corpus/description_file.hpp"
#include "kinemora/corpus/xml_tree.hpp"
#include "kinemora/model/canon_axis.hpp"
#include "kinemora/number_lists.hpp"

namespace kinemora::corpus {

namespace {

// Accepting null lets a first_child result be passed straight in. The view points into the tree
// and is valid only as long as the tree is. An attribute written as "" comes back as an empty
// view, not as absent.
std::optional<std::string_view> attr(const XmlElement* element, std::string_view name) {
  if (element == nullptr) return std::nullopt;
  const std::string* value = element->attribute(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(*value);
}

// Indexes three entries, so it relies on parse_floats returning as many values as it is asked for,
// even for absent or short text.
std::array<double, 3> triple(std::optional<std::string_view> text) {
  const auto v = parse_floats(text, 3);
  return {v[0], v[1], v[2]};
}

// optional_float with 0.0 for an absent value or a zero (-0.0 included).
double or_zero(std::optional<std::string_view> text) {
  // -0.0 compares equal to 0.0, so it takes the second branch and comes out as plain 0.0.
  const auto v = optional_float(text);
  return (v && *v != 0.0) ? *v : 0.0;
}

// An inertial element with nothing inside still gives a value, with zero origin and no mass, which
// sets it apart from a link that has no inertial at all.
std::optional<Inertial> parse_inertial(const XmlTree& tree, const XmlElement& link) {
  const XmlElement* inertial = tree.first_child(link, "inertial");
  if (inertial == nullptr) return std::nullopt;
  const XmlElement* origin = tree.first_child(*inertial, "origin");
  const XmlElement* mass = tree.first_child(*inertial, "mass");
  const XmlElement* inertia = tree.first_child(*inertial, "inertia");
  Inertial out;
  if (mass != nullptr) out.mass = optional_float(attr(mass, "value"));
  if (origin != nullptr) {
    out.origin_xyz = triple(attr(origin, "xyz"));
    out.origin_rpy = triple(attr(origin, "rpy"));
  }
  // Once the element exists all six entries are filled, so one missing ixy becomes 0.0 and does
  // not discard the rest.
  if (inertia != nullptr) {
    out.inertia = std::array<double, 6>{or_zero(attr(inertia, "ixx")), or_zero(attr(inertia, "ixy")),
                                        or_zero(attr(inertia, "ixz")), or_zero(attr(inertia, "iyy")),
                                        or_zero(attr(inertia, "iyz")), or_zero(attr(inertia, "izz"))};
  }
  return out;
}

// Accepts null so that a link without a visual or collision needs no check by the caller. No
// geometry element gives no value; a geometry element with no known shape gives kind "none".
std::optional<Geometry> parse_geometry(const XmlTree& tree, const XmlElement* node) {
  if (node == nullptr) return std::nullopt;
  const XmlElement* geometry = tree.first_child(*node, "geometry");
  if (geometry == nullptr) return std::nullopt;
  Geometry out;
  // A mesh wins over any primitive beside it. An empty scale is left absent and not read as
  // numbers, as a scale of zeros would flatten the mesh.
  if (const XmlElement* mesh = tree.first_child(*geometry, "mesh")) {
    out.kind = "mesh";
    if (auto file = attr(mesh, "filename")) out.mesh_file = std::string(*file);
    if (auto scale = attr(mesh, "scale"); scale && !scale->empty()) out.mesh_scale = triple(scale);
    return out;
  }
  // A fixed order of precedence, whatever the order in the file.
  for (std::string_view tag : {"box", "cylinder", "sphere", "capsule"}) {
    const XmlElement* shape = tree.first_child(*geometry, tag);
    if (shape == nullptr) continue;
    out.kind = std::string(tag);
    if (tag == "box") {
      out.size = parse_floats(attr(shape, "size"), 3);
    } else if (tag == "sphere") {
      out.size = std::vector<double>{or_zero(attr(shape, "radius"))};
    } else {
      // Cylinder and capsule share this branch, always with two entries, radius before length.
      out.size = std::vector<double>{or_zero(attr(shape, "radius")), or_zero(attr(shape, "length"))};
    }
    return out;
  }
  out.kind = "none";
  return out;
}

Joint parse_joint(const XmlTree& tree, const XmlElement& node) {
  Joint out;
  const XmlElement* origin = tree.first_child(node, "origin");
  // Without an axis element all three axis fields stay absent; the URDF default of 1 0 0 is not
  // filled in.
  if (const XmlElement* axis = tree.first_child(node, "axis")) {
    out.axis = triple(attr(axis, "xyz"));
    const auto canon = model::canon_axis(*out.axis);
    out.axis_canonical = std::string(canon.name);
    out.axis_deviation_deg = canon.deviation_deg;
  }
  if (const XmlElement* limit = tree.first_child(node, "limit")) {
    // A limit element with no usable numbers still sets `limit`, with its four values absent, so
    // its presence says nothing about bounds.
    out.limit = JointLimit{optional_float(attr(limit, "lower")), optional_float(attr(limit, "upper")),
                           optional_float(attr(limit, "effort")), optional_float(attr(limit, "velocity"))};
  }
  if (const XmlElement* dynamics = tree.first_child(node, "dynamics")) {
    out.dynamics = JointDynamics{optional_float(attr(dynamics, "damping")), optional_float(attr(dynamics, "friction"))};
  }
  if (const XmlElement* mimic = tree.first_child(node, "mimic")) {
    JointMimic m;
    if (auto leader = attr(mimic, "joint")) m.joint = std::string(*leader);
    m.multiplier = optional_float(attr(mimic, "multiplier"));
    m.offset = optional_float(attr(mimic, "offset"));
    out.mimic = std::move(m);
  }
  // first_child may return null here; attr passes that on as absent and the name becomes "".
  out.parent = std::string(attr(tree.first_child(node, "parent"), "link").value_or(""));
  out.child = std::string(attr(tree.first_child(node, "child"), "link").value_or(""));
  out.name = std::string(attr(&node, "name").value_or(""));
  out.type = std::string(attr(&node, "type").value_or("unknown"));
  if (origin != nullptr) {
    out.origin_xyz = triple(attr(origin, "xyz"));
    out.origin_rpy = triple(attr(origin, "rpy"));
  }
  return out;
}

// Whether the text still holds xacro: "${" or "<xacro:" outside XML comments.
// Harvested URDFs often keep a commented-out xacro line; they are expanded
// files all the same. An unterminated comment runs to the end of the text.
bool holds_xacro(std::string_view text) {
  // Each pass tests the live text up to the next comment, then jumps past that comment. For
  // a<!--${x}-->b the first pass sees "a", finds the close at 9 and resumes at 12, where "b" is
  // live, so the answer is false.
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t comment = text.find("<!--", at);
    const std::string_view live = text.substr(at, comment == std::string_view::npos ? std::string_view::npos : comment - at);
    if (live.find("${") != std::string_view::npos || live.find("<xacro:") != std::string_view::npos) return true;
    if (comment == std::string_view::npos) return false;
    // The search starts after the four opening characters, so the dashes of "<!--" cannot also
    // serve as part of the closing "-->".
    const std::size_t close = text.find("-->", comment + 4);
    if (close == std::string_view::npos) return false;
    at = close + 3;
  }
  return false;
}

}  // namespace

ParsedRobot parse_urdf_file(const std::filesystem::path& path) {
  // Name and path are set before anything can fail, so each early return below still says which
  // file it was.
  ParsedRobot robot;
  robot.name = path.stem().string();
  robot.path = path.string();

  DescriptionText file = read_description_file(path);
  if (!file.error.empty()) {
    robot.error = "read failed: " + file.error;
    return robot;
  }
  if (holds_xacro(file.text)) {
    robot.error = "unexpanded-xacro";
    return robot;
  }
  XmlParseResult parsed = parse_xml(file.text);
  if (!parsed.tree) {
    robot.error = "xml parse error: " + parsed.error;
    return robot;
  }
  const XmlTree& tree = *parsed.tree;
  // Tags are matched with their namespace, so a root spelled "{uri}robot" is not accepted. A
  // wrapped robot is found only directly under the root.
  const XmlElement* element = tree.root().tag == "robot" ? &tree.root() : tree.first_child(tree.root(), "robot");
  if (element == nullptr) {
    robot.error = "no <robot> root (got <" + tree.root().tag + ">)";
    return robot;
  }
  // A written name replaces the file stem even when it is empty.
  if (auto name = attr(element, "name")) robot.name = std::string(*name);
  for (const XmlElement* link : tree.children(*element, "link")) {
    robot.links.push_back(Link{std::string(attr(link, "name").value_or("")), parse_inertial(tree, *link),
                               parse_geometry(tree, tree.first_child(*link, "visual")),
                               parse_geometry(tree, tree.first_child(*link, "collision"))});
  }
  for (const XmlElement* joint : tree.children(*element, "joint")) robot.joints.push_back(parse_joint(tree, *joint));
  return robot;
}

}  // namespace kinemora::corpus
