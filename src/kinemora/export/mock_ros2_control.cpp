/*
 * Builds a simulated-hardware description from the joint list and splices it into URDF text.
 * Injection first renders the block as a string, joint by joint, with the mimic helper adding
 * leader and factor lines where asked. It then parses the URDF, strips the old blocks, appends the
 * new one under the root and serialises the tree. The functions share no state beyond the parse
 * flags, so each call stands alone.
 */
#include "kinemora/export/mock_ros2_control.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <pugixml.hpp>

#include "kinemora/assemble/joint_emission.hpp"
#include "kinemora/engine/errors.hpp"
#include "kinemora/escape.hpp"
#include "kinemora/export/moveit_srdf.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::formats {
namespace {

// pugixml's default parse drops comments and the declaration, so both flags are needed for them to
// survive the rewrite.
constexpr unsigned kParse = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments;

// Walks the tree depth first. The next sibling is read before a removal, because the removed
// node's handle can no longer lead to it.
void remove_ros2_control(pugi::xml_node node) {
  for (pugi::xml_node child = node.first_child(); child;) {
    const pugi::xml_node next = child.next_sibling();
    if (child.type() == pugi::node_element) {
      if (std::string_view(child.name()) == "ros2_control")
        node.remove_child(child);
      else
        remove_ros2_control(child);
    }
    child = next;
  }
}

}  // namespace

std::string mimic_param_lines(const JointPrediction& follower, const std::vector<JointPrediction>& joints,
                              std::string_view indent) {
  if (!follower.mimic || !std::isfinite(follower.mimic->second)) return "";
  // A joint is told from the follower by address, so the follower must be an element of the list
  // itself, not a copy, for a self-reference to be ruled out. Leaders are matched by child link
  // name: a mimic of "finger" with factor -1 needs a single-axis joint whose child is "finger",
  // and names it through joint_name.
  const bool leader_in_block = std::any_of(joints.begin(), joints.end(), [&](const JointPrediction& j) {
    return &j != &follower && is_single_axis(j.kind) && j.child == follower.mimic->first;
  });
  if (!leader_in_block) return "";
  const std::string pad(indent);
  return pad + "<param name=\"mimic\">" + xml_escape_text(assemble::joint_name(follower.mimic->first)) +
         "</param>\n" + pad + "<param name=\"multiplier\">" + shortest_number(follower.mimic->second) +
         "</param>\n";
}

std::string mock_ros2_control_block(const std::vector<JointPrediction>& joints, const std::string& robot_name,
                                    bool name_mimic_leaders) {
  std::string joint_lines;
  for (const auto& j : joints) {
    if (!is_single_axis(j.kind)) continue;
    // A mimic follower is moved by its leader and a passive joint by nothing:
    // both report state only. The robot starts at its SRDF "home", inside its limits: 0 unless the
    // travel leaves 0 out.
    const double home = home_position(j);
    // The comparison also holds for negative zero, which is therefore written as "0.0".
    const std::string start = home == 0.0 ? "0.0" : shortest_number(home);
    joint_lines += "  <joint name=\"" + xml_escape_attribute(assemble::joint_name(j.child)) + "\">\n" +
                   std::string(assemble::is_driven_by_actuator(j) ? "    <command_interface name=\"position\"/>\n" : "") +
                   "    <state_interface name=\"position\">\n"
                   "      <param name=\"initial_value\">" + start + "</param>\n"
                   "    </state_interface>\n"
                   "    <state_interface name=\"velocity\">\n"
                   "      <param name=\"initial_value\">0.0</param>\n"
                   "    </state_interface>\n" +
                   (name_mimic_leaders ? mimic_param_lines(j, joints, "    ") : std::string()) + "  </joint>\n";
  }
  if (joint_lines.empty()) return {};
  return "<ros2_control name=\"" + xml_escape_attribute(robot_name + "_mock_system") +
         "\" type=\"system\">\n"
         "  <hardware>\n"
         "    <plugin>mock_components/GenericSystem</plugin>\n"
         "  </hardware>\n" +
         joint_lines + "</ros2_control>";
}

std::string inject_mock_ros2_control(std::string_view urdf_text, const std::vector<JointPrediction>& joints,
                                     const std::string& robot_name, bool name_mimic_leaders) {
  const std::string block = mock_ros2_control_block(joints, robot_name, name_mimic_leaders);
  // This return comes before parsing, so malformed text passes through without an exception when
  // no joint is single-axis.
  if (block.empty()) return std::string(urdf_text);
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(urdf_text.data(), urdf_text.size(), kParse);
  if (!parsed || !doc.document_element())
    throw engine::UrdfParseError(std::string("the URDF for the MoveIt package is not well-formed XML: ") +
                                 parsed.description() + " at offset " + std::to_string(parsed.offset));
  pugi::xml_node root = doc.document_element();
  // Old blocks must go before the append, or the new one would be removed with them.
  remove_ros2_control(root);
  if (!root.append_buffer(block.data(), block.size(), kParse))
    throw engine::UrdfParseError("the mock ros2_control block for robot '" + robot_name + "' is not well-formed XML");
  // Whitespace between elements was not kept by the parse, so the whole document is indented
  // afresh. pugixml also writes a declaration when the input had none.
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

std::optional<std::string> urdf_robot_name(std::string_view urdf_text) {
  pugi::xml_document doc;
  if (!doc.load_buffer(urdf_text.data(), urdf_text.size(), kParse)) return std::nullopt;
  // An empty document element yields a null attribute rather than an error, while name="" gives an
  // empty string, not an absent value.
  const pugi::xml_attribute name = doc.document_element().attribute("name");
  if (!name) return std::nullopt;
  return std::string(name.value());
}

}  // namespace kinemora::formats
