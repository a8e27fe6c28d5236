#include "kinemora/ros2/generate/stacks/nav2.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "kinemora/escape.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/ros2/bt/task_behavior.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/generate/package_files.hpp"
#include "kinemora/ros2/generate/stacks/stack_package.hpp"
#include "kinemora/ros2/generate/yaml_text.hpp"

namespace kinemora::ros2::generate::stacks {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr const char* kDwbPlugin = "dwb_core::DWBLocalPlanner";
constexpr const char* kPurePursuitPlugin = "nav2_regulated_pure_pursuit_controller::RegulatedPurePursuitController";

// A number of the parameter file: its value to compute with and its text.
struct Number {
  double value;
  std::string text;
};

Number from_plan(const Json& nav, const char* key, double fallback, std::string_view what) {
  if (!nav.contains(key)) return {fallback, yaml_number(fallback)};
  return {plan_real(nav[key], what), yaml_value(nav[key])};
}

std::string text_or(const Json& nav, const char* key, std::string_view fallback) {
  if (nav.contains(key) && nav[key].is_string()) return nav[key].get<std::string>();
  return std::string(fallback);
}

std::string planner_plugin(std::string_view planner, bool humble) {
  const std::string sep = humble ? "/" : "::";
  if (planner == "smac_hybrid") return "nav2_smac_planner" + sep + "SmacPlannerHybrid";
  return "nav2_navfn_planner" + sep + "NavfnPlanner";
}

std::string controller_plugin(std::string_view controller) {
  if (controller == "mppi") return "nav2_mppi_controller::MPPIController";
  if (controller == "pure_pursuit" || controller == "stanley") return kPurePursuitPlugin;
  return kDwbPlugin;
}

// "wait_at_waypoint" -> "WaitAtWaypoint".
std::string class_name(std::string_view executor) {
  std::string out;
  bool start = true;
  for (char c : executor) {
    if (c == '_') {
      start = true;
      continue;
    }
    out += start ? char(std::toupper(static_cast<unsigned char>(c))) : char(std::tolower(static_cast<unsigned char>(c)));
    start = false;
  }
  return out;
}

void costmap(Lines& lines, std::string_view name, const Lines& frame_lines, const std::string& plugins,
             bool static_layer, const std::string& scan_line, const Number& footprint, const std::string& inflation) {
  lines.push_back(std::string(name) + ":");
  lines.push_back("  " + std::string(name) + ":");
  lines.push_back("    ros__parameters:");
  lines.insert(lines.end(), frame_lines.begin(), frame_lines.end());
  lines.push_back("      robot_radius: " + footprint.text);
  lines.push_back("      plugins: " + plugins);
  if (static_layer) {
    lines.push_back("      static_layer:");
    lines.push_back("        plugin: \"nav2_costmap_2d::StaticLayer\"");
    lines.push_back("        map_subscribe_transient_local: true");
  }
  lines.push_back("      obstacle_layer:");
  lines.push_back("        plugin: \"nav2_costmap_2d::ObstacleLayer\"");
  lines.push_back("        observation_sources: \"scan\"");
  lines.push_back("        " + scan_line);
  lines.push_back("      inflation_layer:");
  lines.push_back("        plugin: \"nav2_costmap_2d::InflationLayer\"");
  lines.push_back("        inflation_radius: " + inflation);
}

constexpr const char* kLifecycleNodes[] = {"controller_server", "smoother_server",   "planner_server",
                                           "behavior_server",   "bt_navigator",      "waypoint_follower",
                                           "velocity_smoother", "collision_monitor"};

std::string quoted_list(bool python) {
  std::string s = "[";
  bool first = true;
  for (const char* n : kLifecycleNodes) {
    s += (first ? "" : ", ") + (python ? python_string_literal(n) : "\"" + std::string(n) + "\"");
    first = false;
  }
  return s + "]";
}

}  // namespace

std::pair<std::string, std::string> scan_source(const StackPlan& plan) {
  const Json* lidar = first_lidar(plan);
  if (!lidar) return {"scan", kDefaultScanFrame};
  // The lidar's topic without its leading "/": the bridge's name for it.
  const std::vector<std::string> topics = perception_topics(plan);
  const auto at = static_cast<std::size_t>(lidar - plan.perception.data());
  return {topics[at].substr(1), kDefaultScanFrame};
}

std::string nav2_params_yaml(const StackPlan& plan) {
  const Json& nav = navigation_of(plan);
  const std::string planner = text_or(nav, "planner", "navfn");
  const std::string controller = text_or(nav, "controller", "dwb");
  const Number footprint = from_plan(nav, "footprint_radius", kDefaultFootprintRadius, "navigation.footprint_radius");
  // Computed even when the plan gives the inflation: a footprint that is no
  // number fails either way.
  const std::string default_inflation = yaml_number(round_half_even(footprint.value * 2.0, 4));
  const std::string inflation =
      nav.contains("inflation_radius") ? yaml_value(nav["inflation_radius"]) : default_inflation;
  const Json speed = nav.contains("max_vel_x") ? nav["max_vel_x"] : Json(kDefaultMaxVel);
  const auto [scan_topic, scan_frame] = scan_source(plan);
  const std::string kind = text_or(nav, "behavior_tree", "custom");
  const bt::TaskBehavior& behavior = bt::resolve_task_behavior(kind);

  const std::string topic = yaml_topic("/" + scan_topic);
  const std::string scan_line = "scan: {topic: " + topic + ", sensor_frame: " + yaml_text(scan_frame) +
                                ", data_type: LaserScan, marking: true, clearing: true}";
  const long long window = std::max(1LL, std::llround(round_half_even(footprint.value * 10.0, 0)));
  const std::string stop_zone = yaml_number(round_half_even(footprint.value * 1.5, 4));
  const std::string controller_pl = controller_plugin(controller);

  Lines lines = {"# Nav2 configuration generated by kinemora.",
                 "# footprint_radius, inflation_radius and max_vel_x are derived from the model when the plan",
                 "# carried them, and are otherwise the seeded defaults (0.3 m, 2 x footprint, 0.5 m/s)."};
  costmap(lines, "global_costmap", {"      global_frame: map", "      robot_base_frame: base_link"},
          "[\"static_layer\", \"obstacle_layer\", \"inflation_layer\"]", true, scan_line, footprint, inflation);
  costmap(lines, "local_costmap",
          {"      global_frame: odom", "      robot_base_frame: base_link", "      rolling_window: true",
           "      width: " + std::to_string(window), "      height: " + std::to_string(window)},
          "[\"obstacle_layer\", \"inflation_layer\"]", false, scan_line, footprint, inflation);
  lines.insert(lines.end(), {"planner_server:", "  ros__parameters:", "    planner_plugins: [\"GridBased\"]",
                             "    GridBased:", "      plugin: \"" + planner_plugin(planner, plan.distro == "humble") + "\""});
  if (planner == "smac_hybrid" && nav.contains("wheelbase")) {
    const double wheelbase = plan_real(nav["wheelbase"], "navigation.wheelbase");
    lines.push_back("      minimum_turning_radius: " + yaml_number(round_half_even(wheelbase * 1.5, 4)) +
                    "  # seeded from wheelbase");
  }
  lines.insert(lines.end(), {"controller_server:", "  ros__parameters:", "    controller_frequency: 20.0",
                             "    controller_plugins: [\"FollowPath\"]", "    FollowPath:",
                             "      plugin: \"" + controller_pl + "\"", "      desired_linear_vel: " + yaml_value(speed)});
  if (controller_pl == kDwbPlugin) {
    lines.insert(lines.end(),
                 {"      critics: [\"RotateToGoal\", \"Oscillation\", \"BaseObstacle\", \"GoalAlign\", \"PathAlign\", "
                  "\"PathDist\", \"GoalDist\"]",
                  "      BaseObstacle.scale: 0.02", "      PathAlign.scale: 32.0", "      GoalAlign.scale: 24.0",
                  "      PathDist.scale: 32.0", "      GoalDist.scale: 24.0", "      RotateToGoal.scale: 32.0"});
  }
  lines.insert(lines.end(), {"collision_monitor:", "  ros__parameters:", "    base_frame_id: base_link",
                             "    odom_frame_id: odom", "    transform_tolerance: 0.5", "    source_timeout: 5.0",
                             "    base_shift_correction: true", "    stop_pub_timeout: 2.0",
                             "    polygons: [\"StopZone\"]", "    StopZone:", "      type: \"circle\"",
                             "      radius: " + stop_zone, "      action_type: \"stop\"", "      max_points: 3",
                             "      visualize: false", "      enabled: true", "    observation_sources: [\"scan\"]",
                             "    scan: {type: \"scan\", topic: " + topic + ", enabled: true}",
                             "lifecycle_manager_navigation:", "  ros__parameters:", "    autostart: true",
                             "    node_names: " + quoted_list(false)});
  if (behavior.multi_goal && behavior.waypoint_task_executor && !behavior.waypoint_task_executor->empty()) {
    const std::string& executor = *behavior.waypoint_task_executor;
    lines.insert(lines.end(), {"waypoint_follower:", "  ros__parameters:",
                               "    waypoint_task_executor_plugin: \"" + executor + "\"", "    " + executor + ":",
                               "      plugin: \"nav2_waypoint_follower::" + class_name(executor) + "\"",
                               "      enabled: true",
                               "      waypoint_pause_duration: " + std::to_string(behavior.waypoint_pause_duration_ms)});
  }
  return join_lines(lines);
}

std::string nav2_launch_py(std::string_view pkg) {
  struct NodeRow {
    const char *package, *executable, *name, *extra_remaps;
  };
  static constexpr NodeRow rows[] = {
      {"nav2_controller", "controller_server", nullptr, " + [('cmd_vel', 'cmd_vel_nav')]"},
      {"nav2_smoother", "smoother_server", "smoother_server", ""},
      {"nav2_planner", "planner_server", "planner_server", ""},
      {"nav2_behaviors", "behavior_server", "behavior_server", ""},
      {"nav2_bt_navigator", "bt_navigator", "bt_navigator", ""},
      {"nav2_waypoint_follower", "waypoint_follower", "waypoint_follower", ""},
      {"nav2_velocity_smoother", "velocity_smoother", "velocity_smoother",
       " + [('cmd_vel', 'cmd_vel_nav'), ('cmd_vel_smoothed', 'cmd_vel')]"},
      {"nav2_collision_monitor", "collision_monitor", "collision_monitor", ""},
  };
  std::string nodes;
  for (const NodeRow& r : rows) {
    nodes += "        Node(\n            package='" + std::string(r.package) + "',\n            executable='" +
             r.executable + "',\n";
    if (r.name) nodes += "            name='" + std::string(r.name) + "',\n";
    nodes += "            output='screen',\n            parameters=[configured_params],\n"
             "            remappings=remappings" + std::string(r.extra_remaps) + ",\n        ),\n";
  }
  return "# Generated by kinemora: the Nav2 navigation stack.\n"
         "# The lifecycle-managed node set is built here as node actions instead of\n"
         "# including nav2_bringup's navigation launch file: on Jazzy that file also\n"
         "# starts route_server and docking_server, and docking_server cannot be\n"
         "# configured without a charging-dock plugin and a non-empty dock list, which\n"
         "# a robot without a declared dock cannot honestly supply. The collision\n"
         "# monitor, which Humble's reference launch does not start, gets an always-on\n"
         "# configuration in config/nav2_params.yaml instead.\n"
         "import os\n\n"
         "from ament_index_python.packages import get_package_share_directory\n"
         "from launch import LaunchDescription\n"
         "from launch.actions import DeclareLaunchArgument, SetEnvironmentVariable\n"
         "from launch.substitutions import LaunchConfiguration\n"
         "from launch_ros.actions import Node\n"
         "from launch_ros.descriptions import ParameterFile\n"
         "from nav2_common.launch import RewrittenYaml\n\n\n"
         "def generate_launch_description():\n"
         "    namespace = LaunchConfiguration('namespace')\n"
         "    use_sim_time = LaunchConfiguration('use_sim_time')\n"
         "    autostart = LaunchConfiguration('autostart')\n"
         "    params_file = LaunchConfiguration('params_file')\n\n"
         "    remappings = [('/tf', 'tf'), ('/tf_static', 'tf_static')]\n\n"
         "    configured_params = ParameterFile(\n"
         "        RewrittenYaml(\n"
         "            source_file=params_file,\n"
         "            root_key=namespace,\n"
         "            param_rewrites={'use_sim_time': use_sim_time, 'autostart': autostart},\n"
         "            convert_types=True,\n"
         "        ),\n"
         "        allow_substs=True,\n"
         "    )\n\n"
         "    lifecycle_nodes = " + quoted_list(true) + "\n\n"
         "    return LaunchDescription([\n"
         "        SetEnvironmentVariable('RCUTILS_LOGGING_BUFFERED_STREAM', '1'),\n"
         "        DeclareLaunchArgument('namespace', default_value=''),\n"
         "        DeclareLaunchArgument('use_sim_time', default_value='true'),\n"
         "        DeclareLaunchArgument('autostart', default_value='true'),\n"
         "        DeclareLaunchArgument(\n"
         "            'params_file',\n"
         "            default_value=os.path.join(get_package_share_directory(" + python_string_literal(pkg) +
         "), 'config', 'nav2_params.yaml'),\n"
         "        ),\n" + nodes +
         "        Node(\n"
         "            package='nav2_lifecycle_manager',\n"
         "            executable='lifecycle_manager',\n"
         "            name='lifecycle_manager_navigation',\n"
         "            output='screen',\n"
         "            parameters=[{'use_sim_time': use_sim_time, 'autostart': autostart, 'node_names': lifecycle_nodes}],\n"
         "        ),\n"
         "    ])\n";
}

std::optional<fs::path> generate_nav2_package(const StackPlan& plan, const fs::path& src_root) {
  if (!json_truthy(plan.navigation)) return std::nullopt;
  require_robot_name(plan);
  const std::string pkg = plan.robot_name + "_navigation";
  return write_stack_package(plan, src_root, "navigation",
                             {.description = "Nav2 configuration for " + plan.robot_name + " (kinemora ros2 workflow).",
                              .exec_depends = {"nav2_bringup", "nav2_common"},
                              .config_name = "nav2_params.yaml",
                              .launch_name = "nav2.launch.py",
                              .config_text = [&] { return nav2_params_yaml(plan); },
                              .launch_text = nav2_launch_py(pkg)});
}

}  // namespace kinemora::ros2::generate::stacks
