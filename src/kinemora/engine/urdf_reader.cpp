/*
 * Parses URDF text into a Robot and stops at the first structural problem with an exception that
 * says where it is. parse_urdf_text loads the XML, collects the materials defined under the root,
 * then hands each link and joint element to read_link and read_joint. These two build a Reader
 * carrying the element's name, and its methods fetch attributes, poses, shapes and colours,
 * prefixing that name to any error. read_urdf adds file access and puts the path in front of the
 * message. Names are not matched against each other here, so a joint may refer to a link that is
 * absent.
 */
#include "kinemora/engine/urdf_reader.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <vector>

#include <pugixml.hpp>

#include "kinemora/engine/errors.hpp"
#include "kinemora/engine/number_text.hpp"
#include "kinemora/fs.hpp"

namespace kinemora::engine {
namespace {

std::string q(std::string_view s) { return "'" + std::string(s) + "'"; }

// Where an element sits, for messages: "link 'arm' <inertial> <mass>".
class Reader {
 public:
  // The text becomes the prefix of each message this object throws, so a new Reader is made once a
  // more exact name is known.
  explicit Reader(std::string where) : where_(std::move(where)) {}

  // Being noreturn lets callers go on as if the tested condition held, and lets geometry end in a
  // call to fail without a return value.
  [[noreturn]] void fail(const std::string& what) const { throw UrdfParseError(where_ + ": " + what); }

  // Only absence is an error; an attribute written as an empty string is returned as it is.
  std::string required_text(pugi::xml_node node, const char* attribute) const {
    const auto a = node.attribute(attribute);
    if (!a) fail("<" + std::string(node.name()) + "> has no " + attribute + " attribute");
    return a.value();
  }

  // An absent attribute reads as empty text here, so callers check presence first to report it as
  // missing rather than as a bad list.
  std::vector<double> numbers(pugi::xml_node node, const char* attribute) const {
    const std::string text = node.attribute(attribute).value();
    auto values = parse_number_list(text);
    if (!values) fail("<" + std::string(node.name()) + "> " + attribute + " " + q(text) + " is not a list of numbers");
    return std::move(*values);
  }

  // Tells three failures apart: no attribute, text that is not a list of numbers, and a list of
  // another length, such as '1 2'.
  double number(pugi::xml_node node, const char* attribute) const {
    if (!node.attribute(attribute)) fail("<" + std::string(node.name()) + "> has no " + attribute + " attribute");
    const auto v = numbers(node, attribute);
    if (v.size() != 1) {
      fail("<" + std::string(node.name()) + "> " + attribute + " " + q(node.attribute(attribute).value()) +
           " is not one number");
    }
    return v[0];
  }

  // The fallback covers absence alone; an attribute that is written but unreadable still throws.
  double number_or(pugi::xml_node node, const char* attribute, double fallback) const {
    return node.attribute(attribute) ? number(node, attribute) : fallback;
  }

  std::optional<double> optional_number(pugi::xml_node node, const char* attribute) const {
    if (!node.attribute(attribute)) return std::nullopt;
    return number(node, attribute);
  }

  // The exact count is what makes the copy loop valid, since it reads v[0] to v[N - 1]. With N =
  // 3, '1 2' fails with "needs 3 numbers".
  template <std::size_t N>
  std::array<double, N> vector(pugi::xml_node node, const char* attribute) const {
    const auto v = numbers(node, attribute);
    if (v.size() != N) {
      fail("<" + std::string(node.name()) + "> " + attribute + " " + q(node.attribute(attribute).value()) +
           " needs " + std::to_string(N) + " numbers");
    }
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = v[i];
    return out;
  }

  // The node itself may be null, which is how pose handles a missing <origin>: both of its vectors
  // then fall back to zeros.
  template <std::size_t N>
  std::array<double, N> vector_or(pugi::xml_node node, const char* attribute, std::array<double, N> fallback) const {
    return node && node.attribute(attribute) ? vector<N>(node, attribute) : fallback;
  }

  Pose pose(pugi::xml_node parent) const {
    const auto origin = parent.child("origin");
    return Pose{vector_or<3>(origin, "xyz", {0.0, 0.0, 0.0}), vector_or<3>(origin, "rpy", {0.0, 0.0, 0.0})};
  }

  Geometry geometry(pugi::xml_node parent) const {
    const auto node = parent.child("geometry");
    if (!node) fail("<" + std::string(parent.name()) + "> has no <geometry>");
    pugi::xml_node shape;
    int shapes = 0;
    for (auto c : node.children()) {
      // Text between the tags is a child node as well, but not a shape, so only elements are
      // counted.
      if (c.type() != pugi::node_element) continue;
      shape = c;
      ++shapes;
    }
    // shape holds the last element seen, and a count of one proves it is the only one. A box
    // followed by a sphere gives 2 and fails.
    if (shapes != 1) fail("<geometry> must hold exactly one shape, found " + std::to_string(shapes));
    const std::string kind = shape.name();
    if (kind == "box") {
      if (!shape.attribute("size")) fail("<box> has no size attribute");
      return Box{vector<3>(shape, "size")};
    }
    if (kind == "cylinder") return Cylinder{number(shape, "radius"), number(shape, "length")};
    if (kind == "sphere") return Sphere{number(shape, "radius")};
    if (kind == "mesh") {
      Mesh m{required_text(shape, "filename"), std::nullopt};
      // Three factors are required here, whereas parse_urdf_loosely also takes a single one.
      if (shape.attribute("scale")) m.scale = vector<3>(shape, "scale");
      return m;
    }
    fail("unknown geometry <" + kind + ">");
  }

  // An absent result means no <color> was written, which read_link takes as the cue to look the
  // name up among the shared materials.
  std::optional<Color> color(pugi::xml_node material) const {
    const auto c = material.child("color");
    if (!c) return std::nullopt;
    if (!c.attribute("rgba")) fail("<color> has no rgba attribute");
    const auto rgba = vector<4>(c, "rgba");
    return Color{rgba[0], rgba[1], rgba[2], rgba[3]};
  }

 private:
  std::string where_;
};

// Keeps an unwritten name apart from one written as an empty string.
std::optional<std::string> optional_attribute(pugi::xml_node node, const char* attribute) {
  const auto a = node.attribute(attribute);
  if (!a) return std::nullopt;
  return std::string(a.value());
}

Link read_link(pugi::xml_node node, const std::map<std::string, Material>& materials) {
  // The link's name is not known yet, so a missing name is reported against the bare element; r
  // takes over once it has been read.
  Reader at("<link>");
  Link link;
  link.name = at.required_text(node, "name");
  Reader r("link " + q(link.name));
  for (auto v : node.children("visual")) {
    Visual visual{r.geometry(v), r.pose(v), optional_attribute(v, "name"), std::nullopt};
    if (const auto m = v.child("material")) {
      Material material{m.attribute("name").value(), r.color(m)};
      // A colour written in the visual wins over the shared one. A name that no shared material
      // carries is no error: the material keeps its name and has no colour.
      if (!material.color) {
        const auto it = materials.find(material.name);
        if (it != materials.end()) material.color = it->second.color;
      }
      visual.material = std::move(material);
    }
    link.visuals.push_back(std::move(visual));
  }
  for (auto c : node.children("collision")) {
    link.collisions.push_back(Collision{r.geometry(c), r.pose(c), optional_attribute(c, "name")});
  }
  if (const auto in = node.child("inertial")) {
    const auto mass = in.child("mass");
    if (!mass) r.fail("<inertial> has no <mass>");
    const auto t = in.child("inertia");
    if (!t) r.fail("<inertial> has no <inertia>");
    // Braced initialisers are evaluated left to right, so when several values are missing the
    // first in this order is the one reported.
    const InertiaValues values{r.number(t, "ixx"), r.number(t, "iyy"), r.number(t, "izz"),
                               r.number(t, "ixy"), r.number(t, "ixz"), r.number(t, "iyz")};
    // The unchecked factory lets an unphysical tensor through, so validate_robot can report it
    // later instead of the read failing.
    link.inertial = Inertial{r.number(mass, "value"), r.pose(in), InertiaTensor::unchecked(values)};
  }
  return link;
}

Joint read_joint(pugi::xml_node node) {
  Reader at("<joint>");
  Joint joint;
  joint.name = at.required_text(node, "name");
  Reader r("joint " + q(joint.name));
  const std::string type = r.required_text(node, "type");
  const auto parsed = joint_type_from_string(type);
  if (!parsed) r.fail("unknown joint type " + q(type));
  joint.type = *parsed;
  const auto parent = node.child("parent");
  if (!parent) r.fail("has no <parent>");
  joint.parent = r.required_text(parent, "link");
  const auto child = node.child("child");
  if (!child) r.fail("has no <child>");
  joint.child = r.required_text(child, "link");
  joint.origin = r.pose(node);
  // A written <axis> is stored for any joint type, and without xyz it means (1, 0, 0). With no
  // element, only types that use an axis get the default; a fixed joint's axis stays absent.
  if (const auto axis = node.child("axis")) {
    joint.axis = r.vector_or<3>(axis, "xyz", {1.0, 0.0, 0.0});
  } else if (is_single_dof(joint.type) || joint.type == JointType::PLANAR) {
    joint.axis = Triple{1.0, 0.0, 0.0};
  }
  if (const auto lim = node.child("limit")) {
    // The position limits stay optional because 0 is a meaningful bound and could not stand for
    // "not written".
    joint.limits = JointLimits{r.optional_number(lim, "lower"), r.optional_number(lim, "upper"),
                               r.number_or(lim, "effort", 0.0), r.number_or(lim, "velocity", 0.0)};
  }
  if (const auto d = node.child("dynamics")) {
    joint.dynamics = JointDynamics{r.number_or(d, "damping", 0.0), r.number_or(d, "friction", 0.0)};
  }
  if (const auto m = node.child("mimic")) {
    joint.mimic = JointMimic{r.required_text(m, "joint"), r.number_or(m, "multiplier", 1.0),
                             r.number_or(m, "offset", 0.0)};
  }
  return joint;
}

std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::ptrdiff_t offset) {
  std::size_t line = 1, column = 1;
  const auto end = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::ptrdiff_t>(offset, 0)), text.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

}  // namespace

Robot parse_urdf_text(std::string_view text) {
  pugi::xml_document doc;
  const auto result = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!result) {
    const auto [line, column] = line_and_column(text, result.offset);
    throw UrdfParseError("malformed XML at line " + std::to_string(line) + ", column " + std::to_string(column) +
                         ": " + result.description());
  }
  const auto root = doc.document_element();
  if (std::string_view(root.name()) != "robot") {
    throw UrdfParseError(root ? "root element is <" + std::string(root.name()) + ">, not <robot>"
                              : std::string("no root element"));
  }
  Reader r("<robot>");
  Robot robot;
  robot.name = r.required_text(root, "name");

  // Collected before any link is read, so a visual may use a material that stands later in the
  // document. When a name is defined twice, the later definition replaces the earlier one.
  std::map<std::string, Material> materials;
  for (auto m : root.children("material")) {
    Reader mr("material " + q(m.attribute("name").value()));
    materials[m.attribute("name").value()] = Material{m.attribute("name").value(), mr.color(m)};
  }
  for (auto node : root.children("link")) robot.links.push_back(read_link(node, materials));
  for (auto node : root.children("joint")) robot.joints.push_back(read_joint(node));
  return robot;
}

Robot read_urdf(const std::filesystem::path& path) {
  std::string text;
  // Reading and parsing have separate handlers, so a file that cannot be opened is not described
  // as bad URDF content.
  try {
    text = read_text_file(path);
  } catch (const std::exception& e) {
    throw UrdfParseError("cannot read URDF " + path.string() + ": " + e.what());
  }
  try {
    return parse_urdf_text(text);
  } catch (const UrdfParseError& e) {
    // The path goes in front of the parser's own message, as in "arm.urdf: link 'base': <inertial>
    // has no <mass>".
    throw UrdfParseError(path.string() + ": " + e.what());
  }
}

}  // namespace kinemora::engine
