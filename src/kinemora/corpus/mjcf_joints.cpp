// MuJoCo MJCF joints as ExtractedJoint records (see joint_formats.hpp).
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <string_view>

#include "kinemora/corpus/description_file.hpp"
#include "kinemora/corpus/joint_formats.hpp"
#include "kinemora/corpus/xml_tree.hpp"
#include "kinemora/number_lists.hpp"
#include "kinemora/text.hpp"

namespace kinemora::corpus {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

// MJCF joint type -> joint type; a type not listed reads as "revolute".
std::string mjcf_type(std::string_view lowered) {
  if (lowered == "hinge") return "revolute";
  if (lowered == "slide") return "prismatic";
  if (lowered == "ball") return "spherical";
  if (lowered == "free") return "floating";
  return "revolute";
}

// The attribute's text when it is present and not empty.
std::optional<std::string_view> nonempty(const XmlElement& element, std::string_view name) {
  // An empty attribute counts as absent, so each caller falls back to its default in both cases.
  // The view points into the element's own text and is good only while the tree lives.
  const std::string* value = element.attribute(name);
  if (value == nullptr || value->empty()) return std::nullopt;
  return std::string_view(*value);
}

bool local_name_is(const XmlElement& element, std::string_view name) { return strip_ns(element.tag) == name; }

// The first compiler element decides, even when it has no angle attribute. Without one, or with
// any word but "radian" in whatever case, angles are degrees, which is MJCF's default.
bool angles_in_radians(const XmlTree& tree) {
  for (const XmlElement& element : tree.elements) {
    if (!local_name_is(element, "compiler")) continue;
    const std::string* angle = element.attribute("angle");
    return ascii_lower(angle ? *angle : std::string("degree")) == "radian";
  }
  return false;
}

// Joint name -> effort from the actuators: the last force or control range
// naming a joint decides; without one the first gear does.
std::map<std::string, double, std::less<>> actuator_efforts(const XmlTree& tree) {
  std::map<std::string, double, std::less<>> efforts;
  for (const XmlElement& actuator : tree.elements) {
    if (!local_name_is(actuator, "actuator")) continue;
    for (std::size_t index : actuator.children) {
      const XmlElement& child = tree.at(index);
      const auto joint = nonempty(child, "joint");
      if (!joint) continue;
      // A control range stands in only when the force range is absent or empty. The effort is the
      // larger magnitude of the two ends: "-50 80" gives 80.
      auto range = nonempty(child, "forcerange");
      if (!range) range = nonempty(child, "ctrlrange");
      if (range) {
        const auto v = parse_floats(range, 2);
        double effort = std::fabs(v[0]);
        if (std::fabs(v[1]) > effort) effort = std::fabs(v[1]);
        // Overwrites whatever an earlier actuator left, while the gear branch only fills a gap.
        // Gear 100 followed by force range "-50 50" therefore ends at 50, and so does the reverse
        // order.
        efforts.insert_or_assign(std::string(*joint), effort);
      } else if (const auto gear = nonempty(child, "gear")) {
        // A gear may list several numbers, and only the first is used: "150 0 0" gives 150. Blank
        // or unreadable text gives 0.
        const auto tokens = split_utf8_whitespace(*gear);
        const auto first = tokens.empty() ? std::nullopt : optional_float(tokens.front());
        efforts.try_emplace(std::string(*joint), std::fabs(first.value_or(0.0)));
      }
    }
  }
  return efforts;
}

// An unnamed joint is called after its body, so body "link1" gives "link1_joint". Efforts are
// looked up under that final name, and they travel only inside the limit, so a joint without a
// limit carries none.
ExtractedJoint mjcf_joint(const XmlElement& node, const std::string& parent, const std::string& child,
                          bool angle_radian, const std::map<std::string, double, std::less<>>& efforts) {
  const auto written_type = nonempty(node, "type");
  std::string type = mjcf_type(ascii_lower(written_type.value_or("hinge")));
  const auto written_name = nonempty(node, "name");
  std::string name = written_name ? std::string(*written_name) : child + "_joint";

  // MJCF's default axis, kept when the attribute is missing or empty.
  std::array<double, 3> axis{0.0, 0.0, 1.0};
  if (const auto text = nonempty(node, "axis")) {
    const auto v = parse_floats(text, 3);
    axis = {v[0], v[1], v[2]};
  }
  std::optional<JointLimit> limit;
  const auto range = nonempty(node, "range");
  // A range on a ball or free joint is ignored, since one lower and upper pair does not describe
  // its motion.
  if (range && (type == "revolute" || type == "prismatic")) {
    auto v = parse_floats(range, 2);
    // Slide ranges are lengths and must stay unscaled. A hinge range of "-90 90" in degrees
    // becomes about -1.5708 to 1.5708.
    if (type == "revolute" && !angle_radian) {
      v[0] *= kDegToRad;
      v[1] *= kDegToRad;
    }
    JointLimit l{v[0], v[1], std::nullopt, std::nullopt};
    if (auto it = efforts.find(name); it != efforts.end()) l.effort = it->second;
    limit = l;
  } else if (type == "revolute") {
    // A hinge with no range has no travel limit to report, which is what sets "continuous" apart
    // from "revolute" here.
    type = "continuous";
  }
  AxisFields a = axis_fields(axis);
  return ExtractedJoint{std::move(type), parent, child, std::move(name), a.axis, a.canonical, a.deviation_deg,
                        limit, std::nullopt, std::nullopt};
}

}  // namespace

// A file that cannot be read, does not parse or has no worldbody gives an empty list, just as a
// model without joints does, so callers cannot tell these cases apart.
std::vector<ExtractedJoint> parse_mjcf_joints(const std::filesystem::path& path) {
  std::vector<ExtractedJoint> result;
  const DescriptionText file = read_description_file(path);
  if (!file.error.empty()) return result;
  const XmlParseResult parsed = parse_xml(file.text);
  if (!parsed.tree) return result;
  const XmlTree& tree = *parsed.tree;

  // Both are gathered from the whole tree before the walk, because the compiler and actuator
  // sections may stand after the worldbody.
  const bool angle_radian = angles_in_radians(tree);
  const auto efforts = actuator_efforts(tree);

  const XmlElement* worldbody = nullptr;
  for (const XmlElement& element : tree.elements) {
    if (local_name_is(element, "worldbody")) {
      worldbody = &element;
      break;
    }
  }
  if (worldbody == nullptr) return result;

  // Depth first in document order, with an explicit stack so that no
  // nesting depth can exhaust the call stack.
  struct Frame {
    const XmlElement* body;
    std::string name;
    std::string parent;
    // Where to resume in this body's children once a nested body has been finished and popped.
    std::size_t next_child = 0;
  };
  const auto body_name = [](const XmlElement& body) {
    const auto name = nonempty(body, "name");
    return name ? std::string(*name) : std::string("body");
  };
  std::vector<Frame> stack;
  // Only bodies start a walk, so a joint written directly under the worldbody gives no record. The
  // stack is empty again before the next top body begins.
  for (std::size_t index : worldbody->children) {
    const XmlElement& top = tree.at(index);
    if (!local_name_is(top, "body")) continue;
    stack.push_back({&top, body_name(top), "world"});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next_child == frame.body->children.size()) {
        stack.pop_back();
        continue;
      }
      // The index advances before any push, so the parent frame resumes after this child and never
      // visits it twice.
      const XmlElement& child = tree.at(frame.body->children[frame.next_child++]);
      if (local_name_is(child, "joint")) {
        // The joint links the enclosing body to that body's parent. Several joints in one body
        // share the same pair, and a body without joints gives no record but still serves as
        // parent to the bodies inside it.
        result.push_back(mjcf_joint(child, frame.parent, frame.name, angle_radian, efforts));
      } else if (local_name_is(child, "body")) {
        std::string parent = frame.name;  // copied: push_back may move the frame
        stack.push_back({&child, body_name(child), std::move(parent)});
      }
    }
  }
  return result;
}

}  // namespace kinemora::corpus
