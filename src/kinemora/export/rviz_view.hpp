#pragma once
// RViz 2 viewer configuration pieces shared by the ROS 2 description package
// and the MoveIt configuration package: the fixed frame (the URDF's root
// link), the robot's bounding box that sizes the camera, the Tools block, the
// Orbit camera block, and the description package's whole `.rviz` file.
//
// Blocks are lines joined by single newlines, without a newline after the
// last; every line starts with the caller's `indent`. A frame or robot name
// goes in as written when YAML reads it back as that text, double-quoted
// otherwise.
// Nothing here fails on text; robot_bbox answers every failure with absent.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kinemora::formats {

// The root link of URDF text, found with two patterns (no XML parse,
// comments not skipped): the names of `<link name="...">` elements whose
// first attribute is a double-quoted name, in document order, minus every
// self-closing `<child link="..."/>`. The first remaining name; the first
// link when every link is a child; "base_link" when no link is declared.
std::string urdf_root_link(std::string_view urdf_text);

struct RobotBox {
  double diagonal = 0.0;                          // m, lower to upper corner
  std::array<double, 3> centre = {0.0, 0.0, 0.0};  // m, midpoint of the corners
};

// The axis-aligned box around the robot with every joint at zero and the
// root link at the origin: every link frame's origin and every vertex of
// every STL mesh a <visual> references (a relative file name is taken
// from the URDF's folder; `file://` is stripped; `package://` and other
// formats are not resolved and add nothing). A mesh that cannot be read adds
// nothing. Absent when the file cannot be read or parsed, or it declares no
// link.
std::optional<RobotBox> robot_bbox(const std::filesystem::path& urdf_path);
std::optional<double> robot_bbox_diagonal(const std::filesystem::path& urdf_path);

// The 18-line "Tools:" block: Interact, MoveCamera, Select, FocusCamera,
// Measure, SetInitialPose, SetGoal and PublishPoint.
std::string rviz_tools_yaml(std::string_view indent = "  ");

// The 23-line "Views:" block of an Orbit camera that pivots on `focal`
// (the origin when absent) at distance clamp(2.5 * diagonal, 0.3, 50) with
// near clip clamp(0.002 * diagonal, 0.0001, 0.01); a diagonal that is
// absent, not positive or not a number counts as 1. The target frame is
// always "<Fixed Frame>", so `fixed_frame` does not change the block.
std::string orbit_view_yaml(std::string_view fixed_frame, std::optional<double> bbox_diagonal,
                            const std::optional<std::array<double, 3>>& focal, std::string_view indent = "  ");

// The description package's RViz file: the Displays and Views panels, a Grid
// and a RobotModel display (named after the robot, fed from
// /robot_description), the fixed frame three times, then the Tools and
// Views blocks. Ends with a newline.
std::string rviz_config(std::string_view robot_name, std::string_view fixed_frame = "base_link",
                        std::optional<double> bbox_diagonal = std::nullopt,
                        const std::optional<std::array<double, 3>>& focal = std::nullopt);

// The MoveIt package's RViz file: the Displays, Selection, Tool Properties
// and Views panels; Grid, RobotModel (named "RobotModel") and the
// MotionPlanning display (no preselected group, 5 attempts of 5 s, the
// planned path from /display_planned_path, the scene from
// /monitored_planning_scene); the fixed frame three times; then the Tools
// and Views blocks. `robot_name` is not written: the file is the same for
// every robot. Ends with a newline.
std::string moveit_rviz_config(std::string_view robot_name, std::string_view fixed_frame = "base_link",
                               std::optional<double> bbox_diagonal = std::nullopt,
                               const std::optional<std::array<double, 3>>& focal = std::nullopt);

}  // namespace kinemora::formats
