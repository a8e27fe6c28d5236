#include "kinemora/ros2/description_package.hpp"

#include <algorithm>
#include <map>
#include <system_error>

#include <pugixml.hpp>

#include "kinemora/escape.hpp"
#include "kinemora/export/multirotor_gazebo.hpp"
#include "kinemora/export/rviz_view.hpp"
#include "kinemora/export/multirotor_package.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/library/sensors.hpp"
#include "kinemora/names/vocabulary.hpp"
#include "kinemora/ros2/description_files.hpp"
#include "kinemora/ros2/mesh_bundle.hpp"
#include "kinemora/model/ros_names.hpp"
#include "kinemora/text.hpp"

namespace kinemora::ros2 {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kWarn = "[WARNING] ROS 2 description package: ";

bool is_mesh_suffix(const fs::path& p) {
  static const std::vector<std::string> suffixes = {".dae", ".glb", ".gltf", ".mtl", ".obj",
                                                    ".ply", ".step", ".stl", ".stp"};
  const std::string ext = ascii_lower(p.extension().string());
  return std::find(suffixes.begin(), suffixes.end(), ext) != suffixes.end();
}

// Catalog sensor blocks for the links the text has; any failure leaves the
// text as it was.
std::string with_sensor_blocks(const std::string& text, const std::vector<AssemblyPart>* parts) {
  if (!parts || parts->empty()) return text;
  try {
    return library::inject_sensor_blocks(text, library::identify_sensors(*parts));
  } catch (const std::exception&) {
    return text;
  }
}

void write_file(const fs::path& path, std::string_view text) { write_text_atomic(path, text); }

}  // namespace

std::string ros_robot_name(std::string_view robot_name) {
  if (model::is_package_name(robot_name)) return std::string(robot_name);
  std::string out;
  for (char c : robot_name) {
    char l = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    const bool keep = (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9');
    if (keep) {
      out += l;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  if (out.empty() || !(out[0] >= 'a' && out[0] <= 'z')) out = "robot_" + out;
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

namespace {

// The package declares each single-axis joint to ros2_control and its
// controllers by description_joint_name. A URDF that names such a joint
// otherwise (an authored URDF read back as is) would get a package driving
// joints it does not have, which the controller manager refuses at start:
// that is refused here, before anything is written, naming the joints.
void require_declared_names_in_urdf(const std::string& urdf_text, const fs::path& urdf_path,
                                    const std::vector<JointPrediction>& joints) {
  pugi::xml_document doc;
  if (!doc.load_string(urdf_text.c_str())) return;  // nothing to compare with
  std::map<std::string, std::string> joint_of_child;
  for (const pugi::xml_node j : doc.document_element().children("joint"))
    joint_of_child.emplace(j.child("child").attribute("link").value(), j.attribute("name").value());
  std::string mismatched;
  for (const JointPrediction& j : joints) {
    if (!is_single_axis(j.kind)) continue;
    const auto it = joint_of_child.find(j.child);
    const std::string declared = description_joint_name(j);
    if (it == joint_of_child.end() || it->second == declared) continue;
    mismatched += std::string(mismatched.empty() ? "" : ", ") + quote_for_message(it->second) + " (would be " +
                  quote_for_message(declared) + ")";
  }
  if (mismatched.empty()) return;
  throw model::InvalidNameError("the package names each moving joint \"j_<child link>\", but " + urdf_path.string() +
                                " names " + mismatched +
                                ": its ros2_control joints and controllers would name joints the URDF does not "
                                "have; normalise the URDF's joint names first (normalize_joint_names) and pass that "
                                "URDF");
}

}  // namespace

std::string description_package_name(std::string_view robot_name) {
  return ros_robot_name(robot_name) + "_description";
}

DescriptionPackage export_ros2_package(const fs::path& out_dir, const std::string& robot_name,
                                       const fs::path& urdf_path, const fs::path& mesh_dir,
                                       const std::vector<JointPrediction>& joints,
                                       const std::vector<AssemblyPart>* parts,
                                       const DescriptionPackageOptions& options) {
  if (options.sim != "gz" && options.sim != "classic")
    throw model::InvalidNameError("sim=" + quote_for_message(options.sim) + " is not one of 'gz', 'classic'");
  if (options.controllers_pkg && !options.controllers_pkg->empty())
    model::require_package_name(*options.controllers_pkg, "controllers package");
  const std::string robot = ros_robot_name(robot_name);
  DescriptionPackage made;
  made.package_name = robot + "_description";
  const std::string& pkg = made.package_name;
  made.root = out_dir / pkg;
  const fs::path& root = made.root;
  // The URDF is read first: one that cannot be read leaves no empty package behind.
  const std::string input = read_text_file(urdf_path);
  if (!decode_utf8(input)) throw std::runtime_error("URDF is not valid UTF-8: " + urdf_path.string());
  require_declared_names_in_urdf(input, urdf_path, joints);
  // Under the output folder's guard: a package folder linked out of it is
  // refused before any sub-folder is made.
  for (const char* dir : {"urdf", "meshes", "launch", "config", "rviz", "worlds"}) make_directories(root / dir);

  const fs::path urdf_name = urdf_path.filename();
  made.urdf_copy = root / "urdf" / urdf_name;

  std::string text = with_sensor_blocks(input, parts);
  formats::FlightPlugins flight = formats::inject_multirotor_gazebo(text, joints, {.robot_name = robot, .sim = options.sim});
  text = std::move(flight.text);
  const bool multirotor = flight.sizing.has_value();
  // Whether the simulator loads this package's controllers.yaml through a
  // block spliced here: only then does gazebo.launch.py know which
  // controllers to spawn (a block the URDF brought, or another package's
  // file, names controllers of its own).
  bool own_controllers = false;
  if (options.gazebo_control && !multirotor) {
    const std::string before = text;
    text = inject_ros2_control(text, joints, robot, options.sim, options.controllers_pkg, options.distro);
    own_controllers = text != before && (!options.controllers_pkg || options.controllers_pkg->empty() ||
                                         *options.controllers_pkg == pkg);
  }

  MeshClaims claims;
  const fs::path urdf_dir = urdf_path.parent_path();
  std::vector<fs::path> roots = {mesh_dir, urdf_dir, urdf_dir.parent_path()};
  roots.insert(roots.end(), options.mesh_roots.begin(), options.mesh_roots.end());
  const MeshPlan plan = plan_mesh_copies(text, roots, claims);
  for (const auto& ref : plan.unresolved)
    made.warnings.push_back(std::string(kWarn) + "mesh " + quote_for_message(ref) +
                            " not found under the mesh folder or the URDF's folder; left as written");
  std::error_code ec;
  if (options.sweep_mesh_dir && fs::is_directory(mesh_dir, ec)) {
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(mesh_dir)) entries.push_back(e.path());
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    for (const auto& e : entries) {
      if (!fs::is_regular_file(e, ec) || !is_mesh_suffix(e)) continue;
      const fs::path real = fs::canonical(e, ec);
      if (!ec) claims.assign(real);
    }
  }
  for (const auto& failure : copy_planned_meshes(claims, root / "meshes"))
    made.warnings.push_back(std::string(kWarn) + failure);
  text = rewrite_mesh_uris(text, pkg, plan.reference_to_dest);
  write_file(made.urdf_copy, text);

  std::optional<DriveWheels> wheels = options.drive;
  if (!wheels) {
    std::string why_not;
    wheels = detect_drive_wheels(text, joints, &why_not);
    // Only a robot that looks driven is told why it got no drive controller.
    const bool wheel_named = std::any_of(joints.begin(), joints.end(), [](const JointPrediction& j) {
      return j.kind == JointKind::CONTINUOUS && names::is_wheel_name(j.child);
    });
    if (!wheels && wheel_named)
      made.warnings.push_back(std::string(kWarn) + "no diff_drive_controller configured: the wheels are ambiguous (" +
                              why_not + ")");
  }
  write_file(root / "package.xml", description_package_xml(pkg, options.sim, multirotor));
  write_file(root / "CMakeLists.txt", description_cmakelists(pkg));
  make_directories(root / "env-hooks");
  write_file(root / "env-hooks" / (pkg + ".dsv.in"), description_env_hook());
  write_file(root / "launch" / "display.launch.py", display_launch(pkg, urdf_name.string()));
  write_file(root / "launch" / "watch_rviz.launch.py", watch_rviz_launch(pkg));
  write_file(root / "launch" / "gazebo.launch.py",
             gazebo_launch(pkg, urdf_name.string(), robot, options.sim,
                           own_controllers ? std::optional(description_controller_names(joints, wheels)) : std::nullopt));
  write_file(root / "config" / "controllers.yaml", controllers_yaml(joints, wheels));
  write_file(root / "config" / "ros2_control_hardware.xacro", hardware_stub_xacro(joints, options.distro));
  if (flight.sizing) formats::write_flight_files(root, robot, urdf_name.string(), *flight.sizing);
  // The camera is framed on the robot as the input URDF places it, so a
  // small gripper and a tall humanoid both fill the view.
  const std::optional<formats::RobotBox> box = formats::robot_bbox(urdf_path);
  write_file(root / "rviz" / (pkg + ".rviz"),
             formats::rviz_config(robot, urdf_root_link(text), box ? std::optional(box->diagonal) : std::nullopt,
                                  box ? std::optional(box->centre) : std::nullopt));
  return made;
}

}  // namespace kinemora::ros2
