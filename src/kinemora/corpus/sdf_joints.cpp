// SDFormat joints as ExtractedJoint records (see joint_formats.hpp).
#include <string>
#include <string_view>

#include "kinemora/corpus/description_file.hpp"
#include "kinemora/corpus/joint_formats.hpp"
#include "kinemora/corpus/xml_tree.hpp"
#include "kinemora/number_lists.hpp"
#include "kinemora/text.hpp"
#include "kinemora/unicode_case.hpp"

namespace kinemora::corpus {

namespace {

// The first direct child whose local name is `name`.
const XmlElement* find(const XmlTree& tree, const XmlElement& node, std::string_view name) {
  // Only direct children are searched, never deeper descendants. The result points into the tree
  // and stays usable no longer than the tree does.
  for (std::size_t index : node.children) {
    if (strip_ns(tree.at(index).tag) == name) return &tree.at(index);
  }
  return nullptr;
}

// A missing element and one without text both give an empty string, so callers needn't test for
// null.
std::string stripped_text(const XmlElement* element) {
  return (element != nullptr && element->text) ? strip_utf8(*element->text) : std::string();
}

// An empty type counts as "fixed". The two-axis types return before the limit test, so a
// "universal" joint stays "revolute" even without a limit, while "Revolute" without one becomes
// "continuous". Unlisted types pass through in lower case.
std::string sdf_type(const std::string& written, bool has_limit) {
  const std::string type = encode_utf8(lower_unicode(decode_utf8_lossy(written.empty() ? "fixed" : written)));
  if (type == "revolute2" || type == "universal") return "revolute";
  if (type == "ball") return "spherical";
  if (type == "revolute" && !has_limit) return "continuous";
  return type;
}

}  // namespace

std::vector<ExtractedJoint> parse_sdf_joints(const std::filesystem::path& path) {
  std::vector<ExtractedJoint> result;
  const DescriptionText file = read_description_file(path);
  // A file that can't be read and one that can't be parsed both end in an empty list, not an
  // exception.
  if (!file.error.empty()) return result;
  const XmlParseResult parsed = parse_xml(file.text);
  if (!parsed.tree) return result;
  const XmlTree& tree = *parsed.tree;

  for (const XmlElement& j : tree.elements) {  // document order: every joint, the root included
    if (strip_ns(j.tag) != "joint") continue;
    const std::string* type = j.attribute("type");
    const std::string* name = j.attribute("name");

    std::optional<std::array<double, 3>> axis;
    std::optional<JointLimit> limit;
    if (const XmlElement* axis_n = find(tree, j, "axis")) {
      const XmlElement* xyz = find(tree, *axis_n, "xyz");
      // A missing or empty xyz leaves the axis unset, and axis_fields receives that absence
      // instead of an assumed direction.
      if (xyz != nullptr && xyz->text && !xyz->text->empty()) {
        const auto v = parse_floats(*xyz->text, 3);
        axis = std::array<double, 3>{v[0], v[1], v[2]};
      }
      if (const XmlElement* lim_n = find(tree, *axis_n, "limit")) {
        const auto value = [&](std::string_view key) -> std::optional<double> {
          const XmlElement* element = find(tree, *lim_n, key);
          if (element == nullptr) return std::nullopt;
          return optional_float(stripped_text(element));
        };
        JointLimit l{value("lower"), value("upper"), value("effort"), value("velocity")};
        // Effort and velocity alone don't make a limit. A revolute joint with just those two is
        // recorded without limits, and sdf_type then calls it "continuous".
        if (l.lower || l.upper) limit = l;
      }
    }
    AxisFields a = axis_fields(axis);
    // Missing parent or child elements become empty strings and the joint is still recorded.
    // Unnamed joints share the name "joint", so names needn't be unique.
    result.push_back(ExtractedJoint{sdf_type(type ? *type : std::string(), limit.has_value()),
                                    stripped_text(find(tree, j, "parent")), stripped_text(find(tree, j, "child")),
                                    (name && !name->empty()) ? *name : std::string("joint"), a.axis, a.canonical,
                                    a.deviation_deg, limit, std::nullopt, std::nullopt});
  }
  return result;
}

}  // namespace kinemora::corpus
