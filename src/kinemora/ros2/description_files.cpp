/*
 * Generates the text of a robot description package: manifest, CMake file, environment hook,
 * launch files, controller configuration and the ros2_control XML. Everything is returned as
 * strings, and nothing is written to disk here. The pieces agree through names:
 * `description_joint_name` ties the controller file to the hardware blocks, and the `$(find ...)`
 * lookup that `ros2_control_block` writes is resolved by the Python that `gazebo_launch`
 * generates. `detect_drive_wheels` supplies the wheels that decide which joints go to the drive
 * controller and which to the arm controller, so the same wheels and joints must be passed to each
 * function that takes them.
 */
#include "kinemora/ros2/description_files.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <pugixml.hpp>

#include "kinemora/model/diff_drive_parameters.hpp"
#include "kinemora/assemble/joint_emission.hpp"
#include "kinemora/escape.hpp"
#include "kinemora/export/mock_ros2_control.hpp"
#include "kinemora/export/moveit_yaml.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/ros2/templates.hpp"
#include "kinemora/ros2/urdf_import/drive_wheels.hpp"
#include "kinemora/xacro/substitution.hpp"
#include "kinemora/model/ros_names.hpp"
#include "kinemora/model/urdf_splice.hpp"

namespace kinemora::ros2 {
namespace {

std::string py(std::string_view text) { return python_string_literal(text); }
// Adds the surrounding quotes itself, so callers write `name=` and append the result directly.
std::string attr(std::string_view text) { return "\"" + xml_escape_attribute(text) + "\""; }

// A YAML list item or value: plain when it is a ROS name (never read as a
// number, boolean or null once it starts with a letter or '_' and is not one
// of YAML's words), quoted otherwise.
std::string yaml_name(const std::string& name) {
  static const std::set<std::string> words = {"y", "n", "yes", "no", "on", "off", "true", "false", "null"};
  // Only the copy is folded to lower case: "On" or "NULL" is caught as a YAML word, while a name
  // that passes is returned in its own spelling.
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (model::is_ros_base_name(name) && !words.count(lower)) return name;
  return yaml_quote(name);
}

// The public functions that take `sim` call this first; after it, a value other than "gz" can only
// be "classic", which their plain else branches rely on. The comparison is exact, so "GZ" throws.
void require_sim(std::string_view sim) {
  if (sim != "gz" && sim != "classic")
    throw model::InvalidNameError("sim=" + quote_for_message(sim) + " is not one of 'gz', 'classic'");
}

// Returns pointers into `joints`, in its order, so the vector must outlive the result and must not
// be resized meanwhile.
std::vector<const JointPrediction*> movable(const std::vector<JointPrediction>& joints) {
  std::vector<const JointPrediction*> out;
  for (const auto& j : joints)
    if (is_single_axis(j.kind)) out.push_back(&j);
  return out;
}

// Ends right after the `def` line, so the caller must go on with a body indented by four spaces.
// `gazebo_launch` edits this text by searching for exact import lines, and `watch_rviz_launch`
// cuts off the first line by its length; a change to the wording here has to be carried over to
// both.
std::string launch_header(std::string_view comment, bool with_include) {
  std::string s = "# " + std::string(comment) + "\n";
  s += "import os\n\n";
  s += "from ament_index_python.packages import get_package_share_directory\n";
  s += "from launch import LaunchDescription\n";
  if (with_include) {
    s += "from launch.actions import IncludeLaunchDescription\n";
    s += "from launch.launch_description_sources import PythonLaunchDescriptionSource\n";
  }
  s += "from launch_ros.actions import Node\n\n\n";
  s += "def generate_launch_description():\n";
  return s;
}

// Defines the Python variables `pkg` and `robot_description` that the node snippets below refer
// to, so it must come before them in the generated function. The URDF is read when the launch file
// runs, not when it is generated.
std::string read_urdf_lines(std::string_view pkg, std::string_view urdf_name) {
  std::string s = "    pkg = get_package_share_directory(" + py(pkg) + ")\n";
  s += "    urdf = os.path.join(pkg, 'urdf', " + py(urdf_name) + ")\n";
  s += "    with open(urdf, 'r', encoding='utf-8') as f:\n";
  s += "        robot_description = f.read()\n";
  return s;
}

// The generated code uses `os` and a variable `pkg` that must already be set. The configuration is
// expected under the package's own name: for my_bot, the file is rviz/my_bot.rviz in its share
// directory.
std::string rviz_node(std::string_view pkg) {
  return "        Node(\n"
         "            package='rviz2',\n"
         "            executable='rviz2',\n"
         "            output='screen',\n"
         "            arguments=['-d', os.path.join(pkg, 'rviz', " +
         py(std::string(pkg) + ".rviz") +
         ")],\n"
         "        ),\n";
}

// Needs `robot_description` in the generated function. Besides publishing transforms, this node
// puts the description on the topic from which the Gazebo spawner reads the robot.
const std::string kRspNode =
    "        Node(\n"
    "            package='robot_state_publisher',\n"
    "            executable='robot_state_publisher',\n"
    "            output='screen',\n"
    "            parameters=[{'robot_description': robot_description}],\n"
    "        ),\n";

// The joints arm_controller commands: every single-axis joint an actuator
// drives that is no wheel of the drive. A mimic follower moves with its
// leader (a trajectory controller listing it would drive it apart and refuse
// goals that leave it out), and a passive joint has nothing to command.
std::vector<std::string> arm_joint_names(const std::vector<JointPrediction>& joints,
                                         const std::optional<DriveWheels>& wheels) {
  // `DriveWheels` lists wheels by their child links, so joints are matched by `child`, not by
  // joint name. Without wheels the set stays empty, and even a driven continuous joint goes to the
  // arm controller.
  std::set<std::string> wheel_links;
  if (wheels) {
    wheel_links.insert(wheels->left_children.begin(), wheels->left_children.end());
    wheel_links.insert(wheels->right_children.begin(), wheels->right_children.end());
  }
  std::vector<std::string> arm;
  for (const auto& j : joints)
    if (is_single_axis(j.kind) && assemble::is_driven_by_actuator(j) && !wheel_links.count(j.child))
      arm.push_back(description_joint_name(j));
  return arm;
}

}  // namespace

// The joint is named after the link it moves: child wheel_left gives j_wheel_left.
// `controllers_yaml` adds the same prefix by hand to the wheel links, so the two must change
// together, or the drive controller would name joints the hardware blocks do not have.
std::string description_joint_name(const JointPrediction& joint) { return "j_" + joint.child; }

std::string description_package_xml(std::string_view pkg, std::string_view sim, bool flight) {
  require_sim(sim);
  std::vector<std::string> deps = {"ament_index_python", "launch", "launch_ros", "robot_state_publisher",
                                    "joint_state_publisher_gui", "rviz2", "xacro", "ros2_control",
                                    "ros2_controllers", "controller_manager"};
  if (sim == "gz") {
    deps.insert(deps.end(), {"ros_gz_sim", "gz_ros2_control"});
  } else {
    deps.insert(deps.end(), {"gazebo_ros", "gazebo_ros2_control"});
  }
  if (flight) {
    // `ros_gz_sim` is already present for "gz", hence the search before adding. A flight package
    // for "gz" ends with 10 + 2 + 4 = 16 dependencies, one for "classic" with 10 + 2 + 5 = 17.
    for (const char* d : {"ros_gz_sim", "ros_gz_bridge", "ros2topic", "geometry_msgs", "std_msgs"})
      if (std::find(deps.begin(), deps.end(), d) == deps.end()) deps.push_back(d);
  }
  std::string s = "<?xml version=\"1.0\"?>\n<package format=\"3\">\n";
  s += "  <name>" + xml_escape_text(pkg) + "</name>\n";
  s += "  <version>0.0.1</version>\n";
  s += "  <description>Auto-generated robot description (kinemora).</description>\n";
  s += "  <maintainer email=\"maintainer@example.com\">kinemora</maintainer>\n";
  s += "  <license>TODO</license>\n\n";
  s += "  <buildtool_depend>ament_cmake</buildtool_depend>\n\n";
  for (const auto& d : deps) s += "  <exec_depend>" + d + "</exec_depend>\n";
  s += "\n  <export>\n    <build_type>ament_cmake</build_type>\n  </export>\n</package>\n";
  return s;
}

std::string description_cmakelists(std::string_view pkg) {
  // The name goes into `project()` unquoted and unescaped, so it has to be a valid package name
  // before any text is built.
  model::require_package_name(pkg, "package name");
  std::string s = "cmake_minimum_required(VERSION 3.8)\nproject(" + std::string(pkg) + ")\n\n";
  s += "find_package(ament_cmake REQUIRED)\n\n";
  s += "# Every folder the package holds. An empty folder (worlds/ of a robot that is\n";
  s += "# no multirotor) is not stored by archives or version control: a folder that is\n";
  s += "# missing is skipped, so the package builds from a zip or a checkout as well.\n";
  s += "foreach(dir urdf meshes launch config rviz worlds)\n";
  s += "  if(IS_DIRECTORY \"${CMAKE_CURRENT_SOURCE_DIR}/${dir}\")\n";
  s += "    install(DIRECTORY ${dir} DESTINATION share/${PROJECT_NAME})\n";
  s += "  endif()\n";
  s += "endforeach()\n\n";
  s += "# Multirotor robots only: model.config lets Gazebo include this package as a\n";
  s += "# model. OPTIONAL, so the same file builds for robots without one.\n";
  s += "install(FILES model.config DESTINATION share/${PROJECT_NAME} OPTIONAL)\n\n";
  s += "# Put <prefix>/share on GAZEBO_MODEL_PATH so Gazebo can resolve our package:// meshes.\n";
  // CMake puts the project name into this path, so the package must hold env-hooks/<pkg>.dsv.in;
  // `description_env_hook` gives lines in that format.
  s += "ament_environment_hooks(\"${CMAKE_CURRENT_SOURCE_DIR}/env-hooks/${PROJECT_NAME}.dsv.in\")\n\n";
  s += "ament_package()\n";
  return s;
}

// Each line names an operation, a variable and a path relative to the install prefix; the
// operation leaves out a path that is already listed. The three variables serve Gazebo Classic,
// the current Gazebo and its releases under the Ignition name. The view refers to a string
// literal, so it stays valid for the whole run.
std::string_view description_env_hook() {
  return "prepend-non-duplicate;GAZEBO_MODEL_PATH;share\n"
         "prepend-non-duplicate;GZ_SIM_RESOURCE_PATH;share\n"
         "prepend-non-duplicate;IGN_GAZEBO_RESOURCE_PATH;share\n";
}

// Here the joint positions come from the GUI's sliders, as no simulator or controller runs.
std::string display_launch(std::string_view pkg, std::string_view urdf_name) {
  std::string s = launch_header("Auto-generated by kinemora — robot_state_publisher + joint_state_publisher_gui + RViz.",
                                false);
  s += read_urdf_lines(pkg, urdf_name) + "\n";
  s += "    return LaunchDescription([\n";
  s += kRspNode;
  s += "        Node(\n"
       "            package='joint_state_publisher_gui',\n"
       "            executable='joint_state_publisher_gui',\n"
       "            output='screen',\n"
       "        ),\n";
  s += rviz_node(pkg);
  s += "    ])\n";
  return s;
}

std::string watch_rviz_launch(std::string_view pkg) {
  std::string s =
      "# Auto-generated by kinemora -- RViz ONLY, no publishers of its own.\n"
      "#\n"
      "# display.launch.py is the standalone viewer without a simulator: it starts its\n"
      "# own robot_state_publisher and joint_state_publisher_gui, which is safe alone.\n"
      "# Run at the same time as a real simulation (a bring-up whose\n"
      "# robot_state_publisher is driven by Gazebo, with real controllers), two\n"
      "# independent publishers race on /joint_states and TF, and RViz shows the model\n"
      "# jittering between whatever each published last -- no fault of the simulation.\n"
      "# This file is the safe way to watch an already-running simulation: it starts\n"
      "# only rviz2, which subscribes to the TF and joint states the simulation\n"
      "# already publishes, with nothing of its own to race.\n";
  // With an empty comment the first line is "# " and a newline, exactly 3 characters, so what
  // remains starts at `import os`, which the RViz node needs for its path.
  s += launch_header("", false).substr(3);  // the imports and the def line, without a comment line
  s += "    pkg = get_package_share_directory(" + py(pkg) + ")\n";
  s += "    return LaunchDescription([\n" + rviz_node(pkg) + "    ])\n";
  return s;
}

// Starts from the common header, patches its imports, adds the lines that load and resolve the
// URDF, and then builds the simulator include and the spawn action. `controllers` has three cases:
// absent gives no spawners at all, an empty list still spawns the joint state broadcaster, and a
// filled list spawns its controllers after the broadcaster in the order given.
std::string gazebo_launch(std::string_view pkg, std::string_view urdf_name, std::string_view robot_name,
                          std::string_view sim, const std::optional<std::vector<std::string>>& controllers) {
  require_sim(sim);
  const bool spawners = controllers.has_value();
  std::string s = launch_header("Auto-generated by kinemora — spawn the robot into Gazebo.", true);
  // The 10 is the length of "import os" with its newline. The searched text must be in the header:
  // a failed `find` gives `npos`, and `replace` then throws `out_of_range`. `re` is needed by the
  // lookup substitution further down.
  s.replace(s.find("import os\n"), 10, "import os\nimport re\n");
  const std::string index = "from ament_index_python.packages import get_package_share_directory\n";
  // `PackageNotFoundError` is caught by the generated `installed` function.
  s.replace(s.find(index), index.size(),
            "from ament_index_python.packages import PackageNotFoundError, get_package_share_directory\n");
  if (spawners) {
    // The spawners wait on the robot's spawn and on each other.
    const std::string from = "from launch.actions import IncludeLaunchDescription\n";
    s.replace(s.find(from), from.size(),
              "from launch.actions import IncludeLaunchDescription, RegisterEventHandler\n"
              "from launch.event_handlers import OnProcessExit\n");
  }
  s += read_urdf_lines(pkg, urdf_name);
  s += "    # The simulator's ros2_control block names its controller file in xacro\n"
       "    # form, $(find <package>)/config/controllers.yaml. This URDF is served flat\n"
       "    # (read directly, never run through xacro at launch), so nothing else would\n"
       "    # resolve it: replace this package's lookup with its share directory.\n";
  // This plain replacement runs before the pattern below, which then meets only other packages.
  // For $(find bot_control)/config/controllers.yaml the pattern takes bot_control as group 1 and
  // /config/controllers.yaml as group 2, which ends at white space, a double quote or an angle
  // bracket. If neither that package nor a local file of the same path is found, the lookup is put
  // back unchanged.
  s += "    robot_description = robot_description.replace(" + py("$(find " + std::string(pkg) + ")") + ", pkg)\n";
  // In a workspace the block names the control package's file instead, and
  // a lookup left unresolved makes the simulator's ros2_control plugin fail
  // on a parameter file that is not there. That package is found where it is
  // installed, not declared, as it depends on this one; without it, this
  // package's own copy of the file stands in.
  s += "    # Another package's lookup (a workspace's control package, which depends\n"
       "    # on this one) is resolved where that package is installed; without it,\n"
       "    # this package's own file of the same path stands in.\n"
       "    def installed(found):\n"
       "        try:\n"
       "            return get_package_share_directory(found.group(1)) + found.group(2)\n"
       "        except PackageNotFoundError:\n"
       "            own = pkg + found.group(2)\n"
       "            return own if os.path.exists(own) else found.group(0)\n"
       "    robot_description = re.sub(r'\\$\\(find ([^)\\s]+)\\)([^<>\"\\s]*)', installed, robot_description)\n\n";
  // The `-r` argument makes the simulation run from the start instead of waiting paused. Both
  // branches define the same Python name `gazebo`, which the launch description lists.
  if (sim == "gz") {
    s += "    gazebo = IncludeLaunchDescription(\n"
         "        PythonLaunchDescriptionSource(\n"
         "            os.path.join(get_package_share_directory('ros_gz_sim'), 'launch', 'gz_sim.launch.py')),\n"
         "        launch_arguments={'gz_args': '-r empty.sdf'}.items(),\n"
         "    )\n";
  } else {
    s += "    gazebo = IncludeLaunchDescription(\n"
         "        PythonLaunchDescriptionSource(\n"
         "            os.path.join(get_package_share_directory('gazebo_ros'), 'launch', 'gazebo.launch.py')),\n"
         "    )\n";
  }
  // A bare Python expression without a trailing comma, because it is used in two places: as a list
  // item when there are no spawners, and as the right side of `spawn_entity =` when there are.
  // Both variants take the robot from the `robot_description` topic, so the state publisher has to
  // be launched along with it.
  std::string spawn = sim == "gz" ? "Node(\n"
                                    "            package='ros_gz_sim',\n"
                                    "            executable='create',\n"
                                    "            output='screen',\n"
                                    "            arguments=['-topic', 'robot_description', '-name', " +
                                        py(robot_name) + "],\n        )"
                                  : "Node(\n"
                                    "            package='gazebo_ros',\n"
                                    "            executable='spawn_entity.py',\n"
                                    "            output='screen',\n"
                                    "            arguments=['-topic', 'robot_description', '-entity', " +
                                        py(robot_name) + "],\n        )";
  if (!spawners) return s + "    return LaunchDescription([\n        gazebo,\n" + kRspNode + "        " + spawn + ",\n    ])\n";
  // The simulator's controller manager comes up with the spawned robot, so
  // the controllers are spawned once the spawn has finished, the state
  // broadcaster first and then each controller after the previous one. A
  // spawner gives up after 30 s instead of waiting for ever on a simulator
  // without its ros2_control plugin; the simulation keeps running.
  s += "    spawn_entity = " + spawn + "\n";
  s += "    cm_timeout = ['--controller-manager-timeout', '30']\n";
  s += "    spawners = [\n";
  // The broadcaster is added here, so `controllers` should not list it;
  // `description_controller_names` leaves it out for that reason.
  std::vector<std::string> spawned = {"joint_state_broadcaster"};
  spawned.insert(spawned.end(), controllers->begin(), controllers->end());
  for (const std::string& name : spawned)
    s += "        Node(package='controller_manager', executable='spawner', arguments=[" + py(name) +
         ", *cm_timeout]),\n";
  s += "    ]\n";
  // The first event ties the first spawner to the end of the spawn process. An exit event fires
  // whatever the exit code, so a spawner that fails or times out does not hold up the next.
  s += "    events = [RegisterEventHandler(OnProcessExit(target_action=spawn_entity, on_exit=[spawners[0]]))]\n";
  // Pairs each spawner with its successor: for broadcaster, drive and arm, the broadcaster's exit
  // starts the drive and the drive's exit starts the arm. With the broadcaster alone, `zip` yields
  // no pair and only the first event remains.
  s += "    for previous, spawner in zip(spawners, spawners[1:]):\n";
  s += "        events.append(RegisterEventHandler(OnProcessExit(target_action=previous, on_exit=[spawner])))\n";
  // The spawners are not listed themselves; they start only through the events. Listing them too
  // would start them at once, before the robot exists.
  s += "    return LaunchDescription([\n        gazebo,\n" + kRspNode + "        spawn_entity,\n        *events,\n    ])\n";
  return s;
}

// Uses the same two conditions and the same names as `controllers_yaml`, so each controller named
// here has its type and parameters there, given the same arguments. A new controller has to be
// added to both.
std::vector<std::string> description_controller_names(const std::vector<JointPrediction>& joints,
                                                       const std::optional<DriveWheels>& wheels) {
  std::vector<std::string> names;
  if (wheels) names.push_back("diff_drive_controller");
  if (!arm_joint_names(joints, wheels).empty()) names.push_back("arm_controller");
  return names;
}

// Does not let a `std::exception` from parsing or diagnosis escape: its text becomes the reason
// and the result is empty. When `why_not` is given it is overwritten on success as well, so the
// returned optional, not the text, tells whether wheels were found.
std::optional<DriveWheels> detect_drive_wheels(const std::string& urdf_text, const std::vector<JointPrediction>& joints,
                                               std::string* why_not) {
  std::string reason;
  std::optional<DriveWheels> out;
  // A drive controller commands every wheel it names: a caster or a wheel
  // marked passive turns freely and is no drive wheel.
  std::vector<JointPrediction> driven;
  for (const auto& j : joints)
    if (assemble::is_driven_by_actuator(j)) driven.push_back(j);
  try {
    const DiffDriveDiagnosis d = diff_drive_diagnosis(formats::parse_xml(urdf_text, "<urdf>"), driven);
    if (d.wheels) {
      // The base frame is taken from the URDF's root link, not from the diagnosis;
      // `controllers_yaml` writes it as `base_frame_id`.
      out = DriveWheels{d.wheels->left_children, d.wheels->right_children, d.wheels->separation, d.wheels->radius,
                        urdf_root_link(urdf_text)};
    }
    reason = d.why_not;
  } catch (const std::exception& e) {
    reason = e.what();
  }
  if (why_not) *why_not = reason;
  return out;
}

std::string controllers_yaml(const std::vector<JointPrediction>& joints, const std::optional<DriveWheels>& wheels) {
  std::string s =
      "# Auto-generated by kinemora — ros2_control configuration.\n"
      "# NOTE: the controllers below are wired to the joints, but the ros2_control\n"
      "# HARDWARE interface is a mock stub (see ros2_control_hardware.xacro). Replace it\n"
      "# with the robot's real hardware plugin before running on hardware.\n"
      "# TODO(you): swap mock_components/GenericSystem for your driver's <plugin>.\n"
      "controller_manager:\n"
      "  ros__parameters:\n";
  s += "    update_rate: " + std::to_string(model::kDiffDriveUpdateRateHz) + "  # Hz\n";
  s += "    joint_state_broadcaster:\n      type: joint_state_broadcaster/JointStateBroadcaster\n";
  // Collected apart because the file needs them in another order than they arise: the type entries
  // in `manager` continue the `controller_manager` parameters and must directly follow `s`, while
  // the two blocks open new top-level keys. Writing a block straight into `s` would put the arm's
  // type entry under the drive controller's parameters.
  std::string manager, drive_block, arm_block;
  // The six spaces place the items below keys indented by four, as the wheel and joint lists have.
  auto items = [](const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += "      - " + yaml_name(n) + "\n";
    return out;
  };
  if (wheels) {
    std::vector<std::string> left, right;
    // Only the child links are at hand here, so the joint name is rebuilt with the prefix of
    // `description_joint_name`.
    for (const auto& c : wheels->left_children) left.push_back("j_" + c);
    for (const auto& c : wheels->right_children) right.push_back("j_" + c);
    manager += "    diff_drive_controller:\n      type: diff_drive_controller/DiffDriveController\n";
    drive_block = "\ndiff_drive_controller:\n  ros__parameters:\n";
    drive_block += "    left_wheel_names:\n" + (left.empty() ? "\n" : items(left));
    drive_block += "    right_wheel_names:\n" + (right.empty() ? "\n" : items(right));
    // Every digit, as the URDF states the radius and the origins the
    // separation comes from, and always a float: the controller declares
    // both as doubles and refuses a YAML integer.
    drive_block += "    wheel_separation: " + formats::yaml_float_exact(wheels->separation) + "\n";
    drive_block += "    wheel_radius: " + formats::yaml_float_exact(wheels->radius) + "\n";
    drive_block += "    base_frame_id: " + yaml_name(wheels->base_frame) + "\n";
    drive_block += "    publish_rate: " + std::string(model::kDiffDrivePublishRate) + "\n";
    // The comment line and `use_stamped_vel` are derived from the same constant, so the message
    // type shown to the user agrees with the setting.
    drive_block += std::string("    # command via geometry_msgs/") + (model::kDiffDriveStampedVelocity ? "TwistStamped" : "Twist") +
                   " on ~/cmd_vel\n";
    drive_block += std::string("    use_stamped_vel: ") + (model::kDiffDriveStampedVelocity ? "true" : "false") + "\n";
  }
  // The wheels are passed on so that no joint is claimed by both controllers. When no joint is
  // left, the arm controller gets neither a type entry nor a block.
  const std::vector<std::string> arm = arm_joint_names(joints, wheels);
  if (!arm.empty()) {
    manager += "    arm_controller:\n      type: joint_trajectory_controller/JointTrajectoryController\n";
    arm_block = "\narm_controller:\n  ros__parameters:\n    joints:\n" + items(arm);
    arm_block += "    command_interfaces:\n      - position\n";
    arm_block += "    state_interfaces:\n      - position\n      - velocity\n";
  }
  return s + manager + drive_block + arm_block;
}

// The result only defines a macro; a robot file has to include it and call it with a name before a
// ros2_control element appears. A driven revolute joint gets a position command, a driven
// continuous one position and velocity, an undriven one no command; position and velocity states
// are written for each of them.
std::string hardware_stub_xacro(const std::vector<JointPrediction>& joints, std::string_view distro) {
  std::string s =
      "<?xml version=\"1.0\"?>\n"
      "<!--\n"
      "  Auto-generated by kinemora — ros2_control HARDWARE stub.\n"
      "  It uses mock_components/GenericSystem so the controllers load and run\n"
      "  WITHOUT real hardware (for RViz or offline bring-up testing).\n"
      "  TODO(you): replace the <hardware> plugin below with your robot's real\n"
      "  hardware interface (for example a CAN, EtherCAT or serial ros2_control driver).\n"
      "  This file is a starting point, NOT a working real-robot interface.\n"
      "-->\n"
      "<robot xmlns:xacro=\"http://www.ros.org/wiki/xacro\" name=\"ros2_control_hardware\">\n"
      "  <xacro:macro name=\"kinemora_ros2_control\" params=\"name\">\n"
      "    <ros2_control name=\"${name}\" type=\"system\">\n"
      "      <hardware>\n"
      "        <!-- TODO: replace with your real hardware plugin -->\n"
      "        <plugin>mock_components/GenericSystem</plugin>\n"
      "      </hardware>\n";
  // The names are text of an xacro file: a "${" or "$(" in one is written
  // escaped, so the macro's expansion gives the joint's own name back.
  std::string joint_lines;
  for (const auto* j : movable(joints)) {
    joint_lines += "      <joint name=" + attr(description_joint_name(*j)) + ">\n";
    // A mimic follower is moved by its leader and a passive joint by nothing:
    // both report state only.
    const bool driven = assemble::is_driven_by_actuator(*j);
    if (driven) joint_lines += "        <command_interface name=\"position\"/>\n";
    // A wheel (continuous) is driven by speed, as the drive controller commands it.
    if (driven && j->kind == JointKind::CONTINUOUS) joint_lines += "        <command_interface name=\"velocity\"/>\n";
    joint_lines += "        <state_interface name=\"position\"/>\n";
    joint_lines += "        <state_interface name=\"velocity\"/>\n";
    if (ros2_control_reads_mimic_params(distro)) joint_lines += formats::mimic_param_lines(*j, joints, "        ");
    joint_lines += "      </joint>\n";
  }
  // Only the joint lines are escaped. The fixed text around them holds `${name}`, the macro's own
  // parameter, which must remain a live substitution.
  s += xacro::escape_substitutions(joint_lines);
  s += "    </ros2_control>\n  </xacro:macro>\n</robot>\n";
  return s;
}

// Builds the simulator's counterpart of the hardware stub: a ros2_control element with the
// simulator's hardware plugin, and a gazebo element that loads the controller manager plugin. It
// returns an empty string when there is no single-axis joint, and otherwise text without a final
// newline.
std::string ros2_control_block(const std::vector<JointPrediction>& joints, std::string_view robot_name,
                               std::string_view sim, const std::optional<std::string>& controllers_pkg,
                               std::string_view distro) {
  require_sim(sim);
  const auto moving = movable(joints);
  if (moving.empty()) return "";
  const Ros2ControlPlugin plugin = ros2_control_plugin(sim);
  // An empty package name counts as none given. Robot bot without a package leads to $(find
  // bot_description)/config/controllers.yaml.
  const std::string ctl_pkg = controllers_pkg && !controllers_pkg->empty()
                                  ? *controllers_pkg
                                  : std::string(robot_name) + "_description";
  std::string s = "<ros2_control name=\"GazeboSystem\" type=\"system\">\n";
  s += "  <hardware>\n    <plugin>" + xml_escape_text(plugin.hardware_plugin) + "</plugin>\n  </hardware>\n";
  for (const auto* j : moving) {
    s += "  <joint name=" + attr(description_joint_name(*j)) + ">\n";
    // Unlike the stub, each driven joint offers both commands here, whatever its kind, so the
    // position-commanded arm and the drive wheels can use the same block. Undriven joints still
    // report their state.
    if (assemble::is_driven_by_actuator(*j))
      s += "    <command_interface name=\"position\"/>\n    <command_interface name=\"velocity\"/>\n";
    s += "    <state_interface name=\"position\"/>\n";
    s += "    <state_interface name=\"velocity\"/>\n";
    s += "    <state_interface name=\"effort\"/>\n";
    if (ros2_control_reads_mimic_params(distro)) s += formats::mimic_param_lines(*j, joints, "    ");
    s += "  </joint>\n";
  }
  s += "</ros2_control>\n<gazebo>\n";
  s += "  <plugin filename=" + attr(plugin.plugin_filename) + " name=" + attr(plugin.plugin_name) + ">\n";
  // The lookup is written unresolved into the URDF; the launch file made by `gazebo_launch`
  // replaces it with a real path before the description is published.
  s += "    <parameters>" + xml_escape_text("$(find " + ctl_pkg + ")/config/controllers.yaml") + "</parameters>\n";
  s += "  </plugin>\n</gazebo>";
  return s;
}

std::string inject_ros2_control(const std::string& urdf_text, const std::vector<JointPrediction>& joints,
                                std::string_view robot_name, std::string_view sim,
                                const std::optional<std::string>& controllers_pkg, std::string_view distro) {
  require_sim(sim);
  // A URDF that already has a ros2_control element keeps it untouched, so injecting twice adds no
  // second block. The simulator name is checked before this, so a wrong one throws even when
  // nothing would be added.
  if (urdf_text.find("<ros2_control") != std::string::npos) return urdf_text;
  const std::string block = ros2_control_block(joints, robot_name, sim, controllers_pkg, distro);
  // When the splice gives no result, the input text is returned unchanged and no error is raised.
  return model::splice_before_robot_end(urdf_text, block).value_or(urdf_text);
}

// The root is the first link, in document order, that is no joint's child: with links base and
// wheel and a joint whose child is wheel, it is base. A text that does not parse, or one where
// each named link is some joint's child, gives "base_link".
std::string urdf_root_link(const std::string& urdf_text) {
  pugi::xml_document doc;
  if (!doc.load_string(urdf_text.c_str())) return "base_link";
  const auto robot = doc.document_element();
  std::set<std::string> children;
  // The children are all gathered before a link is judged, since a joint may stand after the links
  // it connects. A joint without a child element adds an empty name, which has no effect because
  // unnamed links are skipped below.
  for (auto j : robot.children("joint")) children.insert(j.child("child").attribute("link").value());
  for (auto l : robot.children("link")) {
    const std::string name = l.attribute("name").value();
    if (!name.empty() && !children.count(name)) return name;
  }
  return "base_link";
}

}  // namespace kinemora::ros2
