// The autonomy stack packages (navigation, SLAM, perception), the task
// behaviours, the car-like controller texts and the standalone MoveIt
// configuration, each file read back by its consumer (PyYAML, catkin_pkg,
// py_compile, colcon); the default nav2_params.yaml against a golden copy
// (KINEMORA_UPDATE_GOLDEN=1 rewrites it).
#include <gtest/gtest.h>

#include <map>

#include "kinemora/export/moveit_yaml.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/model/ros_names.hpp"
#include "kinemora/ros2/bt/task_behavior.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/generate/control.hpp"
#include "kinemora/ros2/generate/stacks/mobile_control.hpp"
#include "kinemora/ros2/generate/stacks/moveit.hpp"
#include "kinemora/ros2/generate/stacks/nav2.hpp"
#include "kinemora/ros2/generate/stacks/perception.hpp"
#include "kinemora/ros2/generate/stacks/slam.hpp"
#include "kinemora/ros2/generate/workspace.hpp"
#include "support/joint_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/workspace_consumers.hpp"

namespace kinemora::ros2::generate::stacks {
namespace {
namespace fs = std::filesystem;
using testing::python_check;

// A plain substring search, so the tests below put newlines and indents into `part` to pin where a
// key stands and what follows it.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The line of `text` that begins (after its indent) with `key`, without the indent.
std::string line_of(const std::string& text, const std::string& key) {
  // Only the first matching line is returned. Since the match starts at the first non-blank
  // character, "radius:" does not hit "robot_radius:", and a key that occurs in several blocks is
  // read from the earliest one. No match gives an empty string, which then fails the caller's
  // comparison.
  std::size_t at = 0;
  while (at < text.size()) {
    // Several generated texts have no final newline; the min turns npos into the text's size, so
    // the last line is searched too.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    const std::size_t start = line.find_first_not_of(' ');
    if (start != std::string::npos && line.compare(start, key.size(), key) == 0) return line.substr(start);
    // After an unterminated last line this is one past the size, which ends the loop.
    at = end + 1;
  }
  return "";
}

// Navigation is given as JSON text so that a test can also pass null, an empty mapping or a list.
// Perception stays empty, which makes the scan topic the default /scan.
StackPlan nav_plan(const std::string& navigation, const std::string& distro = "humble") {
  StackPlan p;
  p.robot_name = "rover";
  p.distro = distro;
  p.navigation = Json::parse(navigation);
  return p;
}

// A diff-drive rover with a front lidar and a camera, mapped by
// slam_toolbox and driven by Nav2 on a patrol.
StackPlan patrol_plan() {
  // StackWorkspace reads these numbers back from the written files: radius 0.25 gives a local
  // window of 2, the inflation is 0.5 as given, and max_vel_x 0.8 becomes desired_linear_vel.
  StackPlan p;
  p.robot_name = "rover";
  p.localization = "slam_toolbox";
  // The wheel names are "j_" plus the child link, the same names the workspace test's URDF gives
  // its joints.
  p.controllers = {Json::parse(R"({"name": "diff_drive_controller", "type": "diff_drive_controller/DiffDriveController",
      "left_wheel_names": ["j_wheel_left"], "right_wheel_names": ["j_wheel_right"],
      "wheel_separation": 0.4, "wheel_radius": 0.05})")};
  p.navigation = Json::parse(R"({"planner": "navfn", "controller": "dwb", "behavior_tree": "patrol",
      "footprint_radius": 0.25, "inflation_radius": 0.5, "max_vel_x": 0.8})");
  // One lidar and one camera, so the bridge map has two entries and just one of them is a laser
  // scan.
  p.perception = {Json::parse(R"({"sensor": "lidar_2d", "mount": "front", "rate_hz": 10.0})"),
                  Json::parse(R"({"sensor": "camera", "mount": "top", "rate_hz": 30.0})")};
  p.launch_order = {"description", "gazebo", "control", "slam", "nav2"};
  return p;
}

// --- task behaviours -----------------------------------------------------------

TEST(TaskBehaviors, EveryKindResolvesAndUnknownKindsFallBackToCustom) {
  // Single-goal kinds carry no executor and a pause of 0. The two multi-goal kinds name the
  // waypoint executor, and their pauses reappear in the Nav2 parameters as
  // waypoint_pause_duration.
  struct Case {
    std::string kind;
    bool multi_goal;
    std::optional<std::string> executor;
    int pause_ms;
  };
  for (const Case& c : std::vector<Case>{{"goto", false, std::nullopt, 0},
                                         {"patrol", true, "wait_at_waypoint", 200},
                                         {"pick_place", true, "wait_at_waypoint", 3000},
                                         {"explore", false, std::nullopt, 0},
                                         {"custom", false, std::nullopt, 0}}) {
    const bt::TaskBehavior& b = bt::resolve_task_behavior(c.kind);
    EXPECT_EQ(b.multi_goal, c.multi_goal) << c.kind;
    EXPECT_EQ(b.waypoint_task_executor, c.executor) << c.kind;
    EXPECT_EQ(b.waypoint_pause_duration_ms, c.pause_ms) << c.kind;
  }
  const bt::TaskBehavior& custom = bt::resolve_task_behavior("custom");
  // The addresses are compared, so an unknown kind must yield the table's own custom entry and not
  // an equal copy. "Patrol" is in the list because the lookup is case-sensitive: it gets custom,
  // not patrol.
  for (const char* other : {"deliver", "dock", "", "Patrol"}) EXPECT_EQ(&bt::resolve_task_behavior(other), &custom) << other;
  // The table follows the task kinds, in their order.
  std::vector<std::string> kinds;
  for (const auto& [kind, behavior] : bt::task_behaviors()) kinds.emplace_back(kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"goto", "patrol", "pick_place", "explore", "custom"}));
  // The fallback holds nothing beyond the defaults, so a plan with an unknown task gets no
  // waypoint settings.
  EXPECT_EQ(bt::TaskBehavior{.multi_goal = false}, custom);
  EXPECT_TRUE(has(bt::resolve_task_behavior("explore").notes, "explore_lite"));
}

// --- navigation ----------------------------------------------------------------

TEST(Nav2Params, DefaultsMatchGoldenAndReadBack) {
  // The generated text is checked in two ways: byte by byte against the golden copy, and as parsed
  // YAML, where types count as well as values. The later distro check then reuses the same text as
  // its reference.
  testing::TempDir dir;
  const std::string text = nav2_params_yaml(nav_plan(R"({"behavior_tree": "goto"})"));
  const fs::path file = dir.write("nav2_params.yaml", text);
  const fs::path golden = fs::path(KINEMORA_SOURCE_DIR) / "tests/ros2/golden/nav2_params_defaults.yaml";
  // The golden copy is replaced before it is read, so a run with the variable set to 1 compares
  // the text with itself and passes. Look at the golden file's diff after such a run; any other
  // value of the variable leaves the file alone.
  if (const char* update = std::getenv("KINEMORA_UPDATE_GOLDEN"); update && std::string(update) == "1")
    fs::copy_file(file, golden, fs::copy_options::overwrite_existing);
  EXPECT_EQ(text, read_text_file(golden));
  // waypoint_follower is among the managed nodes even for a single-goal task, although the script
  // below asserts that it then has no parameter block. The text ends at the closing bracket,
  // without a newline.
  EXPECT_TRUE(text.ends_with(
      "    node_names: [\"controller_server\", \"smoother_server\", \"planner_server\", \"behavior_server\", "
      "\"bt_navigator\", \"waypoint_follower\", \"velocity_smoother\", \"collision_monitor\"]"));
  // python_check returns the script's exit status, so a failed assert shows up here as a non-zero
  // value. With the default radius of 0.3 the script expects inflation 2 * 0.3 = 0.6, stop zone
  // 1.5 * 0.3 = 0.45 and a window of 3 that YAML reads as an integer.
  EXPECT_EQ(python_check("import sys, yaml\n"
                         "d = yaml.safe_load(open(sys.argv[1]))\n"
                         "g = d['global_costmap']['global_costmap']['ros__parameters']\n"
                         "l = d['local_costmap']['local_costmap']['ros__parameters']\n"
                         "assert g['robot_radius'] == 0.3 and g['inflation_layer']['inflation_radius'] == 0.6\n"
                         "assert l['width'] == 3 and l['height'] == 3 and isinstance(l['width'], int)\n"
                         "assert g['obstacle_layer']['scan'] == {'topic': '/scan', 'sensor_frame': 'base_scan',\n"
                         "    'data_type': 'LaserScan', 'marking': True, 'clearing': True}\n"
                         "gb = d['planner_server']['ros__parameters']['GridBased']\n"
                         "assert gb == {'plugin': 'nav2_navfn_planner/NavfnPlanner'}\n"
                         "fp = d['controller_server']['ros__parameters']['FollowPath']\n"
                         "assert fp['plugin'] == 'dwb_core::DWBLocalPlanner' and fp['desired_linear_vel'] == 0.5\n"
                         "assert len(fp['critics']) == 7 and fp['BaseObstacle.scale'] == 0.02\n"
                         "cm = d['collision_monitor']['ros__parameters']\n"
                         "assert cm['StopZone']['radius'] == 0.45 and cm['scan']['topic'] == '/scan'\n"
                         "assert 'waypoint_follower' not in d\n"
                         "assert len(d['lifecycle_manager_navigation']['ros__parameters']['node_names']) == 8\n",
                         {file.string()}),
            0);
  // On any other distro only the planner plugin's separator changes.
  std::string jazzy = nav2_params_yaml(nav_plan(R"({"behavior_tree": "goto"})", "jazzy"));
  // Turning the one differing plugin name back into its humble spelling must give the humble text
  // exactly. Any second difference between the distros, or a second use of the name, would break
  // the equality below.
  const std::string from = "nav2_navfn_planner::NavfnPlanner", to = "nav2_navfn_planner/NavfnPlanner";
  // This has to stop the test: with the name absent, find would return npos and replace would
  // throw.
  ASSERT_TRUE(has(jazzy, from));
  jazzy.replace(jazzy.find(from), from.size(), to);
  EXPECT_EQ(jazzy, text);
  // An empty mapping gives the same defaults.
  EXPECT_EQ(nav2_params_yaml(nav_plan("{}")), text);
}

// From the footprint radius r come the inflation 2 * r, the stop zone 1.5 * r and the local
// window, which is 10 * r rounded to a whole number and at least 1. A given inflation_radius
// replaces only the first of these.
TEST(Nav2Params, DerivedNumbersFollowTheFootprint) {
  struct Case {
    std::string navigation, radius, inflation, window, stop_zone;
  };
  // Traced for 0.35: inflation 0.7, window 3.5 rounded to 4, stop zone 0.525. For 0.04 the window
  // would round from 0.4 to 0. Expected values are strings because the spelling matters: the
  // integer 1 stays "1", while its product with 2 is written "2.0".
  for (const Case& c : std::vector<Case>{
           {R"({"footprint_radius": 0.25})", "0.25", "0.5", "2", "0.375"},  // 2.5 rounds to even
           {R"({"footprint_radius": 0.35})", "0.35", "0.7", "4", "0.525"},
           {R"({"footprint_radius": 0.04})", "0.04", "0.08", "1", "0.06"},  // the window's lower bound
           {R"({"footprint_radius": 1})", "1", "2.0", "10", "1.5"},         // an integer keeps its type
           {R"({"footprint_radius": 0.3, "inflation_radius": 0.9})", "0.3", "0.9", "3", "0.45"},
       }) {
    const std::string text = nav2_params_yaml(nav_plan(c.navigation));
    EXPECT_EQ(line_of(text, "robot_radius:"), "robot_radius: " + c.radius) << c.navigation;
    EXPECT_EQ(line_of(text, "inflation_radius:"), "inflation_radius: " + c.inflation) << c.navigation;
    // Width and height are compared as text, so a window written as 3.0 would fail. Both must be
    // equal, since the window is square.
    EXPECT_EQ(line_of(text, "width:"), "width: " + c.window) << c.navigation;
    EXPECT_EQ(line_of(text, "height:"), "height: " + c.window) << c.navigation;
    EXPECT_EQ(line_of(text, "radius:"), "radius: " + c.stop_zone) << c.navigation;
  }
  EXPECT_EQ(line_of(nav2_params_yaml(nav_plan(R"({"max_vel_x": 1.2})")), "desired_linear_vel:"),
            "desired_linear_vel: 1.2");
  // Numbers that are computed with must be numbers.
  EXPECT_THROW(nav2_params_yaml(nav_plan(R"({"footprint_radius": "wide"})")), ConversionError);
  // A JSON true is not taken as 1. The wheelbase matters here because smac_hybrid multiplies it to
  // get the turning radius.
  EXPECT_THROW(nav2_params_yaml(nav_plan(R"({"planner": "smac_hybrid", "wheelbase": true})")), ConversionError);
  // Navigation that is not a mapping at all raises a different error from a bad number inside one,
  // so callers can tell the two apart.
  EXPECT_THROW(nav2_params_yaml(nav_plan("[1]")), ArgumentError);
}

TEST(Nav2Params, PlannerControllerAndTaskVariants) {
  // The turning radius is 1.5 times the wheelbase: 1.0 gives 1.5. The searched text runs on into
  // controller_server, which pins the radius as the last line of the planner's block.
  const std::string smac = nav2_params_yaml(nav_plan(R"({"planner": "smac_hybrid", "wheelbase": 1.0})"));
  EXPECT_TRUE(has(smac, "      plugin: \"nav2_smac_planner/SmacPlannerHybrid\"\n"
                        "      minimum_turning_radius: 1.5  # seeded from wheelbase\ncontroller_server:"));
  // Without a wheelbase the key is left out and no default is made up. A navfn plan drops it too,
  // even when the wheelbase is known.
  EXPECT_FALSE(has(nav2_params_yaml(nav_plan(R"({"planner": "smac_hybrid"})")), "minimum_turning_radius"));
  EXPECT_FALSE(has(nav2_params_yaml(nav_plan(R"({"planner": "navfn", "wheelbase": 1.0})")), "minimum_turning_radius"));
  EXPECT_TRUE(has(nav2_params_yaml(nav_plan(R"({"planner": "smac_hybrid"})", "jazzy")),
                  "\"nav2_smac_planner::SmacPlannerHybrid\""));

  // pure_pursuit and stanley both map to this plugin. The gains that tell them apart come from
  // path_tracking_gains_yaml, tested further down.
  const std::string rpp = "nav2_regulated_pure_pursuit_controller::RegulatedPurePursuitController";
  // "teb" has no plugin of its own here and gets DWB's, together with DWB's critics.
  for (const auto& [controller, plugin] : std::vector<std::pair<std::string, std::string>>{
           {"mppi", "nav2_mppi_controller::MPPIController"}, {"pure_pursuit", rpp}, {"stanley", rpp},
           {"dwb", "dwb_core::DWBLocalPlanner"}, {"teb", "dwb_core::DWBLocalPlanner"}}) {
    // The raw string stops inside the open JSON quote, so the controller name and the closing
    // characters complete the object.
    const std::string text = nav2_params_yaml(nav_plan(R"({"controller": ")" + controller + "\"}"));
    EXPECT_TRUE(has(text, "      plugin: \"" + plugin + "\"\n      desired_linear_vel: 0.5\n")) << controller;
    // The critics belong to DWB alone, so the key must be present exactly when that plugin was
    // chosen.
    EXPECT_EQ(has(text, "critics:"), plugin == "dwb_core::DWBLocalPlanner") << controller;
  }

  // The pauses are the ones in the task table, in milliseconds. ends_with also pins the
  // waypoint_follower block as the last one in the file, after the lifecycle node list.
  for (const auto& [kind, pause] : std::vector<std::pair<std::string, std::string>>{{"patrol", "200"}, {"pick_place", "3000"}}) {
    const std::string text = nav2_params_yaml(nav_plan(R"({"behavior_tree": ")" + kind + "\"}"));
    EXPECT_TRUE(text.ends_with("\nwaypoint_follower:\n  ros__parameters:\n"
                               "    waypoint_task_executor_plugin: \"wait_at_waypoint\"\n    wait_at_waypoint:\n"
                               "      plugin: \"nav2_waypoint_follower::WaitAtWaypoint\"\n      enabled: true\n"
                               "      waypoint_pause_duration: " + pause))
        << kind;
  }
  // Neither a single-goal kind, an unknown one, a null nor a missing task may add the block. The
  // colon in the searched text matters: the bare name still occurs in the lifecycle manager's node
  // list.
  for (const char* nav : {R"({"behavior_tree": "goto"})", R"({"behavior_tree": "explore"})",
                          R"({"behavior_tree": "deliver"})", R"({"behavior_tree": null})", "{}"})
    EXPECT_FALSE(has(nav2_params_yaml(nav_plan(nav)), "waypoint_follower:")) << nav;
}

TEST(Nav2Params, ScanTopicComesFromTheFirstLidar) {
  StackPlan plan = nav_plan(R"({"behavior_tree": "goto"})");
  // The camera and the entry without a sensor are passed over without an error. The 3D lidar wins
  // over the 2D one because it comes first; list order decides, not the kind of lidar.
  plan.perception = {Json::parse(R"({"sensor": "camera", "mount": "front"})"),
                     Json::parse(R"({"mount": "nowhere"})"),
                     Json::parse(R"({"sensor": "lidar_3d", "mount": "roof"})"),
                     Json::parse(R"({"sensor": "lidar_2d", "mount": "front"})")};
  // The topic comes back as mount/sensor without a leading slash, which the YAML writers add. The
  // frame stays base_scan whatever the mount.
  EXPECT_EQ(scan_source(plan), (std::pair<std::string, std::string>{"roof/lidar_3d", "base_scan"}));
  const std::string text = nav2_params_yaml(plan);
  const std::string costmap_scan =
      "        scan: {topic: /roof/lidar_3d, sensor_frame: base_scan, data_type: LaserScan, marking: true, clearing: true}\n";
  EXPECT_TRUE(has(text, "      obstacle_layer:\n        plugin: \"nav2_costmap_2d::ObstacleLayer\"\n"
                        "        observation_sources: \"scan\"\n" + costmap_scan));
  // A different first and last position proves two occurrences. If the line were absent, both
  // calls would return npos and the check would fail as well.
  EXPECT_NE(text.find(costmap_scan), text.rfind(costmap_scan));  // both costmaps
  // The collision monitor has to listen to the same topic as the costmaps, or it would guard
  // against another sensor's data.
  EXPECT_TRUE(has(text, "    scan: {type: \"scan\", topic: /roof/lidar_3d, enabled: true}\n"));

  // A missing, empty or null mount all become the prefix "sensor", so the topic never starts with
  // an empty segment.
  for (const char* entry : {R"({"sensor": "lidar_2d"})", R"({"sensor": "lidar_2d", "mount": ""})",
                            R"({"sensor": "lidar_2d", "mount": null})"}) {
    plan.perception = {Json::parse(entry)};
    EXPECT_EQ(scan_source(plan).first, "sensor/lidar_2d") << entry;
  }
  // A mount that is no ROS name is quoted: the file keeps its keys.
  plan.perception = {Json::parse(R"({"sensor": "lidar_2d", "mount": "a, b}: c"})")};
  testing::TempDir dir;
  // Written bare inside the one-line scan mapping, this mount's comma and brace would end the
  // value early and add keys. The length of 5 shows that the mapping kept its own keys and gained
  // none.
  EXPECT_EQ(python_check("import sys, yaml\n"
                         "d = yaml.safe_load(open(sys.argv[1]))\n"
                         "s = d['local_costmap']['local_costmap']['ros__parameters']['obstacle_layer']['scan']\n"
                         "assert s['topic'] == '/a, b}: c/lidar_2d' and len(s) == 5, s\n"
                         "assert d['collision_monitor']['ros__parameters']['scan']['topic'] == '/a, b}: c/lidar_2d'\n",
                         {dir.write("n.yaml", nav2_params_yaml(plan)).string()}),
            0);
  // A bare string in place of a sensor mapping is an error, unlike the mapping without a sensor
  // key above, which is skipped.
  plan.perception = {Json("lidar_2d")};
  EXPECT_THROW(scan_source(plan), ArgumentError);
}

TEST(Nav2Package, WrittenOnlyWithNavigationAndInOrder) {
  testing::TempDir dir;
  // An empty mapping counts as no navigation here, although nav2_params_yaml itself answers it
  // with a full set of defaults. The output directory must stay empty, so the decision comes
  // before the first write.
  for (const char* nav : {"null", "{}"}) {
    EXPECT_EQ(generate_nav2_package(nav_plan(nav), dir.path()), std::nullopt) << nav;
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
  // The generator returns the package's root, named after the robot, and nullopt when it writes
  // nothing. The star relies on a package having been written.
  const fs::path root = *generate_nav2_package(nav_plan(R"({"behavior_tree": "goto"})"), dir.path());
  EXPECT_EQ(root, dir / "rover_navigation");
  // The package name in the launch file must agree with the directory and the manifest, since
  // get_package_share_directory looks the installed package up by that name.
  const std::string launch = read_text_file(root / "launch/nav2.launch.py");
  EXPECT_TRUE(has(launch, "default_value=os.path.join(get_package_share_directory('rover_navigation'), 'config', "
                          "'nav2_params.yaml'),"));
  // The smoother sits between the controller and the robot: it reads cmd_vel_nav and publishes its
  // smoothed output as cmd_vel. Losing either pair would break that chain.
  EXPECT_TRUE(has(launch, "remappings=remappings + [('cmd_vel', 'cmd_vel_nav'), ('cmd_vel_smoothed', 'cmd_vel')],"));
  EXPECT_TRUE(has(read_text_file(root / "package.xml"),
                  "  <description>Nav2 configuration for rover (kinemora ros2 workflow).</description>\n"));
  // A directory missing from this install rule would build without complaint, but the launch file
  // could not find its parameters in the installed share directory.
  EXPECT_TRUE(has(read_text_file(root / "CMakeLists.txt"), "install(\n  DIRECTORY config launch\n"
                                                           "  DESTINATION share/${PROJECT_NAME}\n)\n"));
  // A parameter error leaves the manifest and build file written.
  testing::TempDir bad;
  // Files are written one after the other and the parameters are computed after the manifest and
  // build file, so a ConversionError leaves a partial package. A caller must not take the
  // directory's existence as success.
  EXPECT_THROW(generate_nav2_package(nav_plan(R"({"footprint_radius": "x"})"), bad.path()), ConversionError);
  EXPECT_TRUE(fs::is_regular_file(bad / "rover_navigation/CMakeLists.txt"));
  EXPECT_FALSE(fs::exists(bad / "rover_navigation/config/nav2_params.yaml"));
  // The robot name becomes part of a directory name, so one with path characters is refused with
  // an error of its own.
  StackPlan evil = nav_plan("{\"planner\": \"navfn\"}");
  evil.robot_name = "../x";
  EXPECT_THROW(generate_nav2_package(evil, bad.path()), model::InvalidNameError);
}

// --- SLAM ----------------------------------------------------------------------

TEST(SlamParams, ScanTopicAndRange) {
  StackPlan plan;
  plan.robot_name = "rover";
  // With no perception entries the defaults apply: topic /scan and a range of 12.0.
  const std::string bare = slam_toolbox_params_yaml(plan);
  // Thirteen newlines make fourteen lines, as the last one is not terminated.
  EXPECT_EQ(std::count(bare.begin(), bare.end(), '\n'), 13);
  EXPECT_EQ(line_of(bare, "scan_topic:"), "scan_topic: /scan");
  EXPECT_EQ(line_of(bare, "max_laser_range:"), "max_laser_range: 12.0");
  EXPECT_TRUE(bare.ends_with("\n    do_loop_closing: true"));
  EXPECT_TRUE(has(bare, "slam_toolbox:\n  ros__parameters:\n    solver_plugin: solver_plugins::CeresSolver\n"));

  // Topic and range must come from the same entry. The roof lidar is the first one, so its 30 is
  // used, spelled as the integer it was given as, and the front lidar's 8.5 is ignored.
  plan.perception = {Json::parse(R"({"sensor": "imu"})"), Json::parse(R"({"sensor": "lidar_3d", "mount": "roof", "range_m": 30})"),
                     Json::parse(R"({"sensor": "lidar_2d", "mount": "front", "range_m": 8.5})")};
  const std::string roof = slam_toolbox_params_yaml(plan);
  EXPECT_EQ(line_of(roof, "scan_topic:"), "scan_topic: /roof/lidar_3d");
  EXPECT_EQ(line_of(roof, "max_laser_range:"), "max_laser_range: 30");
  // Index 1 is the roof lidar. A range of 0 counts as not given, so the default returns; a laser
  // range of 0 would leave the mapper no usable readings.
  plan.perception[1]["range_m"] = 0;
  EXPECT_EQ(line_of(slam_toolbox_params_yaml(plan), "max_laser_range:"), "max_laser_range: 12.0");
  // Explicit options go before the plan's lidar, which is still in the list at this point. The
  // topic is passed without a slash and gets one in the file.
  const std::string given = slam_toolbox_params_yaml(plan, {.scan_topic = "scan_filtered", .max_range_m = 25.0});
  EXPECT_EQ(line_of(given, "scan_topic:"), "scan_topic: /scan_filtered");
  EXPECT_EQ(line_of(given, "max_laser_range:"), "max_laser_range: 25.0");
}

TEST(SlamPackage, OnlySlamToolboxWritesAPackage) {
  testing::TempDir dir;
  StackPlan plan;
  plan.robot_name = "rover";
  // The other localization choices, and none at all, write nothing and are no error.
  for (const std::optional<std::string>& loc : {std::optional<std::string>{"rtabmap"}, std::optional<std::string>{"amcl"},
                                                std::optional<std::string>{}}) {
    plan.localization = loc;
    EXPECT_EQ(generate_slam_package(plan, dir.path()), std::nullopt);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  plan.localization = "slam_toolbox";
  const fs::path root = *generate_slam_package(plan, dir.path());
  EXPECT_EQ(root, dir / "rover_slam");
  const std::string launch = read_text_file(root / "launch/slam.launch.py");
  EXPECT_TRUE(has(launch, "get_package_share_directory('rover_slam'), 'config', 'slam_toolbox_params.yaml')"));
  // The node's name has to equal the top-level key of the parameter file, slam_toolbox. ROS 2
  // matches parameters by node name, so renaming only one of them would leave the node on its
  // defaults.
  EXPECT_TRUE(has(launch, "executable='async_slam_toolbox_node',\n            name='slam_toolbox',\n"));
  EXPECT_TRUE(has(read_text_file(root / "package.xml"), "<exec_depend>slam_toolbox</exec_depend>\n"));
}

// --- perception ----------------------------------------------------------------

TEST(BridgeMap, OneEntryPerBridgedSensor) {
  StackPlan plan;
  plan.robot_name = "rover";
  // The list mixes the cases that matter: the same sensor on two mounts, a sensor with no bridge
  // type (gps), an entry without a sensor, and two IMUs without a mount. Nine entries give seven
  // bridged topics.
  plan.perception = {Json::parse(R"({"sensor": "camera", "mount": "front"})"),
                     Json::parse(R"({"sensor": "camera", "mount": "rear"})"),
                     Json::parse(R"({"sensor": "depth_camera", "mount": "top"})"),
                     Json::parse(R"({"sensor": "gps", "mount": "top"})"),
                     Json::parse(R"({"mount": "top"})"),
                     Json::parse(R"({"sensor": "lidar_3d", "mount": "roof"})"),
                     Json::parse(R"({"sensor": "imu"})"),
                     Json::parse(R"({"sensor": "force_torque", "mount": "wrist"})"),
                     Json::parse(R"({"sensor": "imu"})")};
  // The two unmounted IMUs would share the topic sensor/imu, so they are numbered and become
  // /imu_1/sensor/imu and /imu_2/sensor/imu. The cameras already differ by mount and keep plain
  // names.
  const std::string text = ros_gz_bridge_yaml(plan);
  EXPECT_TRUE(text.ends_with("  direction: GZ_TO_ROS"));
  // The leading newline shows that the entry starts at column 0. The topic has the same name on
  // both sides of the bridge; only the message types differ.
  EXPECT_TRUE(has(text, "\n- ros_topic_name: \"/front/camera\"\n  gz_topic_name: \"/front/camera\"\n"
                        "  ros_type_name: \"sensor_msgs/msg/Image\"\n  gz_type_name: \"gz.msgs.Image\"\n"
                        "  direction: GZ_TO_ROS\n"));
  testing::TempDir dir;
  // The list is compared as a whole, so order counts as well: entries follow the plan. The length
  // of 5 rules out further keys in an entry.
  EXPECT_EQ(python_check("import sys, yaml\n"
                         "d = yaml.safe_load(open(sys.argv[1]))\n"
                         "got = [(e['ros_topic_name'], e['ros_type_name'], e['gz_type_name']) for e in d]\n"
                         "assert got == [('/front/camera', 'sensor_msgs/msg/Image', 'gz.msgs.Image'),\n"
                         "  ('/rear/camera', 'sensor_msgs/msg/Image', 'gz.msgs.Image'),\n"
                         "  ('/top/depth_camera', 'sensor_msgs/msg/Image', 'gz.msgs.Image'),\n"
                         "  ('/roof/lidar_3d', 'sensor_msgs/msg/PointCloud2', 'gz.msgs.PointCloudPacked'),\n"
                         "  ('/imu_1/sensor/imu', 'sensor_msgs/msg/Imu', 'gz.msgs.IMU'),\n"
                         "  ('/wrist/force_torque', 'geometry_msgs/msg/WrenchStamped', 'gz.msgs.Wrench'),\n"
                         "  ('/imu_2/sensor/imu', 'sensor_msgs/msg/Imu', 'gz.msgs.IMU')], got\n"
                         "assert all(e['gz_topic_name'] == e['ros_topic_name'] and e['direction'] == 'GZ_TO_ROS'\n"
                         "           and len(e) == 5 for e in d)\n",
                         {dir.write("b.yaml", text).string()}),
            0);

  // A plan whose sensors have no bridge type still gets its package, with a map that holds only
  // the comment line. The launch file can therefore rely on the config file being there.
  plan.perception = {Json::parse(R"({"sensor": "gps"})")};
  const fs::path root = *generate_perception_package(plan, dir / "src");
  EXPECT_EQ(read_text_file(root / "config/ros_gz_bridge.yaml"), "# ros_gz_bridge topic map generated by kinemora.");
  EXPECT_TRUE(has(read_text_file(root / "launch/bridge.launch.py"), "parameters=[{'config_file': config}],"));
  // With no sensors at all nothing is written, and even the output directory is not created.
  plan.perception.clear();
  EXPECT_EQ(generate_perception_package(plan, dir / "none"), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "none"));
}

// --- the three packages in one workspace -----------------------------------------

TEST(StackWorkspace, NavSlamAndPerceptionShareOneScanTopicAndPassEveryConsumer) {
  testing::TempDir dir;
  // One plan runs through the whole workspace generator, to show that packages written by separate
  // functions agree on names and topics.
  const StackPlan plan = patrol_plan();
  const std::string urdf =
      "<?xml version=\"1.0\"?>\n<robot name=\"rover\">\n  <link name=\"base_link\"><collision><geometry>"
      "<box size=\"0.4 0.3 0.1\"/></geometry></collision></link>\n  <link name=\"wheel_left\"/>\n"
      "  <link name=\"wheel_right\"/>\n"
      "  <joint name=\"j_wheel_left\" type=\"continuous\"><parent link=\"base_link\"/><child link=\"wheel_left\"/>"
      "<axis xyz=\"0 1 0\"/></joint>\n"
      "  <joint name=\"j_wheel_right\" type=\"continuous\"><parent link=\"base_link\"/><child link=\"wheel_right\"/>"
      "<axis xyz=\"0 1 0\"/></joint>\n</robot>\n";
  // These must describe the same two wheels as the URDF above: same parents, children and axes.
  const std::vector<JointPrediction> joints = {
      kinemora::testing::joint("base_link", "wheel_left", JointKind::CONTINUOUS).axis({0, 1, 0}),
      kinemora::testing::joint("base_link", "wheel_right", JointKind::CONTINUOUS).axis({0, 1, 0})};
  // The return value is the workspace root, with the packages below its src directory. The URDF is
  // written to a separate directory, so the generator has to take it from there.
  const fs::path ws = generate_workspace(plan, dir / "out", {.urdf_path = dir.write("in/rover.urdf", urdf), .joints = joints});
  const fs::path src = ws / "src";
  for (const char* f : {"rover_navigation/config/nav2_params.yaml", "rover_navigation/launch/nav2.launch.py",
                        "rover_slam/config/slam_toolbox_params.yaml", "rover_slam/launch/slam.launch.py",
                        "rover_perception/config/ros_gz_bridge.yaml", "rover_perception/launch/bridge.launch.py"})
    EXPECT_TRUE(fs::is_regular_file(src / f)) << f;

  // YML: the three parameter files; one lidar, one topic in all four places.
  EXPECT_EQ(python_check("import sys, yaml\n"
                         "src = sys.argv[1]\n"
                         "nav = yaml.safe_load(open(src + '/rover_navigation/config/nav2_params.yaml'))\n"
                         "slam = yaml.safe_load(open(src + '/rover_slam/config/slam_toolbox_params.yaml'))\n"
                         "bridge = yaml.safe_load(open(src + '/rover_perception/config/ros_gz_bridge.yaml'))\n"
                         "lidar = [e for e in bridge if e['ros_type_name'] == 'sensor_msgs/msg/LaserScan']\n"
                         "assert len(lidar) == 1 and len(bridge) == 2\n"
                         "topic = lidar[0]['ros_topic_name']\n"
                         "assert topic == '/front/lidar_2d' == lidar[0]['gz_topic_name']\n"
                         "assert slam['slam_toolbox']['ros__parameters']['scan_topic'] == topic\n"
                         "for name in ('global_costmap', 'local_costmap'):\n"
                         "    layer = nav[name][name]['ros__parameters']['obstacle_layer']\n"
                         "    assert layer['observation_sources'] == 'scan'\n"
                         "    assert layer['scan']['topic'] == topic, (name, layer)\n"
                         "assert nav['collision_monitor']['ros__parameters']['scan']['topic'] == topic\n"
                         "wf = nav['waypoint_follower']['ros__parameters']\n"
                         "assert wf['waypoint_task_executor_plugin'] == 'wait_at_waypoint'\n"
                         "assert wf['wait_at_waypoint']['waypoint_pause_duration'] == 200\n"
                         "fp = nav['controller_server']['ros__parameters']['FollowPath']\n"
                         "assert fp['desired_linear_vel'] == 0.8\n"
                         "l = nav['local_costmap']['local_costmap']['ros__parameters']\n"
                         "assert l['width'] == 2 and l['inflation_layer']['inflation_radius'] == 0.5\n"
                         "assert isinstance(slam['slam_toolbox']['ros__parameters']['max_laser_range'], float)\n",
                         {src.string()}),
            0);
  // The bringup package starts what was written.
  const std::string bringup = read_text_file(src / "rover_bringup/launch/bringup.launch.py");
  // The quotes are part of the search, so a longer name that merely contains one of these does not
  // count.
  EXPECT_TRUE(has(bringup, "'rover_slam'") && has(bringup, "'rover_navigation'") && has(bringup, "'rover_perception'"));

  // CKP on every manifest, PYC on every launch file.
  std::vector<std::string> manifests;
  // The parser is given package directories, hence the parent path of each manifest found.
  for (const std::string& p : testing::files_named(src, "package.xml")) manifests.push_back(fs::path(p).parent_path());
  // The three stack packages and the bringup package account for four of the six. A change in what
  // the generator writes for this plan must be followed here.
  EXPECT_EQ(manifests.size(), 6u);
  EXPECT_EQ(testing::parse_packages(manifests), 0);
  const std::vector<std::string> launches = testing::files_named(src, ".launch.py");
  EXPECT_GE(launches.size(), 7u);
  EXPECT_EQ(testing::py_compile(launches), 0);

  // Same plan, same bytes.
  std::map<std::string, std::string> first;
  // The texts are kept by full path before the second run, because that run writes into the same
  // directory.
  for (const char* pkg : {"rover_navigation", "rover_slam", "rover_perception"})
    for (const auto& e : fs::recursive_directory_iterator(src / pkg))
      if (e.is_regular_file()) first[e.path().string()] = read_text_file(e.path());
  // The second run meets a workspace that already exists, so this checks both that overwriting
  // works and that the output depends on nothing but its inputs, such as time or map order.
  generate_workspace(plan, dir / "out", {.urdf_path = dir / "in/rover.urdf", .joints = joints});
  for (const auto& [p, text] : first) EXPECT_EQ(read_text_file(p), text) << p;

  // COL: the workspace builds and installs each stack package's config/ and launch/.
  if (!testing::colcon_installed()) GTEST_SKIP() << "colcon is not installed (scripts/install-deps)";
  // Reached only where colcon is installed. The skip stands this late so that the checks above
  // still run on machines without it.
  const auto r = testing::colcon_build(ws);
  // A failed build stops the test with colcon's output, as the missing install files would only
  // repeat the failure.
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The same list as at the top, now looked up below install/share. It shows that each
  // CMakeLists.txt really installs both directories.
  for (const char* f : {"rover_navigation/config/nav2_params.yaml", "rover_navigation/launch/nav2.launch.py",
                        "rover_slam/config/slam_toolbox_params.yaml", "rover_slam/launch/slam.launch.py",
                        "rover_perception/config/ros_gz_bridge.yaml", "rover_perception/launch/bridge.launch.py"})
    EXPECT_TRUE(fs::is_regular_file(ws / "install/share" / f)) << f;
}

// --- Ackermann and path tracking -------------------------------------------------

TEST(AckermannNav2, SmacHybridTakesTheWheelbaseAndRoundsTheInflation) {
  // The radius has six decimals so that rounding becomes visible: 2 * 0.123456 = 0.246912 is
  // written as 0.2469, while robot_radius keeps all its digits. The turning radius is 0.9 * 1.5 =
  // 1.35.
  StackPlan plan = nav_plan(R"({"planner": "smac_hybrid", "controller": "stanley", "behavior_tree": "goto",
      "footprint_radius": 0.123456, "max_vel_x": 1.5, "wheelbase": 0.9, "track": 0.6})");
  plan.perception = {Json::parse(R"({"sensor": "lidar_2d", "mount": "front"})")};
  const std::string text = nav2_params_yaml(plan);
  EXPECT_TRUE(has(text, "    GridBased:\n      plugin: \"nav2_smac_planner/SmacPlannerHybrid\"\n"
                        "      minimum_turning_radius: 1.35  # seeded from wheelbase\n"));
  EXPECT_EQ(line_of(text, "inflation_radius:"), "inflation_radius: 0.2469");
  testing::TempDir dir;
  // The script works the expected values out again with Python's round to four places, and does so
  // for both costmaps, whereas line_of saw only the first.
  EXPECT_EQ(python_check("import sys, yaml\n"
                         "d = yaml.safe_load(open(sys.argv[1]))\n"
                         "gb = d['planner_server']['ros__parameters']['GridBased']\n"
                         "assert gb['minimum_turning_radius'] == round(0.9 * 1.5, 4)\n"
                         "for name in ('global_costmap', 'local_costmap'):\n"
                         "    p = d[name][name]['ros__parameters']\n"
                         "    assert p['inflation_layer']['inflation_radius'] == round(2 * 0.123456, 4)\n"
                         "    assert p['robot_radius'] == 0.123456\n"
                         "fp = d['controller_server']['ros__parameters']['FollowPath']\n"
                         "assert fp['plugin'].endswith('RegulatedPurePursuitController') and 'critics' not in fp\n",
                         {dir.write("a.yaml", text).string()}),
            0);
}

TEST(MobileControl, AckermannControllerText) {
  // The arguments are child links, and the joint names in the file are those links with "j_" in
  // front. Without options the track is 0.2 and the wheelbase 0.3.
  const std::string seeded = ackermann_controller_yaml("front_left_steer", "rear_left_wheel");
  EXPECT_EQ(std::count(seeded.begin(), seeded.end(), '\n'), 14);
  // The comment marks the wheelbase as a placeholder for whoever reads the file; with a wheelbase
  // of 0.9 the marker is gone.
  EXPECT_TRUE(has(seeded, "\n# track=0.2m wheelbase=0.3m (wheelbase SEEDED: no detector yet)\n"));
  EXPECT_TRUE(has(seeded, "\n\nackermann_steering_controller:\n  ros__parameters:\n"
                          "    front_steering_joints: [\"j_front_left_steer\"]\n"
                          "    traction_joints: [\"j_rear_left_wheel\"]\n    wheel_track: 0.2\n    wheelbase: 0.3\n"
                          "    base_frame_id: base_link"));
  const std::string given = ackermann_controller_yaml("s", "t", {.track = 0.45, .wheelbase = 0.9});
  EXPECT_TRUE(has(given, "\n# track=0.45m wheelbase=0.9m\n"));
  EXPECT_TRUE(has(given, "    wheel_track: 0.45\n    wheelbase: 0.9\n"));
  // Passing 0.3 explicitly still gives the marker, just as leaving the wheelbase out does.
  EXPECT_TRUE(has(ackermann_controller_yaml("s", "t", {.wheelbase = 0.3}), "SEEDED"));
  // Integers keep their spelling in the comment: 1m, not 1.0m.
  EXPECT_TRUE(has(ackermann_controller_yaml("s", "t", {.track = 1, .wheelbase = 2}), "# track=1m wheelbase=2m\n"));
  // A child link that is no YAML name still reads back as itself.
  testing::TempDir dir;
  // The quote in this link name would close the YAML string and the comma would start a second
  // list item. Reading back a list of one joint shows that the name was escaped.
  EXPECT_EQ(python_check("import sys, yaml\n"
                         "d = yaml.safe_load(open(sys.argv[1]))\n"
                         "a = d['ackermann_steering_controller']['ros__parameters']\n"
                         "assert a['front_steering_joints'] == ['j_a\", b'] and a['traction_joints'] == ['j_t']\n"
                         "assert a['wheelbase'] == 0.3 and isinstance(a['wheel_track'], float)\n",
                         {dir.write("c.yaml", ackermann_controller_yaml("a\", b", "t")).string()}),
            0);
}

TEST(MobileControl, PathTrackingGains) {
  // This text is a lone comment line, which YAML reads as an empty document. Unlike the gain texts
  // below, it ends with a newline.
  const std::string none =
      "# no path-tracking controller selected (Nav2's own controller_server config covers this plan)\n";
  // "rpp" is not one of the names that select path tracking, and neither a null controller nor
  // null navigation is an error.
  for (const char* nav : {R"({"controller": "dwb"})", R"({"controller": "mppi"})", R"({"controller": "rpp"})",
                          R"({"controller": null})", "{}", "null"})
    EXPECT_EQ(path_tracking_gains_yaml(nav_plan(nav)), none) << nav;

  // The plan's wheelbase of 2.5 is not what the text uses: it shows 0.3, the default of the
  // function's second argument. A caller that knows the wheelbase has to pass it there.
  const StackPlan stanley = nav_plan(R"({"controller": "stanley", "wheelbase": 2.5})");
  const std::string text = path_tracking_gains_yaml(stanley);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
  EXPECT_TRUE(has(text, "\n# seeded from wheelbase=0.3m, max_vel=0.5m/s\nstanley_controller:\n  ros__parameters:\n"
                        "    k_gain: 2.0\n    max_steer_angle: 0.6\n    desired_speed: 0.5"));
  EXPECT_FALSE(text.ends_with("\n"));
  struct Gain {
    Json wheelbase;
    std::string gain;
  };
  // The gain is 1 / wheelbase, held at 2.0 at most and rounded to three places: 0.6 gives 1.667
  // and 1.2 gives 0.833. The default 0.3 would give 3.333 and is held at 2.0. A wheelbase of 0 or
  // below also gets 2.0, so no division by zero or negative gain reaches the file.
  for (const Gain& g : std::vector<Gain>{{0.6, "1.667"}, {1.0, "1.0"}, {1.2, "0.833"}, {2.5, "0.4"}, {3.0, "0.333"},
                                         {0, "2.0"}, {-1.0, "2.0"}, {1, "1.0"}})
    EXPECT_EQ(line_of(path_tracking_gains_yaml(stanley, g.wheelbase), "k_gain:"), "k_gain: " + g.gain) << g.wheelbase;

  struct Lookahead {
    std::string navigation, distance, speed;
  };
  // The lookahead is 1.5 times the speed and at least 0.5: 0.5 gives 0.75, 0.2 would give 0.3 and
  // is raised to 0.5, and 2.2 gives 3.3. The speed itself is written as given.
  for (const Lookahead& l : std::vector<Lookahead>{{R"({"controller": "pure_pursuit"})", "0.75", "0.5"},
                                                   {R"({"controller": "pure_pursuit", "max_vel_x": 0.2})", "0.5", "0.2"},
                                                   {R"({"controller": "pure_pursuit", "max_vel_x": 1.0})", "1.5", "1.0"},
                                                   {R"({"controller": "pure_pursuit", "max_vel_x": 2.2})", "3.3", "2.2"}}) {
    const std::string gains = path_tracking_gains_yaml(nav_plan(l.navigation));
    EXPECT_EQ(line_of(gains, "lookahead_distance:"), "lookahead_distance: " + l.distance) << l.navigation;
    EXPECT_TRUE(gains.ends_with("\n    desired_speed: " + l.speed)) << l.navigation;
  }
  EXPECT_THROW(path_tracking_gains_yaml(nav_plan(R"({"controller": "pure_pursuit", "max_vel_x": "fast"})")),
               ConversionError);
}

// --- standalone MoveIt -------------------------------------------------------------

TEST(MoveitStack, ReusesTheExporterTextsAndKeepsOtherFiles) {
  testing::TempDir dir;
  StackPlan plan;
  plan.robot_name = "arm7";
  // Three joints in one group and one in the other, because the OMPL text depends on the number.
  // The groups are passed apart from the plan, which only says whether manipulation is wanted.
  const std::vector<formats::PlanningGroup> groups = {{.name = "arm", .joints = {"j_a", "j_b", "j_c"}},
                                                      {.name = "wrist", .joints = {"j_c"}}};
  const std::vector<JointPrediction> joints = {
      kinemora::testing::joint("base_link", "a", JointKind::REVOLUTE).limits(-1.0, 1.0),
      kinemora::testing::joint("a", "tool", JointKind::FIXED)};
  // Three conditions must hold before anything is written: manipulation is set, it is not an empty
  // mapping, and there are planning groups. Each call up to the emptiness check lacks one of them.
  EXPECT_EQ(generate_moveit_stack_config(plan, dir.path(), groups, joints), std::nullopt);
  plan.manipulation = Json::object();
  EXPECT_EQ(generate_moveit_stack_config(plan, dir.path(), groups, joints), std::nullopt);
  plan.manipulation = Json::parse(R"({"planning_groups": [{"name": "arm"}]})");
  EXPECT_EQ(generate_moveit_stack_config(plan, dir.path(), {}, joints), std::nullopt);
  EXPECT_TRUE(fs::is_empty(dir.path()));

  const fs::path root = *generate_moveit_stack_config(plan, dir.path(), groups, joints);
  EXPECT_EQ(root, dir / "arm7_moveit_config");
  const std::string manifest = read_text_file(root / "package.xml");
  EXPECT_TRUE(has(manifest, "  <name>arm7_moveit_config</name>\n"));
  EXPECT_TRUE(has(manifest, "<description>MoveIt 2 planning configuration for arm7 (kinemora ros2 workflow).</description>"));
  EXPECT_TRUE(has(manifest, "  <exec_depend>moveit_ros_move_group</exec_depend>\n  <exec_depend>moveit_kinematics</exec_depend>\n"
                            "  <exec_depend>moveit_planners_ompl</exec_depend>\n"));
  EXPECT_EQ(read_text_file(root / "CMakeLists.txt"),
            "cmake_minimum_required(VERSION 3.8)\nproject(arm7_moveit_config)\n\nfind_package(ament_cmake REQUIRED)\n\n"
            "install(\n  DIRECTORY config\n  DESTINATION share/${PROJECT_NAME}\n)\n\nament_package()\n");
  // The expected text comes from the exporter's own function, so this checks that the two share
  // one source, not what the text says.
  EXPECT_EQ(read_text_file(root / "config/kinematics.yaml"), formats::kinematics_yaml(groups));
  const std::string ompl = read_text_file(root / "config/ompl_planning.yaml");
  EXPECT_EQ(ompl, formats::ompl_planning_yaml(groups));
  // The projection uses the first two of the arm's three joints. The wrist has a single joint, so
  // its block goes straight from the planner list to the segment fraction.
  EXPECT_TRUE(has(ompl, "  projection_evaluator: joints(j_a,j_b)\n"));
  EXPECT_TRUE(ompl.ends_with("wrist:\n  default_planner_config: RRTConnectkConfigDefault\n"
                              "  planner_configs: [RRTConnectkConfigDefault]\n  longest_valid_segment_fraction: 0.005"));
  EXPECT_EQ(read_text_file(root / "config/joint_limits.yaml"), joint_limits_yaml(joints));

  // A second run over an exporter's files rewrites its own five, keeps the rest.
  dir.write("arm7_moveit_config/launch/demo.launch.py", "# kept\n");
  // The second call passes no joints, so the limits file must change. That shows it was
  // overwritten and not merely kept from the first run.
  generate_moveit_stack_config(plan, dir.path(), groups, {});
  EXPECT_EQ(read_text_file(root / "launch/demo.launch.py"), "# kept\n");
  EXPECT_EQ(read_text_file(root / "config/joint_limits.yaml"), joint_limits_yaml({}));
  // Even with no joints the limits file has to load as a mapping. The list of keys also checks
  // that the groups keep the order they were passed in.
  EXPECT_EQ(python_check("import sys, yaml\nfrom catkin_pkg.package import parse_package\n"
                         "parse_package(sys.argv[1])\n"
                         "for f in ('kinematics', 'ompl_planning', 'joint_limits'):\n"
                         "    assert isinstance(yaml.safe_load(open(sys.argv[1] + '/config/' + f + '.yaml')), dict)\n"
                         "k = yaml.safe_load(open(sys.argv[1] + '/config/kinematics.yaml'))\n"
                         "assert list(k) == ['arm', 'wrist']\n",
                         {root.string()}),
            0);
}

// Group names (and their joints) reach the YAML files as they stand: one
// that could change a file's structure is refused before anything is written.
TEST(MoveitStack, RefusesGroupNamesThatAreNoRosNames) {
  // The robot name and the manipulation entry are valid, so the groups alone cause the refusals
  // below.
  StackPlan plan;
  plan.robot_name = "arm7";
  plan.manipulation = Json::parse(R"({"planning_groups": [{"name": "arm"}]})");
  const std::vector<JointPrediction> joints = {kinemora::testing::joint("base_link", "a", JointKind::REVOLUTE)};
  // The rows cover a line break, a space, an empty name, a leading digit and a hyphen. In the last
  // row both group names are fine and the fault lies in the second group's joint, so all groups
  // must be checked before the first write.
  const std::vector<std::vector<formats::PlanningGroup>> refused = {
      {{.name = "arm:\n  kinematics_solver: evil", .joints = {"j_a"}}},
      {{.name = "left arm", .joints = {"j_a"}}},
      {{.name = "", .joints = {"j_a"}}},
      {{.name = "2arm", .joints = {"j_a"}}},
      {{.name = "arm-1", .joints = {"j_a"}}},
      {{.name = "arm", .joints = {"j_a"}}, {.name = "gripper", .joints = {"j_b\n  x: 1"}}},
  };
  for (const auto& groups : refused) {
    // A new directory for each row keeps the emptiness check about that row alone.
    testing::TempDir dir;
    EXPECT_THROW(generate_moveit_stack_config(plan, dir.path(), groups, joints), model::InvalidNameError)
        << groups.back().name;
    EXPECT_TRUE(fs::is_empty(dir.path())) << groups.back().name;
  }
  testing::TempDir dir;
  // The counterpart to the refusals: upper case, an underscore and a digit after the first
  // character are allowed. The returned optional is true because a package was written.
  EXPECT_TRUE(generate_moveit_stack_config(plan, dir.path(), {{.name = "Arm_2", .joints = {"j_a"}}}, joints));
}

}  // namespace
}  // namespace kinemora::ros2::generate::stacks
