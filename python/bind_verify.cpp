// kinemora.ros2.verify: the evidence observers (.observers), the mission
// checkers (.mission) and the host preflight (.preflight). The package offers
// Observation and the first five observers as well.
#include "casters.hpp"
#include "record_binder.hpp"

#include "kinemora/ros2/verify/mission.hpp"
#include "kinemora/ros2/verify/observers.hpp"
#include "kinemora/ros2/verify/preflight.hpp"

namespace kinemora::python {
namespace {

using namespace kinemora::ros2;
using namespace kinemora::ros2::verify;

// Binds the judging half of the verify package: evidence observers, mission checkers and the host
// preflight. Observers and mission checkers take evidence already collected and return a verdict
// record. The preflight works in two steps: host_from combines the real host with optional Python
// callables, gather_probe asks that host, and evaluate_probe turns the answers into issues.
// bind_verify_judges, at the end, creates the three submodules, lifts some observer names to the
// package and then runs the live and gate bindings.
py::tuple texts(std::initializer_list<const char*> items) {
  py::list out;
  for (const char* item : items) out.append(py::str(item));
  return py::tuple(out);
}

void bind_observers(py::module_& m) {
  RecordBinder<Observation>(m, "Observation", "One evidence observer's verdict.")
      .field("check", &Observation::check)
      .field("ok", &Observation::ok)
      .field("detail", &Observation::detail)
      .field("evidence", &Observation::evidence)
      .repr()
      .finish(2)
      .def(py::self == py::self)
      .def("to_dict", &Observation::to_dict);
  // These texts are written out here and not read from a C++ constant. If the markers that
  // check_rosout_errors looks for change, both tuples have to be changed by hand.
  m.attr("_ROS_LEVEL_TAGS") = texts({"[debug]", "[info]", "[warn]", "[error]", "[fatal]"});
  m.attr("_BARE_ERROR_MARKERS") = texts({"error:", "fatal:"});
  m.def("check_rosout_errors", &check_rosout_errors, py::arg("lines"), "Console and /rosout lines tagged [error] or [fatal], or untagged with error:/fatal:; evidence {'hits': the first 20}.");
  m.def("check_tf_tree", &check_tf_tree, py::arg("edges"), py::arg("required_frames") = py::none(), "TF edges (parent, child): one root, one parent of odom, every required frame present; no edges is not observed.");
  m.def("check_joint_states_finite", &check_joint_states_finite, py::arg("values"),
        py::arg("required_joints") = py::none(), "Joint name -> value: every value finite and every required joint present; no values is not observed.");
  m.def("check_node_liveness", &check_node_liveness, py::arg("node_states"), "Node name -> state: every node 'active' or 'running'.");
  m.def("check_use_sim_time_consistent", &check_use_sim_time_consistent, py::arg("node_params"), "Node name -> parameters: every node has use_sim_time set true.");
  m.def("check_costmap_sane", &check_costmap_sane, py::arg("costmap") = py::none(), "A costmap summary with cells neither all unknown nor all lethal; None (no Nav2) passes.");
  // The names must match attributes set above, because a star import raises AttributeError for a
  // name that the module lacks. The underscore tuples are left out on purpose of this public list.
  py::list all;
  for (const char* name : {"Observation", "check_rosout_errors", "check_tf_tree", "check_joint_states_finite",
                           "check_node_liveness", "check_use_sim_time_consistent", "check_costmap_sane"})
    all.append(name);
  m.attr("__all__") = all;
}

// The evidence record is bound ahead of the checkers that accept it, so their signatures show its
// Python name.
void bind_mission(py::module_& m) {
  RecordBinder<MissionEvidence>(m, "MissionEvidence", "What a run observed of its mission; absent is not observed.")
      .field("final_pose", &MissionEvidence::final_pose)
      .field("visited_waypoints", &MissionEvidence::visited_waypoints)
      .field("picked", &MissionEvidence::picked)
      .field("placed", &MissionEvidence::placed)
      .field("explored_fraction", &MissionEvidence::explored_fraction)
      .field("collision_count", &MissionEvidence::collision_count)
      .field("elapsed_s", &MissionEvidence::elapsed_s)
      .repr()
      .finish(0)
      .def(py::self == py::self)
      .def("to_dict", &MissionEvidence::to_dict);
  RecordBinder<MissionObservation>(m, "MissionObservation", "One mission checker's verdict.")
      .field("ok", &MissionObservation::ok)
      .field("detail", &MissionObservation::detail)
      .field("evidence", &MissionObservation::evidence)
      .repr()
      .finish(2)
      .def(py::self == py::self);
  // The same constant supplies the default arguments below, which pybind11 stores at binding time.
  // Assigning to DEFAULT_TOLERANCE_M in Python does not change them; pass tolerance_m instead.
  m.attr("DEFAULT_TOLERANCE_M") = kDefaultToleranceM;
  // Offers no tolerance or fraction argument. A caller who needs another limit has to call the
  // checker of that task kind directly.
  m.def("evaluate_mission", &evaluate_mission, py::arg("task"), py::arg("evidence"), "The task kind's checker on the evidence; 'custom' passes as human-verified only.");
  m.def("check_goto", &check_goto, py::arg("task"), py::arg("evidence"), py::kw_only(),
        py::arg("tolerance_m") = kDefaultToleranceM, "The final pose within tolerance_m of the first waypoint.");
  m.def("check_patrol", &check_patrol, py::arg("task"), py::arg("evidence"), py::kw_only(),
        py::arg("tolerance_m") = kDefaultToleranceM, "Every waypoint within tolerance_m of some visited position.");
  m.def("check_pick_place", &check_pick_place, py::arg("task"), py::arg("evidence"), "Both the pick and the place observed and completed.");
  // The default fraction shows in the signature but, unlike the tolerance, gets no module
  // attribute here.
  m.def("check_explore", &check_explore, py::arg("task"), py::arg("evidence"), py::kw_only(),
        py::arg("min_fraction") = kDefaultMinExploredFraction, "The explored map fraction at least min_fraction.");
  py::list all;
  for (const char* name : {"MissionEvidence", "MissionObservation", "evaluate_mission", "check_goto", "check_patrol",
                           "check_pick_place", "check_explore", "DEFAULT_TOLERANCE_M"})
    all.append(name);
  m.attr("__all__") = all;
}

// The real host, with any of its three questions answered by Python
// callables instead: run(cmd, env) -> None or (returncode, stdout, stderr)
// (env: the variables set on top of the process environment),
// which(program) -> truthy when on PATH, is_file(path) -> truthy.
HostAccess host_from(const py::object& run, const py::object& which, const py::object& is_file) {
  // Starts from the real host and replaces one question at a time. A caller who passes only which
  // therefore still has commands run, and files looked up, on the real machine.
  HostAccess host = real_host();
  if (!run.is_none()) {
    // The callable is captured by value, which keeps it alive as long as the host object. Copying
    // or destroying that capture changes a Python reference count, so the host must be copied and
    // destroyed with the GIL held.
    host.run = [run](const std::vector<std::string>& cmd, const Environment& env) -> std::optional<ProcessResult> {
      // Taking the GIL nests, so this is harmless on a thread that already holds it.
      py::gil_scoped_acquire gil;
      const py::object answer = run(py::cast(cmd), py::cast(env));
      // None means that there is no process result at all. That differs from a command that ran
      // and failed, such as (1, "", "error text"), which is passed on with its return code.
      if (answer.is_none()) return std::nullopt;
      // Needs exactly three items of fitting types, for example (0, "ok", ""); anything else
      // throws a cast error instead of being read as a failed command.
      const auto t = answer.cast<std::tuple<int, std::string, std::string>>();
      return ProcessResult{std::get<0>(t), std::get<1>(t), std::get<2>(t)};
    };
  }
  // py::bool_ applies Python's truth test, so shutil.which fits as it is: a path string counts as
  // true and None as false, where a direct cast of the string to bool would throw. The GIL is not
  // taken here, so the call must come from a thread that holds it.
  if (!which.is_none()) host.on_path = [which](std::string_view p) { return py::bool_(which(std::string(p))).cast<bool>(); };
  // The callable receives a str and not a pathlib.Path, so os.path.isfile fits directly. Its
  // answer goes through the same truth test.
  if (!is_file.is_none())
    host.is_file = [is_file](const std::filesystem::path& p) { return py::bool_(is_file(p.string())).cast<bool>(); };
  return host;
}

// Asking and judging are bound separately, so a probe filled in by hand can be evaluated without
// touching a host.
void bind_preflight(py::module_& m) {
  RecordBinder<PreflightIssue>(m, "PreflightIssue", "One host problem found before a live launch.")
      .field("check", &PreflightIssue::check)
      .field("blocking", &PreflightIssue::blocking)
      .field("message", &PreflightIssue::message)
      .repr()
      .finish(3)
      .def(py::self == py::self)
      .def("to_dict", &PreflightIssue::to_dict);
  RecordBinder<EnvironmentProbe>(m, "EnvironmentProbe", "The raw answers the host gave the preflight.")
      .field("sim_binary_on_path", &EnvironmentProbe::sim_binary_on_path)
      .field("sim_version_check_ok", &EnvironmentProbe::sim_version_check_ok)
      .field("sim_version_check_output", &EnvironmentProbe::sim_version_check_output)
      .field("ros2_on_path", &EnvironmentProbe::ros2_on_path)
      .field("control_plugin_resolvable", &EnvironmentProbe::control_plugin_resolvable)
      .field("transport_majors", &EnvironmentProbe::transport_majors)
      .field("ros_gz_bridge_transport_major", &EnvironmentProbe::ros_gz_bridge_transport_major)
      .field("sim_core_transport_major", &EnvironmentProbe::sim_core_transport_major)
      .field("control_plugin_package", &EnvironmentProbe::control_plugin_package)
      .repr()
      .finish(1)
      .def(py::self == py::self);
  // A copy for reading: assigning to it in Python does not change the timeout in the C++ code.
  m.attr("_TIMEOUT_S") = kPreflightTimeoutS;
  m.def("_control_plugin_candidates", &control_plugin_candidates, py::arg("sim"), "The packages that can provide the ros2_control hardware plugin for sim.");
  m.def(
      "gather_probe",
      [](const StackPlan& plan, const py::object& run, const py::object& which, const py::object& is_file) {
        // The host is a temporary built for this call, so the callables are not kept by it
        // afterwards.
        return gather_probe(plan, host_from(run, which, is_file));
      },
      py::arg("plan"), py::kw_only(), py::arg("run") = py::none(), py::arg("which") = py::none(),
      py::arg("is_file") = py::none(),
      "Asks the host (run(cmd, env) -> None or (returncode, stdout, stderr), which(program), is_file(path) stand "
      "in for it when given) and returns the raw answers.");
  m.def("evaluate_probe", &evaluate_probe, py::arg("plan"), py::arg("probe"), "The issues a probe shows for a plan, in rule order; no input or output.");
  m.def(
      "check_environment",
      [](const StackPlan& plan, const py::object& run, const py::object& which, const py::object& is_file) {
        return check_environment(plan, host_from(run, which, is_file));
      },
      py::arg("plan"), py::kw_only(), py::arg("run") = py::none(), py::arg("which") = py::none(),
      py::arg("is_file") = py::none(), "evaluate_probe(plan, gather_probe(plan)): the host's issues for a live launch.");
  py::list all;
  for (const char* name : {"PreflightIssue", "EnvironmentProbe", "gather_probe", "evaluate_probe", "check_environment"})
    all.append(name);
  m.attr("__all__") = all;
}

}  // namespace

// Declared here so that bind_verify_judges can call both as its last steps.
void bind_verify_live(py::module_& verify);
void bind_verify_gate(py::module_& verify);

// Expects m to have its ros2 attribute already; otherwise the lookup raises AttributeError and the
// import stops.
void bind_verify_judges(py::module_& m) {
  py::module_ ros2 = m.attr("ros2");
  py::module_ verify = submodule(ros2, "verify", nullptr);  // the gate's package, shared with its static stage
  py::module_ observers = submodule(verify, "observers", "Pure checks of the evidence of a launched workspace");
  bind_observers(observers);
  py::module_ mission = submodule(verify, "mission", "Mission evidence judged against the task of a mission");
  bind_mission(mission);
  py::module_ preflight = submodule(verify, "preflight", "The host asked, before a live launch, whether it can run one");
  bind_preflight(preflight);
  // Python treats a module with a __path__ as a package, and the empty list gives it no folder to
  // search. The test keeps a path that is already set, since the module is shared.
  if (!py::hasattr(verify, "__path__")) verify.attr("__path__") = py::list();
  // Must follow bind_observers, which creates these attributes. The package gets the same objects,
  // not copies, so isinstance works with either name. check_costmap_sane is not lifted and stays
  // under observers.
  for (const char* name : {"Observation", "check_rosout_errors", "check_tf_tree", "check_joint_states_finite",
                           "check_node_liveness", "check_use_sim_time_consistent"})
    verify.attr(name) = observers.attr(name);
  // Run last, when the three submodules and the lifted names are in place.
  bind_verify_live(verify);
  bind_verify_gate(verify);
}

}  // namespace kinemora::python
