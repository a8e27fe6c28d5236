#pragma once
// The mock ros2_control block of the MoveIt package's URDF copy: hardware
// "mock_components/GenericSystem", and per movable joint ("j_" + child, list
// order) one position command interface and position and velocity state
// interfaces, starting at rest at the joint's SRDF "home" (home_position: 0.0
// unless its limits leave 0 out), so the demo launch moves the robot in RViz
// without a simulator. A joint no actuator drives (a mimic follower, a joint
// marked passive: assemble::is_driven_by_actuator) gets the state interfaces
// only.
// Names are XML-escaped.
// With name_mimic_leaders, the form of a distribution whose GenericSystem
// moves a follower only from its own block (ros2_control_reads_mimic_params;
// the default, Humble, as the other ros2_control writers assume when no
// distribution is named), a follower whose leader is another movable joint
// of the list and whose factor is finite also carries
// <param name="mimic">j_LEADER</param> and <param name="multiplier">M</param>
// (shortest_number) after its state interfaces; without it the block leaves
// the follower to the URDF's own <mimic>.
//
// mock_ros2_control_block: the element "<robot>_mock_system", lines joined by
// "\n" without a final one; empty when no joint is movable.
//
// inject_mock_ros2_control: the URDF text with every ros2_control element
// removed, wherever it sits, and the mock block added as the last child of
// the root element, so the copy holds exactly one ros2_control element.
// The document is parsed and written back (two-space indentation, comments
// and the declaration kept). Without movable joints the text comes back
// unchanged. Text that is not well-formed XML throws UrdfParseError:
// a MoveIt package cannot be built on it.
//
// urdf_robot_name: the root element's `name` attribute as written; absent
// when it has none or the text is not well-formed XML.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::formats {

// A mimic follower's leader and factor as the <param name="mimic"> and
// <param name="multiplier"> lines of its ros2_control <joint>, each line
// after `indent`; none when it follows no joint, its leader is not another
// movable joint of `joints` (the plugins refuse a block whose follower names
// a joint it does not hold) or its factor is not a finite number. Shared by
// every ros2_control block a package writes.
std::string mimic_param_lines(const JointPrediction& follower, const std::vector<JointPrediction>& joints,
                              std::string_view indent);

std::string mock_ros2_control_block(const std::vector<JointPrediction>& joints, const std::string& robot_name,
                                    bool name_mimic_leaders = true);

std::string inject_mock_ros2_control(std::string_view urdf_text, const std::vector<JointPrediction>& joints,
                                     const std::string& robot_name, bool name_mimic_leaders = true);

std::optional<std::string> urdf_robot_name(std::string_view urdf_text);

}  // namespace kinemora::formats
