// kinemora.ros2: the ROS 2 workflow's contracts (kinemora.ros2.schema) and its
// distribution and simulator registry (kinemora.ros2.templates). The package
// re-exports exactly the ten names of its __all__.
#include "casters.hpp"
#include "record_binder.hpp"

#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/mission.hpp"
#include "kinemora/ros2/plan.hpp"
#include "kinemora/ros2/templates.hpp"
#include "kinemora/ros2/verdict.hpp"
#include "kinemora/ros2/verify/python_compile.hpp"
#include "kinemora/ros2/verify/static_stage.hpp"
#include "kinemora/ros2/verify/taxonomy.hpp"

namespace kinemora::python {
namespace {

using namespace kinemora::ros2;

// Turns a C++ vocabulary into a tuple, which Python code cannot alter. An empty member becomes
// None: the members "a" and nullopt give ("a", None), so None can itself be an allowed value.
py::tuple vocabulary(Vocabulary members) {
  py::list out;
  for (const VocabularyMember& m : members) {
    if (m) {
      out.append(py::str(std::string(*m)));
    } else {
      out.append(py::none());
    }
  }
  return py::tuple(out);
}

// The proxy is a view of d, not a copy, and keeps d alive. Writing through it raises TypeError;
// the contents stay fixed as long as no other reference to d is kept, which holds for the dicts
// built in bind_templates.
py::object read_only_mapping(const py::dict& d) { return py::module_::import("types").attr("MappingProxyType")(d); }

// The exception class is passed in and not created here, so schema, templates and errors all
// expose the same object, and an except clause naming one also catches what is raised under the
// others.
void bind_schema(py::module_& schema, const py::object& error) {
  schema.attr("SchemaValidationError") = error;
  // The tuples are copies made at import for Python readers. Rebinding one of these attributes
  // does not change the C++ tables.
  schema.attr("DISTROS") = vocabulary(kDistros);
  schema.attr("SIMS") = vocabulary(kSims);
  schema.attr("ROBOT_CLASSES") = vocabulary(kRobotClasses);
  schema.attr("DRIVE_TYPES") = vocabulary(kDriveTypes);
  schema.attr("ROBOT_SOURCES") = vocabulary(kRobotSources);
  schema.attr("DIMENSION_KEYS") = vocabulary(kDimensionKeys);
  schema.attr("SENSOR_TYPES") = vocabulary(kSensorTypes);
  schema.attr("LOCALIZATION_STACKS") = vocabulary(kLocalizationStacks);
  schema.attr("NAVIGATION_STACKS") = vocabulary(kNavigationStacks);
  schema.attr("MANIPULATION_STACKS") = vocabulary(kManipulationStacks);
  schema.attr("PATH_TRACKERS") = vocabulary(kPathTrackers);
  schema.attr("TASK_KINDS") = vocabulary(kTaskKinds);
  schema.attr("WORLD_SOURCES") = vocabulary(kWorldSources);

  schema.def("_require", [](const py::object& cond, const std::string& msg) {
    // Truth is judged by Python's rules, so 0, "", None and an empty list all fail, as they would
    // in an if statement.
    require(PyObject_IsTrue(cond.ptr()) == 1, msg);
  }, py::arg("cond"), py::arg("msg"));
  schema.def("_enum", [](const py::object& value, const py::sequence& allowed, const std::string& field_name) {
    std::vector<std::string> texts;
    texts.reserve(allowed.size());  // members point into it: it must not reallocate
    // Holds one entry per allowed item, while texts holds only the strings. For ("a", None, "b")
    // there are three members and two texts, so reserving allowed.size() is always enough. texts
    // is declared first and so outlives the views into it.
    std::vector<VocabularyMember> members;
    for (const auto& item : allowed) {
      if (item.is_none()) {
        members.emplace_back(std::nullopt);
      } else if (PyUnicode_Check(item.ptr())) {
        texts.push_back(item.cast<std::string>());
        members.emplace_back(std::string_view(texts.back()));
      } else {
        // A wrong item in allowed is a mistake in the call and not in the checked value, so it
        // raises TypeError instead of a schema error.
        throw py::type_error("allowed values must be texts or None");
      }
    }
    // The comparison works on the JSON form of the value, against members that include None if the
    // caller listed it.
    check_enum(python_to_json(value), members, field_name);
    // Returns the caller's own object, not the converted form, so the check can wrap a value
    // inside an expression.
    return value;
  }, py::arg("value"), py::arg("allowed"), py::arg("field_name"));

  // Equality is the C++ operator, bound through py::self. The static validate_dims appears in
  // Python with a leading underscore, unlike the other methods of the record.
  RecordBinder<RobotSpec>(schema, "RobotSpec")
      .field("cls", &RobotSpec::cls)
      .field("source", &RobotSpec::source)
      .field("drive", &RobotSpec::drive)
      .field("reference", &RobotSpec::reference)
      .field("dimensions", &RobotSpec::dimensions)
      .field("payload", &RobotSpec::payload)
      .repr()
      .finish(0)
      .def(py::self == py::self)
      .def("validate", &RobotSpec::validate)
      .def_static("_validate_dims", &RobotSpec::validate_dims, py::arg("dims"), py::arg("where"))
      .def("to_dict", &RobotSpec::to_dict)
      .def_static("from_dict", &RobotSpec::from_dict, py::arg("d"));

  // The arguments are mount first and then sensor type, the reverse of the order in which
  // SensorSpec lists its fields below; the keyword names avoid a mix-up.
  schema.def("sensor_gz_topic", &sensor_gz_topic, py::arg("mount"), py::arg("sensor_type"));
  RecordBinder<SensorSpec>(schema, "SensorSpec")
      .field("type", &SensorSpec::type)
      .field("mount", &SensorSpec::mount)
      .field("rate_hz", &SensorSpec::rate_hz)
      .field("range_m", &SensorSpec::range_m)
      .field("mount_offset", &SensorSpec::mount_offset)
      .repr()
      .finish(1)
      .def(py::self == py::self)
      .def("validate", &SensorSpec::validate)
      .def("to_dict", &SensorSpec::to_dict)
      .def_static("from_dict", &SensorSpec::from_dict, py::arg("d"));
  // Follows the binding of SensorSpec, because an element can be handed to Python only once its
  // class is registered.
  bind_list<std::vector<SensorSpec>>(schema, "SensorSpecList");

  // from_dict has a default here, so ControllerSpec.from_dict() works without an argument and
  // receives a default-constructed Json. In the other records d is required.
  RecordBinder<ControllerSpec>(schema, "ControllerSpec")
      .field("path_tracking", &ControllerSpec::path_tracking)
      .repr()
      .finish(0)
      .def(py::self == py::self)
      .def("validate", &ControllerSpec::validate)
      .def("to_dict", &ControllerSpec::to_dict)
      .def_static("from_dict", &ControllerSpec::from_dict, py::arg("d") = Json());
  // Has a controller field, so ControllerSpec is bound before it.
  RecordBinder<StacksSpec>(schema, "StacksSpec")
      .field("localization", &StacksSpec::localization)
      .field("navigation", &StacksSpec::navigation)
      .field("manipulation", &StacksSpec::manipulation)
      .field("controller", &StacksSpec::controller)
      .repr()
      .finish(0)
      .def(py::self == py::self)
      .def("validate", &StacksSpec::validate)
      .def("to_dict", &StacksSpec::to_dict)
      .def_static("from_dict", &StacksSpec::from_dict, py::arg("d"));
  RecordBinder<TaskSpec>(schema, "TaskSpec")
      .field("kind", &TaskSpec::kind)
      .field("world", &TaskSpec::world)
      .field("world_name", &TaskSpec::world_name)
      .field("success", &TaskSpec::success)
      .field("waypoints", &TaskSpec::waypoints)
      .repr()
      .finish(0)
      .def(py::self == py::self)
      .def("validate", &TaskSpec::validate)
      .def("to_dict", &TaskSpec::to_dict)
      .def_static("from_dict", &TaskSpec::from_dict, py::arg("d"));
  RecordBinder<TargetsSpec>(schema, "TargetsSpec")
      .field("distro", &TargetsSpec::distro)
      .field("sim", &TargetsSpec::sim)
      .repr()
      .finish(0)
      .def(py::self == py::self)
      .def("validate", &TargetsSpec::validate)
      .def("to_dict", &TargetsSpec::to_dict)
      .def_static("from_dict", &TargetsSpec::from_dict, py::arg("d"));
  // Gathers the records bound above: robot, sensors, stacks, task and targets. They come first so
  // that pybind11 knows their types when these fields are read or set.
  RecordBinder<MissionSpec>(schema, "MissionSpec")
      .field("robot", &MissionSpec::robot)
      .field("sensors", &MissionSpec::sensors)
      .field("stacks", &MissionSpec::stacks)
      .field("task", &MissionSpec::task)
      .field("targets", &MissionSpec::targets)
      .field("notes", &MissionSpec::notes)
      .repr()
      .finish(0)
      .def(py::self == py::self)
      .def("validate", &MissionSpec::validate)
      .def("to_dict", &MissionSpec::to_dict)
      .def_static("from_dict", &MissionSpec::from_dict, py::arg("d"));
  schema.def("validate_mission_spec", &validate_mission_spec, py::arg("payload"));

  RecordBinder<StackPlan>(schema, "StackPlan")
      .field("robot_name", &StackPlan::robot_name)
      .field("distro", &StackPlan::distro)
      .field("sim", &StackPlan::sim)
      .field("packages", &StackPlan::packages)
      .field("controllers", &StackPlan::controllers)
      .field("localization", &StackPlan::localization)
      .field("navigation", &StackPlan::navigation)
      .field("manipulation", &StackPlan::manipulation)
      .field("perception", &StackPlan::perception)
      .field("launch_order", &StackPlan::launch_order)
      .field("notes", &StackPlan::notes)
      .repr()
      .finish(1)
      .def(py::self == py::self)
      .def("validate", &StackPlan::validate)
      .def("to_dict", &StackPlan::to_dict)
      .def_static("from_dict", &StackPlan::from_dict, py::arg("d"));
  schema.def("validate_stack_plan", &validate_stack_plan, py::arg("payload"));

  // This record and VerdictReport offer no validate method, unlike the mission and plan records
  // above.
  RecordBinder<GateCheck>(schema, "GateCheck")
      .field("stage", &GateCheck::stage)
      .field("passed", &GateCheck::passed)
      .field("evidence", &GateCheck::evidence)
      .field("taxonomy_class", &GateCheck::taxonomy_class)
      .field("repair_applied", &GateCheck::repair_applied)
      .field("message", &GateCheck::message)
      .repr()
      .finish(2)
      .def(py::self == py::self)
      .def("to_dict", &GateCheck::to_dict)
      .def_static("from_dict", &GateCheck::from_dict, py::arg("d"));
  bind_list<std::vector<GateCheck>>(schema, "GateCheckList");
  schema.attr("GATE_STAGES") = vocabulary(kGateStages);
  // passed and first_failure are computed from the report by its methods and have no setter; a
  // report's outcome is changed through its checks.
  RecordBinder<VerdictReport>(schema, "VerdictReport")
      .field("robot_name", &VerdictReport::robot_name)
      .field("checks", &VerdictReport::checks)
      .field("recording_paths", &VerdictReport::recording_paths)
      .repr()
      .finish(1)
      .def(py::self == py::self)
      .def_property_readonly("passed", &VerdictReport::passed)
      // A copy: a reference into `checks` would dangle once the list grows.
      .def_property_readonly("first_failure", [](const VerdictReport& v) -> std::optional<GateCheck> {
        // The pointer is null when no check failed, and Python then gets None. Otherwise it gets a
        // copy, so setting a field on first_failure leaves the entry in checks unchanged.
        const GateCheck* failure = v.first_failure();
        return failure ? std::optional<GateCheck>(*failure) : std::nullopt;
      })
      .def("blocker", &VerdictReport::blocker)
      .def("to_dict", &VerdictReport::to_dict)
      .def_static("from_dict", &VerdictReport::from_dict, py::arg("d"));
}

void bind_templates(py::module_& templates, const py::object& error) {
  templates.attr("SchemaValidationError") = error;
  // All fields are read-only because the hash is computed from them: an object that changed while
  // serving as a dict key could no longer be found.
  py::class_<SimTargetPackages>(templates, "SimTargetPackages")
      .def(py::init([](std::string distro, std::string sim, std::string sim_pkg,
                       std::optional<std::string> bridge_pkg, std::string spawn_executable,
                       std::string launch_pkg) {
             // Five of the six values are strings matched by position, so the order must follow
             // the struct. bridge_pkg may be None, but it has no default and has to be passed
             // explicitly.
             return SimTargetPackages{std::move(distro), std::move(sim), std::move(sim_pkg),
                                      std::move(bridge_pkg), std::move(spawn_executable), std::move(launch_pkg)};
           }),
           py::arg("distro"), py::arg("sim"), py::arg("sim_pkg"), py::arg("bridge_pkg"),
           py::arg("spawn_executable"), py::arg("launch_pkg"))
      .def_readonly("distro", &SimTargetPackages::distro)
      .def_readonly("sim", &SimTargetPackages::sim)
      .def_readonly("sim_pkg", &SimTargetPackages::sim_pkg)
      .def_readonly("bridge_pkg", &SimTargetPackages::bridge_pkg)
      .def_readonly("spawn_executable", &SimTargetPackages::spawn_executable)
      .def_readonly("launch_pkg", &SimTargetPackages::launch_pkg)
      .def(py::self == py::self)
      .def("__hash__", [](const SimTargetPackages& s) {
        // Hashes a tuple of the six bound fields. Objects that compare equal must hash equal, so a
        // field left out of the equality must not enter this tuple.
        return py::hash(py::make_tuple(s.distro, s.sim, s.sim_pkg, s.bridge_pkg, s.spawn_executable, s.launch_pkg));
      })
      .def("__repr__", [](const SimTargetPackages& s) {
        // Takes an optional so that plain strings, which convert implicitly, and bridge_pkg share
        // one path. An empty bridge_pkg is shown as bridge_pkg=None, without quotes.
        const auto text = [](const std::optional<std::string>& v) {
          return v ? literal(std::string_view(*v)) : std::string("None");
        };
        return "SimTargetPackages(distro=" + text(s.distro) + ", sim=" + text(s.sim) + ", sim_pkg=" +
               text(s.sim_pkg) + ", bridge_pkg=" + text(s.bridge_pkg) + ", spawn_executable=" +
               text(s.spawn_executable) + ", launch_pkg=" + text(s.launch_pkg) + ")";
      });
  templates.def("resolve_sim_packages", &resolve_sim_packages, py::arg("distro"), py::arg("sim"));
  templates.def("supported_targets", &supported_targets);

  py::list control;
  for (const std::string_view p : kControlPackages) control.append(py::str(std::string(p)));
  templates.attr("CONTROL_PACKAGES") = py::tuple(control);
  py::dict plugin_packages;
  for (const auto& [sim, pkg] : kGazeboControlPluginPackage) {
    plugin_packages[py::str(std::string(sim))] = py::str(std::string(pkg));
  }
  // Wrapped only after the loop has filled the dict, since the proxy itself accepts no writes.
  templates.attr("GAZEBO_CONTROL_PLUGIN_PACKAGE") = read_only_mapping(plugin_packages);
  py::dict plugins;
  for (const SimRos2ControlPlugin& p : kSimRos2ControlPlugins) {
    // Declared inside the loop so that each simulator gets its own dict. The proxy made below is
    // only a view, so one shared dict would leave every entry showing the last plugin's names.
    py::dict names;
    names["hardware_class"] = std::string(p.hardware_class);
    names["plugin_filename"] = std::string(p.plugin_filename);
    names["plugin_name"] = std::string(p.plugin_name);
    // The inner dict is wrapped too, because the outer proxy stops only the replacement of whole
    // entries and would leave the names inside an entry writable.
    plugins[py::str(std::string(p.sim))] = read_only_mapping(names);
  }
  templates.attr("SIM_ROS2_CONTROL_PLUGINS") = read_only_mapping(plugins);
}

// Launch files compiled by this interpreter under the GIL, so the texts are
// those of the Python the module runs in.
std::optional<std::string> compile_here(const std::string& source, const std::string& filename) {
  // The C++ caller may be running without the GIL, and nested acquisition is allowed if it already
  // holds it. The guard is declared outside the try block so that it still covers the handler,
  // which reads the Python exception.
  py::gil_scoped_acquire gil;
  try {
    // compile with mode "exec" parses the source and builds a code object but does not run it; the
    // object is dropped at once. The filename serves only to label messages.
    py::module_::import("builtins").attr("compile")(py::str(source), filename, "exec");
    return std::nullopt;
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_SyntaxError)) return py::str(e.value()).cast<std::string>();
    // Any other exception, such as MemoryError, says nothing about the syntax of the file, so it
    // is thrown as an error of the check and not returned as a finding.
    throw ros2::verify::PythonCompileError("python could not compile " + filename + ": " + e.what());
  }
}

void bind_verify(py::module_& verify) {
  // Installs the callback before verify_stub becomes reachable from Python, so no call from there
  // can come ahead of it. compile_here is a plain function and so stays valid for the life of the
  // process.
  ros2::verify::set_python_compiler(&compile_here);
  verify.def("verify_stub", &ros2::verify::verify_stub, py::arg("ws_dir"), py::arg("plan"),
             "The static stage: package manifests, build files and launch files of a workspace");
  verify.def("classify", &ros2::verify::classify, py::arg("log_text"),
             "The failure class of a tool's output, or None");
}

}  // namespace

void bind_ros2(py::module_& m) {
  // pybind11 tries translators from the newest to the oldest. An exception that matches neither
  // catch clause leaves the lambda again and goes to the next one. The registration is not limited
  // to ros2: it applies to exceptions from every function bound in the module.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const MissingKeyError& e) {
      // Python code can thus catch a missing key as KeyError, as with a plain dict. str() of a
      // KeyError puts quotes around the message.
      PyErr_SetString(PyExc_KeyError, e.what());
    } catch (const ArgumentError& e) {
      PyErr_SetString(PyExc_TypeError, e.what());
    }
  });
  // Needs the errors submodule to be in place on m, so this function has to be called after the
  // one that creates it; otherwise the lookup raises AttributeError and the import fails.
  const py::object error = m.attr("errors").attr("SchemaValidationError");
  py::module_ ros2 = submodule(m, "ros2", "The ROS 2 workflow: contracts, planning and registry");
  py::module_ schema = submodule(ros2, "schema", "The ROS 2 workflow's contract records and rules");
  bind_schema(schema, error);
  py::module_ templates = submodule(ros2, "templates", "Supported ROS 2 distributions and simulators");
  bind_templates(templates, error);
  py::module_ verify = submodule(ros2, "verify", "The release gate's static stage and failure taxonomy");
  // From here on the process-wide Python compiler callback is set.
  bind_verify(verify);

  py::list all;
  for (const char* name : {"MissionSpec", "RobotSpec", "SensorSpec", "StackPlan", "StacksSpec", "TargetsSpec",
                           "TaskSpec", "VerdictReport", "GateCheck", "SchemaValidationError"}) {
    // All ten names are taken from schema, the exception class included, so the loop must follow
    // bind_schema. The package attribute is the same object as the one in schema, and isinstance
    // checks agree whichever name is used. Functions of templates and verify are reached through
    // their submodules only.
    ros2.attr(name) = schema.attr(name);
    all.append(name);
  }
  ros2.attr("__all__") = all;
}

}  // namespace kinemora::python
