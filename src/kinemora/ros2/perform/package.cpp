/*
 * Turns a humanoid export into a ROS 2 package that spawns the robot in Gazebo and loops a canned
 * motion. generate_performance_package checks the options, reads and parses the URDF, builds the
 * edited URDF, launch file and player in memory, and only then starts writing, so rejected input
 * leaves no half-made package. The driver option splits the path in two: ros2_control adds a
 * control block, a controllers file and a chain of spawners, while gz puts position controllers
 * straight into the URDF. One joint list and one limit table, completed before the split, feed
 * whichever side is taken. The remaining functions mainly produce text, and the names they write
 * into it have to agree with the files written at the end.
 */
#include "kinemora/ros2/perform/package.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "kinemora/data_dir.hpp"
#include "kinemora/escape.hpp"
#include "kinemora/export/xml_tree.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/model/ros_names.hpp"
#include "kinemora/model/urdf_splice.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/placeholders.hpp"
#include "kinemora/ros2/description_files.hpp"
#include "kinemora/ros2/generate/package_files.hpp"
#include "kinemora/ros2/perform/humanoid_urdf.hpp"
#include "kinemora/safe_path.hpp"

namespace kinemora::ros2::perform {
namespace {

namespace fs = std::filesystem;

// A JSON string literal: also a valid Python str literal.
std::string literal(std::string_view text) { return dump_json(Json(std::string(text)), JsonStyle::Compact, true); }

// The same text for inside a Python docstring: the literal without its quotes.
std::string docstring_text(std::string_view text) {
  // A literal has a quote at both ends, so its size is at least 2 and the subtraction cannot wrap,
  // even for empty text. Quotes inside the text stay escaped, which keeps them from closing the
  // docstring early.
  const std::string quoted = literal(text);
  return quoted.substr(1, quoted.size() - 2);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the pattern is not
  // replaced again. The pattern must not be empty: it would match at every position and the loop
  // would not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string player_template(std::string_view file) { return read_text_file(data_file("perform/" + std::string(file))); }

// The rules both players carry (from their first definition on, without the
// resource's own header), so each written player stands alone.
std::string player_rules() {
  std::string rules = player_template("motion_rules.py");
  // The cut is made at the first "def " anywhere in the resource, so its header must not contain
  // those characters. Without a match the whole text is erased and the rules come out empty.
  rules.erase(0, std::min(rules.find("def "), rules.size()));
  while (!rules.empty() && rules.back() == '\n') rules.pop_back();
  return rules;
}

fs::path pick_urdf(const fs::path& export_dir, const std::optional<std::string>& urdf_name) {
  if (urdf_name && !urdf_name->empty()) {
    // Checked before the join because a path join with an absolute right-hand side discards
    // export_dir. Whether the file exists is not tested here; a wrong name surfaces when the URDF
    // is read.
    require_safe_path_component(*urdf_name, "URDF file name");
    return export_dir / *urdf_name;
  }
  // The error_code overloads keep a missing folder from raising a filesystem_error, so the caller
  // gets the message below with its hint instead.
  std::error_code ec;
  if (!fs::is_directory(export_dir, ec))
    throw PerformanceError("export folder " + quote_for_message(export_dir.string()) +
                           (fs::exists(export_dir, ec) ? " is not a folder" : " not found") +
                           ": give the folder a conversion wrote (it holds <robot>.urdf and meshes/)");
  std::vector<fs::path> found;
  for (fs::directory_iterator it(export_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".urdf") found.push_back(it->path());
  // Directory iteration has no defined order. Sorting makes the choice repeatable: with a.urdf and
  // b.urdf present, a.urdf is taken on every run.
  std::sort(found.begin(), found.end());
  if (found.empty()) throw PerformanceError("no *.urdf file in " + export_dir.string());
  return found.front();
}

// The description package's ros2_control block, its joints named exactly as
// the URDF names them (the block itself prefixes "j_" to each child).
std::string ros2_control_for(const std::string& urdf_text, const std::vector<std::string>& joints,
                             const std::string& pkg) {
  // A URDF that already carries a control block is returned as it is, since a second block would
  // declare the joints twice.
  if (urdf_text.find("<ros2_control") != std::string::npos) return urdf_text;
  std::vector<JointPrediction> predictions;
  for (const std::string& name : joints) {
    JointPrediction j;
    j.child = name.starts_with("j_") ? name.substr(2) : name;
    // Each joint is entered as revolute, the prismatic walking rail included; only the name and
    // the kind are filled in.
    j.kind = JointKind::REVOLUTE;
    predictions.push_back(j);
  }
  std::string block = ros2_control_block(predictions, pkg, "gz", pkg);
  // Undoes the added prefix where the URDF has none: a joint "torso" comes back from the block as
  // "j_torso" and is renamed to "torso", while "j_knee" was stripped to "knee" above and already
  // comes back right. The closing quote in the pattern keeps longer names that begin the same way
  // untouched.
  for (const std::string& name : joints)
    if (!name.starts_with("j_"))
      block = replace_all(block, "<joint name=\"j_" + name + "\">", "<joint name=\"" + name + "\">");
  // When the splice yields nothing, the URDF goes on without the block rather than failing.
  return model::splice_before_robot_end(urdf_text, block).value_or(urdf_text);
}

// The "meshes/..." references of the URDF (every <mesh filename>, in document
// order, each once) that the package will not carry: copy_meshes takes only
// the regular files directly in the export's meshes/, so a reference into a
// subfolder or to a file that is not there would dangle as a package:// URI.
std::vector<std::string> missing_mesh_references(const formats::XmlElement& root, const fs::path& mesh_dir) {
  std::vector<std::string> missing;
  // An explicit stack replaces recursion, so nesting depth does not use up the call stack. The
  // pointers refer into the caller's tree, which is not modified during the walk.
  std::vector<const formats::XmlElement*> pending{&root};
  while (!pending.empty()) {
    const formats::XmlElement* el = pending.back();
    pending.pop_back();
    // Children are pushed last to first so that the first is popped next, which gives document
    // order.
    for (auto it = el->children.rbegin(); it != el->children.rend(); ++it) pending.push_back(&*it);
    if (el->name != "mesh") continue;
    const std::string* ref = el->attribute("filename");
    if (!ref || !ref->starts_with("meshes/")) continue;
    // Example: "meshes/arm.stl" leaves "arm.stl" and is looked up in mesh_dir, while
    // "meshes/left/arm.stl" leaves "left/arm.stl" and is reported because of the slash, even if
    // that file exists.
    const std::string name = ref->substr(std::string_view("meshes/").size());
    std::error_code ec;
    // symlink_status does not follow links, so a linked mesh counts as missing. This has to match
    // copy_meshes, which skips links too; if one of them changes, the report no longer describes
    // the package.
    const bool carried = !name.empty() && name.find('/') == std::string::npos &&
                         fs::is_regular_file(fs::symlink_status(mesh_dir / name, ec));
    if (!carried && std::find(missing.begin(), missing.end(), *ref) == missing.end()) missing.push_back(*ref);
  }
  return missing;
}

void copy_meshes(const fs::path& from, const fs::path& out_dir, const std::string& pkg) {
  std::error_code ec;
  // An export without a meshes folder is accepted: nothing is copied, and references into it show
  // up in missing_mesh_references instead.
  if (!fs::is_directory(from, ec)) return;
  for (const auto& entry : fs::directory_iterator(from)) {
    // is_regular_file follows links and would accept a link to a file, hence the separate
    // is_symlink test. Subfolders fail the first test and are not descended into.
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    const std::string relative = pkg + "/meshes/" + entry.path().filename().string();
    copy_file_under(out_dir, relative, entry.path());
    // Replaces whatever mode the copy has, so a restrictive mode on the source mesh does not make
    // the packaged one unreadable to other users.
    fs::permissions(out_dir / relative, fs::perms(0644), fs::perm_options::replace);
  }
}

const char* kEnvComment =
    "    # The environment is handed over whole, as a replacement and not as additions: only that\n"
    "    # removes a stale IGN_CONFIG_PATH left by an older Gazebo, which makes `gz` abort with an\n"
    "    # \"already registered by gz-fuel_tools\" error. Gazebo resolves package://<pkg>/meshes/...\n"
    "    # against the directory that contains the share.\n";

// Writes the launch file up to the point where sim_env is complete and leaves the body of
// generate_launch_description open. The caller must go on at four blanks of indentation and finish
// with the return statement; pkg, share, robot_description, world and sim_env are the Python names
// it can rely on.
std::string launch_head(std::string_view pkg, std::string_view robot_name, std::string_view urdf_file,
                        std::string_view default_motion, std::string_view doc_first_lines, bool ros2_control) {
  std::string s = "\"\"\"" + std::string(doc_first_lines) + "\n\n    ros2 launch " + std::string(pkg) +
                  " perform.launch.py motion:=" + docstring_text(default_motion) + "\n\"\"\"\n";
  s += "import os\n\n"
       "from ament_index_python.packages import get_package_share_directory\n"
       "from launch import LaunchDescription\n"
       "from launch.actions import DeclareLaunchArgument, ExecuteProcess, RegisterEventHandler, TimerAction\n"
       "from launch.event_handlers import OnProcessExit\n"
       "from launch.substitutions import LaunchConfiguration\n"
       "from launch_ros.actions import Node\n\n\n"
       "def generate_launch_description():\n";
  // Values enter the Python source through literal(), which supplies quotes and escapes, so they
  // need no quoting of their own.
  s += "    pkg = " + literal(pkg) + "\n";
  s += "    share = get_package_share_directory(pkg)\n";
  s += "    with open(os.path.join(share, \"urdf\", " + literal(urdf_file) + "), encoding=\"utf-8\") as handle:\n";
  s += "        robot_description = handle.read()\n";
  if (ros2_control)
    s += "    # The ros2_control plugin reads its controllers file from robot_description, where no\n"
         "    # $(find ...) is expanded: hand it the installed path.\n"
         "    robot_description = robot_description.replace(\"$(find %s)\" % pkg, share)\n";
  // This name has to equal the one generate_performance_package writes under worlds/, robot name
  // plus "_world.sdf"; otherwise Gazebo is started on a file that is not there.
  s += "    world = os.path.join(share, \"worlds\", " + literal(std::string(robot_name) + "_world.sdf") + ")\n\n";
  s += kEnvComment;
  // dict() makes a copy, so the edits reach the processes given sim_env and not the environment of
  // the launch process itself.
  s += "    sim_env = dict(os.environ)\n"
       "    sim_env[\"GZ_SIM_RESOURCE_PATH\"] = os.path.dirname(share) + os.pathsep + sim_env.get(\"GZ_SIM_RESOURCE_PATH\", \"\")\n"
       "    sim_env.pop(\"IGN_CONFIG_PATH\", None)\n";
  return s;
}

std::string common_actions(std::string_view robot_name) {
  return "    state_publisher = Node(\n"
         "        package=\"robot_state_publisher\",\n"
         "        executable=\"robot_state_publisher\",\n"
         "        parameters=[{\"robot_description\": robot_description, \"use_sim_time\": True}],\n"
         "        output=\"screen\",\n"
         "    )\n"
         "    sim = ExecuteProcess(cmd=[\"gz\", \"sim\", \"-r\", \"-v\", \"3\", world], env=sim_env, output=\"screen\")\n"
         "    spawn = Node(\n"
         "        package=\"ros_gz_sim\",\n"
         "        executable=\"create\",\n"
         "        arguments=[\"-topic\", \"robot_description\", \"-name\", " +
         literal(robot_name) +
         ", \"-z\", \"0.0\"],\n"
         "        output=\"screen\",\n"
         "    )\n";
}

}  // namespace

// Produces a Python list such as ["j_left_knee", "j_torso"], and "[]" for no joints. The order is
// kept, so the player sees the joints in the order of the URDF, with the walking rail last.
std::string joint_list_literal(const std::vector<std::string>& joints) {
  std::string s = "[";
  for (std::size_t i = 0; i < joints.size(); ++i) s += (i ? ", " : "") + literal(joints[i]);
  return s + "]";
}

// Produces a Python dict from joint name to a [lower, upper] list. Joints without limits, such as
// continuous ones, have no entry, so a reader of the table must cope with a missing name.
std::string limit_table_literal(const JointBounds& limits) {
  std::string s = "{";
  for (std::size_t i = 0; i < limits.size(); ++i)
    s += (i ? ", " : "") + literal(limits[i].first) + ": [" + shortest_repr(limits[i].second.first) + ", " +
         shortest_repr(limits[i].second.second) + "]";
  return s + "}";
}

// Gazebo loads its default systems only when a world names none, so the ones needed are listed
// here: without Physics nothing moves, and without UserCommands the spawn request has no one to
// answer it. The step of 0.001 s makes 1000 physics steps per simulated second. The world name is
// escaped because it stands in an attribute.
std::string world_sdf(std::string_view robot_name) {
  const std::string world = xml_escape_attribute(std::string(robot_name) + "_stage");
  return "<?xml version=\"1.0\"?>\n"
         "<sdf version=\"1.9\">\n"
         "  <world name=\"" + world + "\">\n"
         "    <physics name=\"1ms\" type=\"ignored\">\n"
         "      <max_step_size>0.001</max_step_size>\n"
         "      <real_time_factor>1.0</real_time_factor>\n"
         "    </physics>\n"
         "    <plugin filename=\"gz-sim-physics-system\" name=\"gz::sim::systems::Physics\"/>\n"
         "    <plugin filename=\"gz-sim-user-commands-system\" name=\"gz::sim::systems::UserCommands\"/>\n"
         "    <plugin filename=\"gz-sim-scene-broadcaster-system\" name=\"gz::sim::systems::SceneBroadcaster\"/>\n"
         "    <plugin filename=\"gz-sim-sensors-system\" name=\"gz::sim::systems::Sensors\">\n"
         "      <render_engine>ogre2</render_engine>\n"
         "    </plugin>\n"
         "    <light type=\"directional\" name=\"sun\">\n"
         "      <cast_shadows>true</cast_shadows>\n"
         "      <pose>0 0 10 0 0 0</pose>\n"
         "      <diffuse>1 1 1 1</diffuse>\n"
         "      <specular>0.3 0.3 0.3 1</specular>\n"
         "      <direction>-0.4 0.2 -0.9</direction>\n"
         "    </light>\n"
         "    <model name=\"ground_plane\">\n"
         "      <static>true</static>\n"
         "      <link name=\"link\">\n"
         "        <collision name=\"collision\">\n"
         "          <geometry><plane><normal>0 0 1</normal><size>50 50</size></plane></geometry>\n"
         "        </collision>\n"
         "        <visual name=\"visual\">\n"
         "          <geometry><plane><normal>0 0 1</normal><size>50 50</size></plane></geometry>\n"
         "          <material><ambient>0.3 0.3 0.35 1</ambient><diffuse>0.5 0.5 0.55 1</diffuse></material>\n"
         "        </visual>\n"
         "      </link>\n"
         "    </model>\n"
         "  </world>\n"
         "</sdf>\n";
}

// The joint list must be the completed one, with the rail when there is one, so that it agrees
// with the control block in the URDF and the player's table.
std::string controllers_yaml(const std::vector<std::string>& joints, int update_rate) {
  std::string s = "# Auto-generated by kinemora -- ros2_control config for the humanoid performance.\n"
                  "controller_manager:\n"
                  "  ros__parameters:\n"
                  "    update_rate: " + std::to_string(update_rate) + "\n"
                  "    use_sim_time: true\n"
                  "    joint_state_broadcaster:\n"
                  "      type: joint_state_broadcaster/JointStateBroadcaster\n"
                  "    joint_trajectory_controller:\n"
                  "      type: joint_trajectory_controller/JointTrajectoryController\n"
                  "\n"
                  "joint_trajectory_controller:\n"
                  "  ros__parameters:\n"
                  "    joints:\n";
  // Names are written without quotes, which relies on the joint name check made before this is
  // called. With no joints the key would be left without a list; the generator refuses such a
  // robot earlier.
  for (const std::string& j : joints) s += "      - " + j + "\n";
  // Position is the only command interface, while velocity is only read back. Partial goals let a
  // trajectory name fewer joints than the list above holds.
  s += "    command_interfaces:\n      - position\n"
       "    state_interfaces:\n      - position\n      - velocity\n"
       "    allow_partial_joints_goal: true\n"
       "    interpolation_method: splines\n";
  return s;
}

// Start-up is a chain of process exits: the spawn tool ends, then the broadcaster spawner runs,
// then the trajectory spawner, and 2 seconds after that the player. Each stage needs the one
// before, as the controller manager lives inside the spawned model and the player needs an active
// trajectory controller.
std::string launch_py(std::string_view pkg, std::string_view robot_name, std::string_view urdf_file,
                      std::string_view default_motion) {
  std::string s = launch_head(pkg, robot_name, urdf_file, default_motion,
                              "Spawn the humanoid in gz sim under ros2_control and loop a motion.", true);
  // Has to stand before common_actions, which hands sim_env to the simulator process. The lookup
  // is wrapped in try so that a missing gz_ros2_control leaves the path as it was instead of
  // stopping the launch file.
  s += "    # gz sim started directly, not through the ros_gz_sim wrapper, does not inherit the search path\n"
       "    # of libgz_ros2_control-system.so; without it the controller manager never starts and the\n"
       "    # spawners wait for ever on /controller_manager/list_controllers.\n"
       "    try:\n"
       "        from ament_index_python.packages import get_package_prefix\n"
       "        plugin_dir = os.path.join(get_package_prefix(\"gz_ros2_control\"), \"lib\")\n"
       "        parts = [p for p in (sim_env.get(\"GZ_SIM_SYSTEM_PLUGIN_PATH\", \"\"), plugin_dir) if p]\n"
       "        sim_env[\"GZ_SIM_SYSTEM_PLUGIN_PATH\"] = os.pathsep.join(parts)\n"
       "    except Exception:\n"
       "        pass\n"
       "    motion = LaunchConfiguration(\"motion\")\n\n";
  s += common_actions(robot_name);
  // The nodes run on simulated time and get it from /clock, so the bridge is needed for their
  // clocks to advance. The "[" in its argument makes it one-way, from Gazebo to ROS.
  s += "    clock_bridge = Node(\n"
       "        package=\"ros_gz_bridge\",\n"
       "        executable=\"parameter_bridge\",\n"
       "        arguments=[\"/clock@rosgraph_msgs/msg/Clock[gz.msgs.Clock\"],\n"
       "        output=\"screen\",\n"
       "    )\n"
       "    broadcaster = Node(package=\"controller_manager\", executable=\"spawner\",\n"
       "                       arguments=[\"joint_state_broadcaster\"], output=\"screen\")\n"
       "    trajectory = Node(package=\"controller_manager\", executable=\"spawner\",\n"
       "                      arguments=[\"joint_trajectory_controller\"], output=\"screen\")\n"
       "    player = Node(\n"
       "        package=pkg,\n"
       "        executable=\"motion_player.py\",\n"
       "        parameters=[{\"motion\": motion, \"use_sim_time\": True}],\n"
       "        output=\"screen\",\n"
       "    )\n"
       "    return LaunchDescription([\n"
       "        DeclareLaunchArgument(\"motion\", default_value=" + literal(default_motion) + "),\n"
       "        state_publisher,\n"
       "        sim,\n"
       "        clock_bridge,\n"
       "        spawn,\n"
       "        RegisterEventHandler(OnProcessExit(target_action=spawn, on_exit=[broadcaster])),\n"
       "        RegisterEventHandler(OnProcessExit(target_action=broadcaster, on_exit=[trajectory])),\n"
       "        RegisterEventHandler(OnProcessExit(target_action=trajectory,\n"
       "                                           on_exit=[TimerAction(period=2.0, actions=[player])])),\n"
       "    ])\n";
  return s;
}

// Needs no controller spawners, since the position controllers are part of the spawned model. The
// one dependency left is that the model exists, so the player starts 3 seconds after the spawn
// tool exits.
std::string gz_native_launch_py(std::string_view pkg, std::string_view robot_name, std::string_view urdf_file,
                                std::string_view default_motion) {
  std::string s = launch_head(pkg, robot_name, urdf_file, default_motion,
                              "Spawn the humanoid in gz sim and loop a motion via gz's OWN\n"
                              "JointPositionController -- no ros2_control (works on whatever gz the box runs).",
                              false);
  // The protobuf setting goes into a second copy of the environment, so it affects the player
  // alone and the simulator keeps sim_env unchanged.
  s += "    # The distribution's Gazebo bindings need the pure-Python protobuf backend, and the player\n"
       "    # imports the Gazebo message module.\n"
       "    player_env = dict(sim_env)\n"
       "    player_env[\"PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION\"] = \"python\"\n"
       "    motion = LaunchConfiguration(\"motion\")\n\n";
  s += common_actions(robot_name);
  // Started as a plain python3 process from the share folder and not as a Node, so the motion
  // arrives as a command-line option instead of a ROS parameter.
  s += "    player = ExecuteProcess(\n"
       "        cmd=[\"python3\", os.path.join(share, \"scripts\", \"motion_player_gz.py\"), \"--motion\", motion],\n"
       "        env=player_env,\n"
       "        output=\"screen\",\n"
       "    )\n"
       "    return LaunchDescription([\n"
       "        DeclareLaunchArgument(\"motion\", default_value=" + literal(default_motion) + "),\n"
       "        state_publisher,\n"
       "        sim,\n"
       "        spawn,\n"
       "        # A few seconds for the model to spawn and its controllers to attach.\n"
       "        RegisterEventHandler(OnProcessExit(target_action=spawn,\n"
       "                                           on_exit=[TimerAction(period=3.0, actions=[player])])),\n"
       "    ])\n";
  return s;
}

std::string package_xml(std::string_view pkg, std::string_view driver) {
  // Everything the launch file and the player import, start or look up.
  std::vector<std::string> deps = {"ament_index_python", "launch", "launch_ros", "rclpy", "robot_state_publisher",
                                   "ros_gz_sim"};
  // Anything but "ros2_control" is treated as gz here; the generator has rejected other driver
  // names before this is reached.
  if (driver == "ros2_control")
    deps.insert(deps.end(), {"ros_gz_bridge", "controller_manager", "joint_state_broadcaster",
                             "joint_trajectory_controller", "gz_ros2_control", "trajectory_msgs"});
  else
    deps.push_back("python3-gz-transport13");
  std::string s = "<?xml version=\"1.0\"?>\n<package format=\"3\">\n";
  s += "  <name>" + xml_escape_text(pkg) + "</name>\n  <version>0.1.0</version>\n";
  s += "  <description>Gazebo performance package (canned humanoid motions) generated by kinemora.</description>\n";
  s += "  <maintainer email=\"" + std::string(generate::kMaintainerEmail) + "\">kinemora</maintainer>\n";
  s += "  <license>Proprietary</license>\n  <buildtool_depend>ament_cmake</buildtool_depend>\n";
  // The dependency names are constants from above and go in unescaped, unlike the package name.
  for (const std::string& d : deps) s += "  <exec_depend>" + d + "</exec_depend>\n";
  s += "  <export>\n    <build_type>ament_cmake</build_type>\n  </export>\n</package>\n";
  return s;
}

std::string cmakelists(std::string_view pkg, std::string_view player_file) {
  // Each folder in the install list must exist, or the install step fails; this is why the
  // generator creates all six even when meshes stays empty. The player is installed a second time
  // through PROGRAMS, because the file is written with mode 0644 and needs the executable bit, and
  // because ROS looks for a node's executable in lib/<package>.
  return "cmake_minimum_required(VERSION 3.8)\nproject(" + std::string(pkg) +
         ")\nfind_package(ament_cmake REQUIRED)\ninstall(DIRECTORY urdf meshes worlds launch config scripts\n"
         "        DESTINATION share/${PROJECT_NAME})\ninstall(PROGRAMS scripts/" +
         std::string(player_file) + "\n        DESTINATION lib/${PROJECT_NAME})\nament_package()\n";
}

std::string readme(std::string_view pkg, std::string_view robot_name, const std::vector<std::string>& motions,
                   std::string_view default_motion, std::string_view driver) {
  std::string names;
  // Joined for reading, as in "arms_up_down | wave | squat"; the first name gets no separator.
  for (std::size_t i = 0; i < motions.size(); ++i) names += (i ? " | " : "") + motions[i];
  const std::string p(pkg);
  std::string s = "# " + p + "\n\nCanned-motion Gazebo showcase for **" + std::string(robot_name) +
                  "**, generated by kinemora\n(driver: **" + std::string(driver) + "**).\n\n## Run\n\n```bash\n"
                  "# from a colcon workspace whose src/ holds this package:\ncolcon build --packages-select " + p +
                  "\nsource install/setup.bash\nros2 launch " + p + " perform.launch.py motion:=" +
                  std::string(default_motion) + "\n```\n\nMotions: `" + names + "`.\n\n";
  s += "The pelvis is pinned to the world so the robot performs cleanly in place (a\n"
       "position-controlled humanoid with no balance controller would otherwise topple).\n"
       "Edit `config/motions.json` to author your own moves — no rebuild needed. If a\n"
       "motion reads mirror-reversed, flip that track's sign in the JSON.\n\n";
  if (driver == "ros2_control")
    s += "Needs: ROS 2 (Humble+) with `ros_gz`, `ros2_control`, `gz_ros2_control`, `joint_trajectory_controller` — "
         "needs a gz whose gz_ros2_control build matches the running sim (Humble+Fortress, or Jazzy+Harmonic).\n";
  else
    s += "Needs: ROS 2 with `ros_gz_sim` + a runnable `gz sim`, and `python3-gz-transport13` (gz's own "
         "JointPositionController drives the joints — NO ros2_control, so it runs on whatever gz the box already "
         "has, e.g. Humble + Harmonic).\n";
  return s;
}

PerformancePackage generate_performance_package(const fs::path& export_dir, const fs::path& out_dir,
                                                const PerformanceOptions& options) {
  // Later code tests for one driver and treats the rest as the other, so an unknown name has to
  // stop here.
  if (options.driver != "ros2_control" && options.driver != "gz")
    throw PerformanceError("driver must be 'ros2_control' or 'gz', not " + quote_for_message(options.driver));
  // The angle ends up as text in the URDF, where nan or inf would not be a usable number. It is
  // checked even when pin_base is off and the angle goes unused.
  if (!std::isfinite(options.face_yaw))
    throw PerformanceError("face_yaw must be a finite angle in radians, not " + shortest_repr(options.face_yaw));
  // A misspelt default would only surface at launch, as a warning that falls back to another motion.
  const std::vector<std::string> library = known_motions();
  if (std::find(library.begin(), library.end(), options.default_motion) == library.end()) {
    std::string names;
    for (std::size_t i = 0; i < library.size(); ++i) names += (i ? ", " : "") + library[i];
    throw PerformanceError("unknown motion " + quote_for_message(options.default_motion) + ": choose one of " +
                           names);
  }
  const fs::path urdf_path = pick_urdf(export_dir, options.urdf_name);
  // An empty robot_name counts as absent. For robo.urdf without a name the robot becomes "robo"
  // and the package "robo_perform".
  const std::string robot = options.robot_name && !options.robot_name->empty() ? *options.robot_name
                                                                               : urdf_path.stem().string();
  model::require_package_name(robot, "robot name");
  const std::string pkg = robot + "_perform";
  const bool gz = options.driver == "gz";

  std::string text = read_text_file(urdf_path);
  const formats::XmlElement root = formats::parse_xml(text, urdf_path.string());
  std::vector<std::string> joints = movable_joints(root);
  if (joints.empty()) throw PerformanceError(urdf_path.filename().string() + " has no movable joints to perform");
  // Checked up front because the names later go unquoted into YAML and into generated XML.
  for (const std::string& j : joints) model::require_joint_name(j);
  // Must precede the ground lift, which walks the links from the root and could otherwise run
  // round a closed chain.
  require_joint_tree(root);
  // Bounds are rounded to 6 decimals, so 1.5707963 goes into the player's table as 1.570796.
  JointBounds limits;
  for (const auto& [name, bounds] : joint_limits(root))
    limits.emplace_back(name, std::pair{round_half_even(bounds.first, 6), round_half_even(bounds.second, 6)});

  text = replace_all(text, "filename=\"meshes/", "filename=\"package://" + pkg + "/meshes/");
  if (options.pin_base) {
    const double lift = rest_pose_ground_lift(root, export_dir);
    const std::string pinned = pin_base_to_world(text, root_link(root), lift, options.face_yaw, options.walk);
    // Comparing the texts tells whether the pin took effect. A URDF that already has a world link
    // comes back unchanged and holds no rail; listing the rail then would make controllers and
    // player address a joint that does not exist.
    if (options.walk && pinned != text) {
      joints.emplace_back(kWalkRailJoint);
      // The rail is not in the parsed tree, so joint_limits could not supply its bounds and they
      // are given here, in metres. At the 0.45 m/s of the walk motion, 1000 m is used up after
      // about 2222 s.
      limits.emplace_back(std::string(kWalkRailJoint), std::pair{-1000.0, 1000.0});
    }
    text = pinned;
  }

  // The packaged file takes the robot's name whatever the source file was called, and the launch
  // file is given the same name to open.
  const std::string urdf_file = robot + ".urdf";
  std::string launch, player_file, player;
  // Built only after the rail may have been appended; made any earlier, the player would not know
  // the rail.
  const std::string joints_literal = joint_list_literal(joints);
  const std::string limits_literal = limit_table_literal(limits);
  if (gz) {
    // Works on the pinned text and the completed joint list, so the rail gets a controller as
    // well.
    text = model::splice_before_robot_end(text, joint_position_controllers(joints, robot)).value_or(text);
    launch = gz_native_launch_py(pkg, robot, urdf_file, options.default_motion);
    player_file = "motion_player_gz.py";
    // Values that become Python strings pass through literal(), so the template must hold the bare
    // placeholders without quotes. The joint list, the limit table and the rules are already
    // Python source and go in as they are.
    player = fill_placeholders(player_template(player_file), {{"__ROBOT__", literal(robot)},
                                                          {"__DEFAULT__", literal(options.default_motion)},
                                                          {"__JOINTS__", joints_literal},
                                                          {"__LIMITS__", limits_literal},
                                                          {"__RAIL__", literal(kWalkRailJoint)},
                                                          {"__RULES__", player_rules()}});
  } else {
    // Runs after pinning for the same reason as on the gz side: the control block must include the
    // rail when walking.
    text = ros2_control_for(text, joints, pkg);
    launch = launch_py(pkg, robot, urdf_file, options.default_motion);
    player_file = "motion_player.py";
    player = fill_placeholders(player_template(player_file), {{"__PKG__", literal(pkg)},
                                                          {"__DEFAULT__", literal(options.default_motion)},
                                                          {"__JOINTS__", joints_literal},
                                                          {"__LIMITS__", limits_literal},
                                                          {"__RULES__", player_rules()}});
  }

  // First change to the disk. The checks, the URDF and the player templates are done with by now;
  // what can still fail from here on is writing and copying.
  make_directories(out_dir);
  for (const char* sub : {"urdf", "meshes", "worlds", "launch", "config", "scripts"})
    make_directories_under(out_dir, pkg + "/" + sub);
  const auto write = [&](const std::string& relative, const std::string& content) {
    write_file_under(out_dir, pkg + "/" + relative, content, 0644);
  };
  write("urdf/" + urdf_file, text);
  copy_meshes(export_dir / "meshes", out_dir, pkg);
  write("worlds/" + robot + "_world.sdf", world_sdf(robot));
  // Only ros2_control has a controller manager to read this file. The config folder still holds
  // motions.json with either driver, so it is not left empty.
  if (!gz) write("config/controllers.yaml", controllers_yaml(joints));
  write("config/motions.json", motions_json());
  write("launch/perform.launch.py", launch);
  write("scripts/" + player_file, player);
  write("package.xml", package_xml(pkg, options.driver));
  write("CMakeLists.txt", cmakelists(pkg, player_file));
  write("README.md", readme(pkg, robot, library, options.default_motion, options.driver));
  // The returned joints include the rail when one was added. Missing meshes are handed back for
  // the caller to report and do not fail the run, since the package is already written.
  return {out_dir / pkg, pkg, joints, library, missing_mesh_references(root, export_dir / "meshes")};
}

}  // namespace kinemora::ros2::perform
