// kinemora.ros2.generate.stacks: the autonomy stack packages (nav2, slam,
// perception), the car-like controller texts (mobile_control) and the
// standalone MoveIt configuration (moveit); kinemora.ros2.bt: the task
// behaviours the Nav2 parameters are written from.
#include "casters.hpp"
#include "planning_groups.hpp"
#include "ros2_doctor_module.hpp"

#include "kinemora/export/moveit_yaml.hpp"
#include "kinemora/ros2/bt/task_behavior.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/generate/control.hpp"
#include "kinemora/ros2/generate/stacks/mobile_control.hpp"
#include "kinemora/ros2/generate/stacks/moveit.hpp"
#include "kinemora/ros2/generate/stacks/nav2.hpp"
#include "kinemora/ros2/generate/stacks/perception.hpp"
#include "kinemora/ros2/generate/stacks/slam.hpp"
#include "kinemora/ros2/plan.hpp"

namespace kinemora::python {
namespace {

namespace st = kinemora::ros2::generate::stacks;
namespace bt = kinemora::ros2::bt;
using ros2::StackPlan;
using std::filesystem::path;

// Publishes the stack generators and the Nav2 task behaviours to Python through pybind11.
// bind_stacks, at the end, creates each submodule and hands it to one bind function, which sets
// the module's constants, functions and __all__. C++ functions whose signatures suit Python are
// bound directly; the others sit behind lambdas that turn loose Python objects into Json or
// planning groups first. Constant tables are filled as a dict and then published through
// read_only_mapping. The mapping proxy is a view and not a copy, so the dict behind it must be
// complete and must not be handed out.
py::object read_only_mapping(const py::dict& d) { return py::module_::import("types").attr("MappingProxyType")(d); }

// Keeps "not given" apart from a given zero: None yields a default-constructed Json, while 0 or
// False goes through python_to_json like other values. A plain truth test here would lose that
// difference.
Json json_or_null(const py::object& value) { return value.is_none() ? Json() : python_to_json(value); }

// The constants are copied into Python once, at binding time. Assigning a new value to the Python
// attribute therefore does not change what the C++ generators use.
void bind_nav2(py::module_& m) {
  m.attr("_DEFAULT_FOOTPRINT_RADIUS") = st::kDefaultFootprintRadius;
  m.attr("_DEFAULT_MAX_VEL") = st::kDefaultMaxVel;
  m.attr("_DEFAULT_SCAN_FRAME") = st::kDefaultScanFrame;
  m.def("scan_source", &st::scan_source, py::arg("plan"),
        "(topic without the leading '/', frame) of the plan's first lidar; ('scan', 'base_scan') without one.");
  m.def("nav2_params_yaml", &st::nav2_params_yaml, py::arg("plan"),
        "The text of config/nav2_params.yaml for the plan (every default for an empty navigation mapping).");
  m.def("generate_nav2_package", &st::generate_nav2_package, py::arg("plan"), py::arg("src_root"),
        "Writes <robot>_navigation and returns its folder, or None without a navigation mapping.");
  // A star import takes these two names. The underscore constants and scan_source stay reachable
  // when named explicitly.
  m.attr("__all__") = py::make_tuple("nav2_params_yaml", "generate_nav2_package");
}

void bind_slam(py::module_& m) {
  m.def(
      "slam_toolbox_params_yaml",
      [](const StackPlan& plan, std::optional<std::string> scan_topic, const py::object& max_range_m) {
        // The braces fill the options record by position: the scan topic first, then the maximum
        // range. The order has to follow the record's field order.
        return st::slam_toolbox_params_yaml(plan, {std::move(scan_topic), json_or_null(max_range_m)});
      },
      py::arg("plan"), py::kw_only(), py::arg("scan_topic") = py::none(), py::arg("max_range_m") = py::none(),
      "The text of config/slam_toolbox_params.yaml; scan_topic is given without its leading '/'.");
  m.def("generate_slam_package", &st::generate_slam_package, py::arg("plan"), py::arg("src_root"),
        "Writes <robot>_slam and returns its folder, or None unless localization is 'slam_toolbox'.");
  m.attr("__all__") = py::make_tuple("slam_toolbox_params_yaml", "generate_slam_package");
}

void bind_perception(py::module_& m) {
  // Filled by key, so if two rows named the same sensor, the later row would replace the earlier
  // one.
  py::dict types;
  for (const st::BridgeTypes& row : st::kBridgeTypes)
    types[py::str(std::string(row.sensor))] = py::make_tuple(std::string(row.ros_type), std::string(row.gz_type));
  // Published after the loop has finished; Python code that tries to assign an item gets a
  // TypeError.
  m.attr("_BRIDGE_TYPES") = read_only_mapping(types);
  m.def("ros_gz_bridge_yaml", &st::ros_gz_bridge_yaml, py::arg("plan"),
        "The text of config/ros_gz_bridge.yaml: one simulator-to-ROS entry per bridged perception entry.");
  m.def("generate_perception_package", &st::generate_perception_package, py::arg("plan"), py::arg("src_root"),
        "Writes <robot>_perception and returns its folder, or None without perception entries.");
  m.attr("__all__") = py::make_tuple("ros_gz_bridge_yaml", "generate_perception_package");
}

// track and wheelbase are taken as plain Python objects, so pybind11 does not force them to a C++
// number before json_or_null sees them, and None can pass through.
void bind_mobile_control(py::module_& m) {
  m.attr("_DEFAULT_WHEELBASE") = st::kDefaultWheelbase;
  m.attr("_DEFAULT_MAX_STEER_RAD") = st::kDefaultMaxSteerRad;
  m.def(
      "ackermann_controller_yaml",
      [](const std::string& steering, const std::string& traction, const py::object& track, const py::object& wheelbase) {
        // Both options are Json values given by position, so swapping track and wheelbase would
        // still compile and would silently exchange the two.
        return st::ackermann_controller_yaml(steering, traction, {json_or_null(track), json_or_null(wheelbase)});
      },
      py::arg("steering_joint_child"), py::arg("traction_joint_child"), py::kw_only(), py::arg("track") = py::none(),
      py::arg("wheelbase") = py::none(),
      "The ackermann_steering_controller configuration (no caller in the workspace generator yet).");
  m.def(
      "path_tracking_gains_yaml",
      [](const StackPlan& plan, const py::object& wheelbase) {
        return st::path_tracking_gains_yaml(plan, json_or_null(wheelbase));
      },
      py::arg("plan"), py::kw_only(), py::arg("wheelbase") = py::none(),
      "Stanley or pure-pursuit gains seeded from the wheelbase and the planned speed, or a one-line comment.");
  m.def("_joint_name", &ros2::generate::joint_name, py::arg("child"));
  m.attr("__all__") = py::make_tuple("ackermann_controller_yaml", "path_tracking_gains_yaml");
}

// The parameter of each lambda is called groups so that it does not hide the helper
// planning_groups, which converts it anew on each call. The two text functions forward to the
// exporter in formats, while the package writer belongs to the stacks namespace.
void bind_moveit(py::module_& m) {
  m.def(
      "kinematics_yaml", [](const py::object& groups) { return formats::kinematics_yaml(planning_groups(groups)); },
      py::arg("planning_groups"), "The MoveIt exporter's kinematics.yaml text for the planning groups.");
  m.def(
      "ompl_planning_yaml",
      [](const py::object& groups) { return formats::ompl_planning_yaml(planning_groups(groups)); },
      py::arg("planning_groups"), "The MoveIt exporter's ompl_planning.yaml text for the planning groups.");
  m.def(
      "generate_moveit_stack_config",
      [](const StackPlan& plan, const path& src_root, const py::object& groups,
         const std::vector<JointPrediction>& joints) {
        return st::generate_moveit_stack_config(plan, src_root, planning_groups(groups), joints);
      },
      py::arg("plan"), py::arg("src_root"), py::arg("planning_groups"), py::arg("joints"),
      "Writes the minimal <robot>_moveit_config (no caller in the workspace generator yet); None when the plan "
      "has no manipulation or there is no planning group.");
  m.attr("__all__") = py::make_tuple("kinematics_yaml", "ompl_planning_yaml", "generate_moveit_stack_config");
}

// The class has to be registered before the table below is filled, because py::cast on a
// TaskBehavior fails for a type pybind11 does not know yet, and the import would fail with it.
void bind_bt(py::module_& m) {
  py::class_<bt::TaskBehavior>(m, "TaskBehavior",
                               "How a task kind runs on Nav2: one goal or one follow-waypoints call, and the task "
                               "executor and pause at each stop. Read-only; compared by value.")
      .def(py::init([](bool multi_goal, std::optional<std::string> executor, int pause_ms, std::string notes) {
             // Aggregate initialisation by position: the order must match the declaration of
             // TaskBehavior.
             return bt::TaskBehavior{multi_goal, std::move(executor), pause_ms, std::move(notes)};
           }),
           py::arg("multi_goal"), py::arg("waypoint_task_executor") = py::none(),
           py::arg("waypoint_pause_duration_ms") = 0, py::arg("notes") = "")
      .def_readonly("multi_goal", &bt::TaskBehavior::multi_goal)
      .def_readonly("waypoint_task_executor", &bt::TaskBehavior::waypoint_task_executor)
      .def_readonly("waypoint_pause_duration_ms", &bt::TaskBehavior::waypoint_pause_duration_ms)
      .def_readonly("notes", &bt::TaskBehavior::notes)
      .def(py::self == py::self)
      .def("__hash__",
           [](const bt::TaskBehavior& b) {
             // pybind11 makes a class with __eq__ but no __hash__ unhashable, so this keeps
             // records usable in sets and as dict keys. Equal objects must hash equal: a field
             // that equality ignores must not be added to the tuple. An absent executor enters it
             // as None, which hashes normally.
             return py::hash(py::make_tuple(b.multi_goal, b.waypoint_task_executor, b.waypoint_pause_duration_ms,
                                            b.notes));
           })
      .def("__repr__", [](const bt::TaskBehavior& b) {
        // The executor goes through Python's own repr, so text gets quotes and an absent one
        // prints as None. For TaskBehavior(True) the result is TaskBehavior(multi_goal=True,
        // waypoint_task_executor=None, waypoint_pause_duration_ms=0). The notes are left out, so
        // two unequal records can print alike.
        return "TaskBehavior(multi_goal=" + std::string(b.multi_goal ? "True" : "False") +
               ", waypoint_task_executor=" + py::repr(py::cast(b.waypoint_task_executor)).cast<std::string>() +
               ", waypoint_pause_duration_ms=" + std::to_string(b.waypoint_pause_duration_ms) + ")";
      });
  py::dict table;
  // The reference policy wraps the C++ record without copying or owning it. The storage behind
  // task_behaviors() therefore has to outlive the Python objects; a table returned by value would
  // leave them dangling.
  for (const auto& [kind, behavior] : bt::task_behaviors())
    table[py::str(std::string(kind))] = py::cast(&behavior, py::return_value_policy::reference);
  m.attr("TASK_BEHAVIORS") = read_only_mapping(table);
  // Collected in a list because a tuple cannot grow, then frozen as a tuple for publication.
  py::list executors;
  for (std::string_view e : bt::kWaypointTaskExecutors) executors.append(std::string(e));
  m.attr("WAYPOINT_TASK_EXECUTORS") = py::tuple(executors);
  // The explicit reference return type matters: a deduced one would copy the record on each call.
  // The string test comes before the cast because casting None or a number to std::string throws.
  // It also treats bytes as no text, although pybind11 could convert them.
  m.def(
      "resolve_task_behavior",
      [](const py::object& kind) -> const bt::TaskBehavior& {
        // Any value that is no text (None included) names no task kind.
        return bt::resolve_task_behavior(py::isinstance<py::str>(kind) ? kind.cast<std::string>() : std::string());
      },
      py::arg("task_kind"), py::return_value_policy::reference,
      "The table's behaviour of the task kind; the 'custom' record for any other value.");
  m.attr("__all__") = py::make_tuple("TaskBehavior", "TASK_BEHAVIORS", "WAYPOINT_TASK_EXECUTORS", "resolve_task_behavior");
}

}  // namespace

// Five modules go below stacks, but the task behaviours go below ros2, so both parents must exist
// before this call. The six bind functions use nothing from one another, so their order is free.
void bind_stacks(py::module_& ros2, py::module_& stacks) {
  py::module_ nav2 = submodule(stacks, "nav2", "The navigation package and its Nav2 parameters");
  bind_nav2(nav2);
  py::module_ slam = submodule(stacks, "slam", "The SLAM package and its slam_toolbox parameters");
  bind_slam(slam);
  py::module_ perception = submodule(stacks, "perception", "The perception package and its simulator bridge map");
  bind_perception(perception);
  py::module_ mobile = submodule(stacks, "mobile_control", "Ackermann controller and path-tracking gain texts");
  bind_mobile_control(mobile);
  py::module_ moveit = submodule(stacks, "moveit", "The standalone MoveIt planning configuration");
  bind_moveit(moveit);
  py::module_ behaviours = submodule(ros2, "bt", "Task behaviours: how a mission's task kind runs on Nav2");
  bind_bt(behaviours);
}

}  // namespace kinemora::python
