/*
 * Builds RViz configuration text by hand, as lists of indented lines, and derives from a URDF the
 * frame and camera values that text needs. One side reads: urdf_root_link scans text for the root,
 * and robot_bbox parses the file, poses its links and grows a box over link origins and mesh
 * vertices. The other side writes: the two config functions quote names, lay out their displays,
 * then append the same tools and camera blocks. The caller carries values from one side to the
 * other, since the writers never open a URDF. No state is kept between calls except constant
 * tables and patterns.
 */
#include "kinemora/export/rviz_view.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "kinemora/engine/urdf_lenient.hpp"
#include "kinemora/escape.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/geometry/stl.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/regex.hpp"
#include "kinemora/text.hpp"

namespace kinemora::formats {
namespace fs = std::filesystem;
namespace {

// A name as a YAML scalar: as written when it reads back as that same text
// (a letter, '_' or '/' first, then letters, digits and "_./-", and no word
// YAML takes for a boolean or null); double-quoted otherwise.
std::string yaml_name(std::string_view name) {
  // Tests ASCII ranges directly, so a byte of a UTF-8 letter fails whatever the locale and its
  // name ends up quoted.
  const auto plain_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '/' || c == '-';
  };
  // Entries are lower case, so a lookup must lower the name first; a new word added in capitals
  // would never match.
  static const std::set<std::string, std::less<>> words = {"y", "n", "yes", "no", "on", "off", "true", "false", "null"};
  // The empty test must come first because the next tests read name[0]. The cast is needed because
  // isalpha is undefined for a negative char. "base_link" stays plain, "2wheel" fails on its first
  // character, and "No" passes the character tests but is caught as the word "no".
  const bool plain = !name.empty() &&
                     (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_' || name[0] == '/') &&
                     std::all_of(name.begin(), name.end(), plain_char) && !words.count(ascii_lower(name));
  return plain ? std::string(name) : yaml_quote(name);
}

// One output line before the caller's prefix is applied. Nesting in the YAML comes from these
// indents alone, so a wrong number moves a key to another parent.
struct Line {
  // Blanks after the prefix; must not be negative, because block() converts it to an unsigned
  // count.
  int indent;
  std::string text;
};

// Writes prefix, indent and text for each line. With prefix "  " and {4, "Yaw: 0.8"} the line
// starts with six blanks.
std::string block(std::string_view prefix, const std::vector<Line>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The newline goes before every line but the first, so the block ends without one and callers
    // add the separator themselves.
    if (i) out += '\n';
    out.append(prefix);
    out.append(static_cast<std::size_t>(lines[i].indent), ' ');
    out += lines[i].text;
  }
  return out;
}

// The file a <mesh filename> names, or empty when it cannot be resolved
// locally (a package:// URI or any other scheme).
fs::path mesh_file(const std::string& name, const fs::path& urdf_dir) {
  std::string local = name;
  if (local.rfind("file://", 0) == 0) local = local.substr(7);
  // Runs after the file scheme is gone, so any "://" still present marks a scheme that is not
  // resolved here. The empty path tells add_visual_mesh to skip the mesh.
  if (local.find("://") != std::string::npos) return {};
  const fs::path p(local);
  return p.is_absolute() ? p : urdf_dir / p;
}

// Axis-aligned bounds grown point by point. Until the first add the corners are inverted
// infinities, so that first point becomes both corners; the bounds must not be used before then.
struct Box {
  Eigen::Vector3d lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
  Eigen::Vector3d hi = Eigen::Vector3d::Constant(-std::numeric_limits<double>::infinity());
  void add(const Eigen::Vector3d& p) {
    lo = lo.cwiseMin(p);
    hi = hi.cwiseMax(p);
  }
};

// Grows the box by one visual's mesh, with link_pose taking link coordinates to the root frame.
// The whole file is read before the first vertex is added, so a failed read leaves no partial
// contribution.
void add_visual_mesh(Box& box, const engine::LooseVisual& visual, const Eigen::Isometry3d& link_pose,
                     const fs::path& urdf_dir) {
  if (!visual.mesh_filename) return;
  const fs::path file = mesh_file(*visual.mesh_filename, urdf_dir);
  // The extension is lowered first, so "ARM.STL" is accepted too. Other formats stop here, before
  // the file is opened.
  if (file.empty() || ascii_lower(file.extension().string()) != ".stl") return;
  try {
    const geometry::TriMesh mesh = geometry::read_stl_bytes(read_text_file(file));
    // Applied right to left: the visual's origin takes a vertex into the link frame, then the link
    // pose takes it into the root frame. A visual without an origin sits on the link frame.
    const Eigen::Isometry3d pose = link_pose * visual.origin.value_or(Eigen::Isometry3d::Identity());
    Eigen::Vector3d scale = Eigen::Vector3d::Ones();
    if (visual.mesh_scale) scale = {(*visual.mesh_scale)[0], (*visual.mesh_scale)[1], (*visual.mesh_scale)[2]};
    // Every vertex is transformed, not just the corners of the mesh's own box, because the corners
    // of a rotated box can reach beyond the shape itself.
    for (Eigen::Index v = 0; v < mesh.vertices.rows(); ++v) {
      // Scale acts in the mesh's own axes before the pose, so the visual's offset is not scaled.
      // With a scale of 0.001 the vertex (250, 0, 0) becomes (0.25, 0, 0) and is only then turned
      // and moved.
      const Eigen::Vector3d local = mesh.vertices.row(v).transpose().cwiseProduct(scale);
      box.add(pose * local);
    }
  } catch (const std::exception&) {
    // An unreadable mesh leaves the box to the other links.
  }
}

}  // namespace

// Collects link names in document order and child names as a set, then takes the first link that
// no joint leads to. Links base, arm and tip with children arm and tip give base.
std::string urdf_root_link(std::string_view urdf_text) {
  static const Regex link_pattern(R"re(<link\s+name="([^"]+)")re");
  static const Regex child_pattern(R"re(<child\s+link="([^"]+)"\s*/>)re");
  std::vector<std::string> links;
  for (const auto& m : link_pattern.find_all(urdf_text)) links.emplace_back(m.group(1));
  // The same name the config writers use as their default fixed frame.
  if (links.empty()) return "base_link";
  std::set<std::string, std::less<>> children;
  for (const auto& m : child_pattern.find_all(urdf_text)) children.emplace(m.group(1));
  for (const auto& name : links)
    if (!children.count(name)) return name;
  // Reached only when every link is some joint's child, as in a closed loop; the first link still
  // gives the viewer a frame that exists.
  return links.front();
}

// Chains parsing, zero-joint poses and box growth inside one try block, so a standard exception
// from any of these steps becomes an absent result. Mesh failures are caught earlier and do not
// discard the box.
std::optional<RobotBox> robot_bbox(const fs::path& urdf_path) {
  try {
    const engine::LooseUrdf urdf = engine::parse_urdf_loosely(read_text_file(urdf_path));
    // Without this exit no point would be added, and the infinite starting corners would go into
    // the centre and diagonal.
    if (urdf.links.empty()) return std::nullopt;
    const auto poses = engine::zero_pose_link_transforms(urdf);
    const fs::path dir = urdf_path.parent_path();
    Box box;
    for (const auto& link : urdf.links) {
      const auto it = poses.find(link.name);
      // A link the pose map does not hold is placed at the root's origin rather than dropped.
      const Eigen::Isometry3d pose = it == poses.end() ? Eigen::Isometry3d::Identity() : it->second;
      // Gives the box at least one finite point even when no mesh can be read. A single link
      // without meshes yields a diagonal of 0, which orbit_view_yaml replaces with 1.
      box.add(pose.translation());
      for (const auto& visual : link.visuals) add_visual_mesh(box, visual, pose, dir);
    }
    // For corners (-1, 0, 0) and (1, 2, 0) the centre is (0, 1, 0) and the diagonal is the square
    // root of 8, about 2.83 m.
    const Eigen::Vector3d centre = (box.lo + box.hi) / 2.0;
    return RobotBox{(box.hi - box.lo).norm(), {centre.x(), centre.y(), centre.z()}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Reads the URDF and its meshes anew on each call; a caller that also needs the centre should call
// robot_bbox once.
std::optional<double> robot_bbox_diagonal(const fs::path& urdf_path) {
  const auto box = robot_bbox(urdf_path);
  if (!box) return std::nullopt;
  return box->diagonal;
}

// The default two-blank indent makes the block a child of the "Visualization Manager:" key written
// just before it by both config functions.
std::string rviz_tools_yaml(std::string_view indent) {
  return block(indent, {{0, "Tools:"},
                        {2, "- Class: rviz_default_plugins/Interact"},
                        {4, "Hide Inactive Objects: true"},
                        {2, "- Class: rviz_default_plugins/MoveCamera"},
                        {2, "- Class: rviz_default_plugins/Select"},
                        {2, "- Class: rviz_default_plugins/FocusCamera"},
                        {2, "- Class: rviz_default_plugins/Measure"},
                        {4, "Line color: 128; 128; 0"},
                        {2, "- Class: rviz_default_plugins/SetInitialPose"},
                        {4, "Topic:"},
                        {6, "Value: /initialpose"},
                        {2, "- Class: rviz_default_plugins/SetGoal"},
                        {4, "Topic:"},
                        {6, "Value: /goal_pose"},
                        {2, "- Class: rviz_default_plugins/PublishPoint"},
                        {4, "Single click: true"},
                        {4, "Topic:"},
                        {6, "Value: /clicked_point"}});
}

std::string orbit_view_yaml(std::string_view /*fixed_frame*/, std::optional<double> bbox_diagonal,
                            const std::optional<std::array<double, 3>>& focal, std::string_view indent) {
  // The comparison is false for NaN, so a NaN diagonal also takes 1.0.
  const double diag = bbox_diagonal && *bbox_diagonal > 0.0 ? *bbox_diagonal : 1.0;
  // A diagonal of 1 gives 2.5 m; 0.05 gives 0.125, raised to 0.3; 30 gives 75, cut to 50. An
  // infinite diagonal passes the test above and also ends at 50.
  const double distance = std::max(0.3, std::min(50.0, diag * 2.5));
  // Scales with the robot so that small parts are not cut away when viewed close up. A diagonal of
  // 1 gives 0.002, and 0.02 gives 0.00004, raised to 0.0001.
  const double near_clip = std::max(0.0001, std::min(0.01, diag * 0.002));
  const std::array<double, 3> f = focal.value_or(std::array<double, 3>{0.0, 0.0, 0.0});
  // The near clip is printed with six decimals because four would distort small values: 0.00024
  // would come out as 0.0002. The focal point is expressed in the target frame, so a centre from
  // robot_bbox fits when the fixed frame is the root link.
  return block(indent, {{0, "Views:"},
                        {2, "Current:"},
                        {4, "Class: rviz_default_plugins/Orbit"},
                        {4, "Distance: " + format_fixed(distance, 4)},
                        {4, "Enable Stereo Rendering:"},
                        {6, "Stereo Eye Separation: 0.06"},
                        {6, "Stereo Focal Distance: 1"},
                        {6, "Swap Stereo Eyes: false"},
                        {6, "Value: false"},
                        {4, "Focal Point:"},
                        {6, "X: " + format_fixed(f[0], 4)},
                        {6, "Y: " + format_fixed(f[1], 4)},
                        {6, "Z: " + format_fixed(f[2], 4)},
                        {4, "Focal Shape Fixed Size: true"},
                        {4, "Focal Shape Size: 0.05"},
                        {4, "Invert Z Axis: false"},
                        {4, "Name: Current View"},
                        {4, "Near Clip Distance: " + format_fixed(near_clip, 6)},
                        {4, "Pitch: 0.6"},
                        {4, "Target Frame: <Fixed Frame>"},
                        {4, "Value: Orbit (rviz)"},
                        {4, "Yaw: 0.8"},
                        {2, "Saved: ~"}});
}

std::string rviz_config(std::string_view robot_name, std::string_view fixed_frame, std::optional<double> bbox_diagonal,
                        const std::optional<std::array<double, 3>>& focal) {
  // Quoted once and reused, so the grid and both fixed frame entries name the same frame.
  const std::string frame = yaml_name(fixed_frame);
  std::string out = block("", {{0, "Panels:"},
                               {2, "- Class: rviz_common/Displays"},
                               {4, "Name: Displays"},
                               {2, "- Class: rviz_common/Views"},
                               {4, "Name: Views"},
                               {0, "Visualization Manager:"},
                               {2, "Displays:"},
                               {4, "- Class: rviz_default_plugins/Grid"},
                               {6, "Enabled: true"},
                               {6, "Name: Grid"},
                               {6, "Reference Frame: " + frame},
                               {4, "- Class: rviz_default_plugins/RobotModel"},
                               {6, "Description Topic:"},
                               {8, "Value: /robot_description"},
                               {6, "Enabled: true"},
                               {6, "Name: " + yaml_name(robot_name)},
                               {2, "Fixed Frame: " + frame},
                               {2, "Global Options:"},
                               {4, "Fixed Frame: " + frame}});
  // These blocks must follow the manager section directly: their two-blank indent closes "Global
  // Options:" and keeps them inside "Visualization Manager:". A top-level key placed in between
  // would become their parent.
  out += '\n' + rviz_tools_yaml() + '\n' + orbit_view_yaml(fixed_frame, bbox_diagonal, focal) + '\n';
  return out;
}

// Has the same outline as rviz_config, with more panels and the planning display. The two line
// lists are separate, so a change to the shared grid or frame entries has to be made in both.
std::string moveit_rviz_config(std::string_view /*robot_name*/, std::string_view fixed_frame,
                               std::optional<double> bbox_diagonal, const std::optional<std::array<double, 3>>& focal) {
  const std::string frame = yaml_name(fixed_frame);
  std::string out = block("", {{0, "Panels:"},
                               {2, "- Class: rviz_common/Displays"},
                               {4, "Name: Displays"},
                               {2, "- Class: rviz_common/Selection"},
                               {4, "Name: Selection"},
                               {2, "- Class: rviz_common/Tool Properties"},
                               {4, "Name: Tool Properties"},
                               {2, "- Class: rviz_common/Views"},
                               {4, "Name: Views"},
                               {0, "Visualization Manager:"},
                               {2, "Displays:"},
                               {4, "- Class: rviz_default_plugins/Grid"},
                               {6, "Enabled: true"},
                               {6, "Name: Grid"},
                               {6, "Reference Frame: " + frame},
                               {4, "- Class: rviz_default_plugins/RobotModel"},
                               {6, "Description Topic:"},
                               {8, "Value: /robot_description"},
                               {6, "Enabled: true"},
                               {6, "Name: RobotModel"},
                               {4, "- Class: moveit_rviz_plugin/MotionPlanning"},
                               {6, "Enabled: true"},
                               {6, "Move Group Namespace: \"\""},
                               {6, "MoveIt_Goal_Tolerance: 0"},
                               {6, "MoveIt_Planning_Attempts: 5"},
                               {6, "MoveIt_Planning_Time: 5"},
                               {6, "MoveIt_Use_Constraint_Aware_IK: true"},
                               {6, "MoveIt_Warehouse_Host: 127.0.0.1"},
                               {6, "Name: MotionPlanning"},
                               {6, "Planned Path:"},
                               {8, "Links: {}"},
                               {8, "Loop Animation: false"},
                               {8, "Robot Alpha: 0.5"},
                               {8, "Show Robot Collision: false"},
                               {8, "Show Robot Visual: true"},
                               {8, "Show Trail: false"},
                               {8, "State Display Time: 0.05 s"},
                               {8, "Trail Step Size: 1"},
                               {8, "Trajectory Topic: /display_planned_path"},
                               {6, "Planning Metrics:"},
                               {8, "Payload: 1"},
                               {8, "Show Joint Torques: false"},
                               {8, "Show Manipulability: false"},
                               {8, "Show Manipulability Index: false"},
                               {8, "Show Weight Limit: false"},
                               {6, "Planning Request:"},
                               {8, "Colliding Link Color: 255; 0; 0"},
                               {8, "Interactive Marker Size: 0"},
                               {8, "Interrupt Display: false"},
                               {8, "Joint Violation Color: 255; 0; 255"},
                               {8, "Planning Group: \"\""},
                               {8, "Query Goal State: true"},
                               {8, "Query Start State: false"},
                               {8, "Show Workspace: false"},
                               {6, "Planning Scene Topic: /monitored_planning_scene"},
                               {6, "Robot Description: robot_description"},
                               {6, "Scene Geometry:"},
                               {8, "Scene Alpha: 1"},
                               {8, "Scene Color: 50; 230; 50"},
                               {8, "Scene Display Time: 0.2"},
                               {8, "Show Scene Geometry: true"},
                               {8, "Voxel Coloring: Z-Axis"},
                               {8, "Voxel Rendering: Occupied Voxels"},
                               {6, "Scene Robot:"},
                               {8, "Attached Body Color: 150; 50; 150"},
                               {8, "Links: {}"},
                               {8, "Robot Alpha: 1"},
                               {8, "Show Robot Collision: false"},
                               {8, "Show Robot Visual: true"},
                               {6, "Value: true"},
                               {2, "Enabled: true"},
                               {2, "Fixed Frame: " + frame},
                               {2, "Global Options:"},
                               {4, "Fixed Frame: " + frame}});
  // Each block lacks a final newline, so the separators here keep its last line from running into
  // the next key, and the last one ends the file.
  out += '\n' + rviz_tools_yaml() + '\n' + orbit_view_yaml(fixed_frame, bbox_diagonal, focal) + '\n';
  return out;
}

}  // namespace kinemora::formats
