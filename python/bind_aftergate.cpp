// What follows a gate verdict: kinemora.ros2.regression (baselines and
// replay), kinemora.ros2.sim2real (the hand-off report, with the driver stub
// generator of its module hardware_stub), kinemora.ros2.portability and
// kinemora.ros2.telemetry.
#include "casters.hpp"
#include "python_executor.hpp"
#include "record_binder.hpp"

#include "kinemora/aftergate/hardware_stub.hpp"
#include "kinemora/aftergate/portability.hpp"
#include "kinemora/aftergate/regression.hpp"
#include "kinemora/aftergate/sim2real.hpp"
#include "kinemora/aftergate/telemetry.hpp"

namespace kinemora::python {
namespace {

using namespace kinemora::aftergate;
namespace fs = std::filesystem;

// Sets what a star import of the module brings in. Names left out, such as the underscored
// helpers, stay reachable as attributes.
void set_all(py::module_& m, std::initializer_list<const char*> names) {
  py::list all;
  for (const char* name : names) all.append(name);
  m.attr("__all__") = all;
}

// The lambda around from_verdict fixes the call to its one-argument form, so Python passes a
// verdict and nothing else. The records get both to_dict and the plain fields, and a field added
// in C++ has to be listed here before Python can see it.
void bind_regression(py::module_& m) {
  RecordBinder<RegressionBaseline>(m, "RegressionBaseline", "A saved gate result: pass or fail per stage.")
      .field("robot_name", &RegressionBaseline::robot_name)
      .field("recorded_at", &RegressionBaseline::recorded_at)
      .field("stage_results", &RegressionBaseline::stage_results)
      .field("overall_passed", &RegressionBaseline::overall_passed)
      .repr()
      .finish(4)
      .def(py::self == py::self)
      .def("to_dict", &RegressionBaseline::to_dict, "robot_name, recorded_at, stage_results, overall_passed.")
      .def_static("from_dict", &RegressionBaseline::from_dict, py::arg("d"),
                  "A baseline from the file's form; every key required, others ignored.")
      .def_static(
          "from_verdict", [](const ros2::VerdictReport& v) { return RegressionBaseline::from_verdict(v); },
          py::arg("verdict"), "The verdict's stage map and overall outcome, recorded now (UTC).");
  // The two derived flags are properties without a setter. Python can assign the stored fields,
  // but assigning is_regression or is_improvement raises AttributeError.
  RecordBinder<RegressionDiff>(m, "RegressionDiff", "One stage's change between a baseline and a fresh run.")
      .field("stage", &RegressionDiff::stage)
      .field("was_passing", &RegressionDiff::was_passing)
      .field("now_passing", &RegressionDiff::now_passing)
      .repr()
      .finish(3)
      .def(py::self == py::self)
      .def_property_readonly("is_regression", &RegressionDiff::is_regression, "Passed before, not now.")
      .def_property_readonly("is_improvement", &RegressionDiff::is_improvement, "Not passed before, passed now.")
      .def("to_dict", &RegressionDiff::to_dict, "stage, was_passing, now_passing, is_regression, is_improvement.");
  // regressed is a property while summary and to_dict are methods, so Python writes
  // report.regressed without parentheses but report.summary() with them.
  RecordBinder<RegressionReport>(m, "RegressionReport", "The result of one replay against a baseline.")
      .field("baseline", &RegressionReport::baseline)
      .field("current", &RegressionReport::current)
      .field("diffs", &RegressionReport::diffs)
      .repr()
      .finish(2)
      .def_property_readonly("regressed", &RegressionReport::regressed, "Whether any stage regressed.")
      .def("summary", &RegressionReport::summary, "One line: the regressed and the improved stages.")
      .def("to_dict", &RegressionReport::to_dict, "baseline, current_passed, diffs, regressed, summary.");
  m.def("save_baseline", &save_baseline, py::arg("verdict"), py::arg("out_path"),
        "Writes the verdict's baseline (parent folders created) and returns out_path.");
  m.def("load_baseline", &load_baseline, py::arg("path"), "Reads a baseline file.");
  // The executor is taken as a plain Python object, so any class with the three described methods
  // will do and no base class is needed. Being keyword-only, it cannot be passed by accident as a
  // fourth positional argument.
  m.def(
      "check_regression",
      [](const fs::path& ws_dir, const ros2::StackPlan& plan, const fs::path& baseline_path, const py::object& executor) {
        // None selects the call without an executor argument, which leaves the choice of executor
        // to the C++ side.
        if (executor.is_none()) return check_regression(ws_dir, plan, baseline_path);
        // The adapter lives on this stack frame and is passed by address, so it is valid for the
        // length of this call and must not be kept. The lambda does not release the interpreter
        // lock, which calling back into a Python object requires.
        PythonExecutor backend(executor);
        return check_regression(ws_dir, plan, baseline_path, &backend);
      },
      py::arg("ws_dir"), py::arg("plan"), py::arg("baseline_path"), py::kw_only(), py::arg("executor") = py::none(),
      "Loads the baseline, gates the workspace again (executor: available(tool), can_launch(), run(cmd, cwd, "
      "timeout, env) -> (returncode, stdout, stderr); None: the gate's own) and diffs every stage.");
  set_all(m, {"RegressionBaseline", "RegressionDiff", "RegressionReport", "save_baseline", "load_baseline",
              "check_regression"});
}

// Binds the stub generator together with the text builders of its package files. The builders
// carry a leading underscore and are missing from __all__, so the single public name is
// generate_hardware_interface_stub.
void bind_hardware_stub(py::module_& m) {
  m.def("generate_hardware_interface_stub", &generate_hardware_interface_stub, py::arg("robot_name"), py::arg("joints"),
        py::arg("src_root"), "Writes the <robot>_hardware driver stub package under src_root and returns its folder.");
  // The values are converted to Python while the module is being set up, so the conversion of
  // JointKind has to be available before this function runs.
  m.attr("_MOVABLE") = py::make_tuple(JointKind::REVOLUTE, JointKind::CONTINUOUS, JointKind::PRISMATIC);
  m.def("_joint_name", &hardware_stub::joint_name, py::arg("child"));
  m.def("_class_name", &hardware_stub::class_name, py::arg("robot_name"));
  m.def("_package_xml", &hardware_stub::package_xml, py::arg("pkg"), py::arg("robot_name"));
  m.def("_cmakelists", &hardware_stub::cmakelists, py::arg("pkg"));
  m.def("_plugin_xml", &hardware_stub::plugin_xml, py::arg("pkg"), py::arg("robot_name"), py::arg("class_name"));
  // Both trailing arguments default to empty containers, so a robot without followers or passive
  // joints needs just the first three. The defaults become Python objects once, at binding time;
  // the C++ function works on its own converted copies, so calls do not influence one another
  // through them.
  m.def("_header", &hardware_stub::header, py::arg("pkg"), py::arg("class_name"), py::arg("joint_names"),
        py::arg("followers") = std::map<std::string, std::string>{}, py::arg("passive") = std::set<std::string>{});
  m.def("_source", &hardware_stub::source, py::arg("pkg"), py::arg("class_name"), py::arg("joint_names"),
        py::arg("followers") = std::map<std::string, std::string>{}, py::arg("passive") = std::set<std::string>{});
  set_all(m, {"generate_hardware_interface_stub"});
}

// Takes the errors module as well, because the exception raised for an unpassed verdict is defined
// there and is only made available again here.
void bind_sim2real(py::module_& m, py::module_& errors) {
  RecordBinder<Sim2RealItem>(m, "Sim2RealItem", "One hand-off note: its section, its subject and the advice.")
      .field("category", &Sim2RealItem::category)
      .field("subject", &Sim2RealItem::subject)
      .field("note", &Sim2RealItem::note)
      .repr()
      .finish(3)
      .def(py::self == py::self)
      .def("to_dict", &Sim2RealItem::to_dict, "category, subject, note.");
  RecordBinder<Sim2RealReport>(m, "Sim2RealReport", "The sim-to-real hand-off of one robot whose mission passed.")
      .field("robot_name", &Sim2RealReport::robot_name)
      .field("items", &Sim2RealReport::items)
      .field("hardware_stub_path", &Sim2RealReport::hardware_stub_path)
      .repr()
      .finish(1)
      .def(py::self == py::self)
      .def("to_dict", &Sim2RealReport::to_dict, "robot_name, items, hardware_stub_path (text or None).")
      .def("to_markdown", &Sim2RealReport::to_markdown, "The report as one Markdown text.");
  // This is the same class object and not a second one, so an except clause catches the error
  // whichever of the two modules the name came from.
  m.attr("MissionNotPassedError") = errors.attr("MissionNotPassedError");
  m.def("build_reality_gap_report", &build_reality_gap_report, py::arg("plan"), py::arg("verdict"),
        py::arg("joints") = py::none(), py::kw_only(), py::arg("ws_dir") = py::none(),
        "The hand-off items of a plan whose verdict passed (MissionNotPassedError otherwise); with joints and "
        "ws_dir also the driver stub under ws_dir/src.");
  m.def("save_report", &save_report, py::arg("report"), py::arg("ws_dir"),
        "Writes sim2real_report.md and .json into ws_dir/verify_artifacts; returns (markdown path, json path).");
  // The notes are copied into a Python dictionary and published through MappingProxyType, a
  // read-only view. The dictionary itself is not published, so Python code gets a TypeError when
  // it tries to change an entry, and the C++ table is unaffected either way.
  py::dict notes;
  for (const auto& [sensor, note] : kSensorNotes) notes[py::str(std::string(sensor))] = py::str(std::string(note));
  m.attr("_SENSOR_NOTES") = py::module_::import("types").attr("MappingProxyType")(notes);
  m.attr("_MANIPULATION_NOTE") = py::str(std::string(kManipulationNote));
  // The submodule has to be filled before its generator is read from it below; the other way round
  // the attribute lookup would fail and stop the import.
  py::module_ stub = submodule(m, "hardware_stub", "The hardware-interface driver stub package");
  bind_hardware_stub(stub);
  m.attr("generate_hardware_interface_stub") = stub.attr("generate_hardware_interface_stub");
  // A module with a __path__ counts as a package to Python's import system, which lets it have
  // submodules such as hardware_stub. The empty list names no folder, so nothing is searched for
  // on disk.
  m.attr("__path__") = py::list();
  set_all(m, {"Sim2RealItem", "Sim2RealReport", "MissionNotPassedError", "build_reality_gap_report", "save_report",
              "generate_hardware_interface_stub"});
}

// Turns a missing value into None; an empty text stays an empty text. The explicit py::object
// gives both branches of the conditional a common type.
py::object optional_text(const std::optional<std::string>& text) { return text ? py::object(py::str(*text)) : py::none(); }

// package_diff needs its own getter and setter because C++ keeps an ordered list of named changes
// while Python sees a dictionary of pairs. The other fields are bound directly to their members.
void bind_portability(py::module_& m) {
  RecordBinder<PortabilityEntry>(m, "PortabilityEntry", "One other target of a plan: supported, and what differs.")
      .field("distro", &PortabilityEntry::distro)
      .field("sim", &PortabilityEntry::sim)
      .field("supported", &PortabilityEntry::supported)
      .field<py::dict>(
          "package_diff",
          [](const PortabilityEntry& e) {
            // The getter builds a new dictionary from the entry, so editing the result does not
            // reach the entry; assign a whole dictionary instead. A change whose current value is
            // "a" and which has no target reads as ("a", None). Should a field name occur twice in
            // the list, the later pair wins.
            py::dict out;
            for (const auto& [field, change] : e.package_diff)
              out[py::str(field)] = py::make_tuple(optional_text(change.current), optional_text(change.target));
            return out;
          },
          [](PortabilityEntry& e, const py::dict& d) {
            // The new list is built aside and moved in at the end. If a key or value cannot be
            // converted, the cast throws first and the entry keeps its old differences.
            PackageDiff diff;
            for (const auto& [field, pair] : d) {
              // Any two-item sequence of texts or None is accepted, so the lists that to_dict
              // gives work as well as tuples. A pair of another length makes the cast fail.
              const auto values = pair.cast<std::pair<std::optional<std::string>, std::optional<std::string>>>();
              diff.push_back({field.cast<std::string>(), {values.first, values.second}});
            }
            e.package_diff = std::move(diff);
          })
      .field("reason", &PortabilityEntry::reason)
      .repr()
      .finish(3)
      .def(py::self == py::self)
      .def("to_dict", &PortabilityEntry::to_dict, "distro, sim, supported, package_diff (pairs as lists), reason.");
  m.def("portability_report", &portability_report, py::arg("plan"),
        "The plan's other (distro, sim) targets: supported or not, and the simulator packages that differ.");
  set_all(m, {"PortabilityEntry", "portability_report"});
}

// The pass rates are derived: the overall one is a property, while the rate of one stage is a
// method because it needs the stage name. Both can be None, so Python callers have to test for
// that before doing arithmetic.
void bind_telemetry(py::module_& m) {
  RecordBinder<TelemetrySummary>(m, "TelemetrySummary", "Pass counts of a folder of saved gate results.")
      .field("reports_scanned", &TelemetrySummary::reports_scanned)
      .field("skipped_files", &TelemetrySummary::skipped_files)
      .field("stage_pass_counts", &TelemetrySummary::stage_pass_counts)
      .field("stage_fail_counts", &TelemetrySummary::stage_fail_counts)
      .field("taxonomy_class_counts", &TelemetrySummary::taxonomy_class_counts)
      .field("overall_pass_count", &TelemetrySummary::overall_pass_count)
      .field("overall_fail_count", &TelemetrySummary::overall_fail_count)
      .repr()
      .finish(0)
      .def(py::self == py::self)
      .def_property_readonly("overall_pass_rate", &TelemetrySummary::overall_pass_rate,
                             "Passes over documents with an outcome, or None.")
      .def("stage_pass_rate", &TelemetrySummary::stage_pass_rate, py::arg("stage"),
           "The stage's passes over its results, or None.")
      .def("to_dict", &TelemetrySummary::to_dict, "The counts, the overall rate and the three count maps.")
      .def("summary_lines", &TelemetrySummary::summary_lines, "The report, one text per line.");
  m.def("aggregate_telemetry", &aggregate_telemetry, py::arg("reports_dir"),
        "Counts the saved verdicts and baselines directly inside a folder; other files are skipped.");
  // These two take a summary and one document's data. They are left out of __all__ below, so a
  // star import passes them over.
  m.def("_fold_verdict_report", &fold_verdict_report, py::arg("summary"), py::arg("data"));
  m.def("_fold_regression_baseline", &fold_regression_baseline, py::arg("summary"), py::arg("data"));
  set_all(m, {"TelemetrySummary", "aggregate_telemetry"});
}

}  // namespace

// Expects m to hold ros2 and errors already, so the functions that create those modules have to
// run earlier; otherwise the attribute lookup throws and the import fails. The four submodules do
// not depend on one another, and their order here is free.
void bind_aftergate(py::module_& m) {
  py::module_ ros2 = m.attr("ros2");
  py::module_ errors = m.attr("errors");
  // Marks ros2 as a package so it can carry the submodules below. The test keeps a __path__ that
  // is already there instead of replacing it with an empty list.
  if (!py::hasattr(ros2, "__path__")) ros2.attr("__path__") = py::list();
  py::module_ regression = submodule(ros2, "regression", "Gate verdicts saved as baselines and replayed stage by stage");
  bind_regression(regression);
  py::module_ sim2real = submodule(ros2, "sim2real", "The sim-to-real hand-off of a mission that passed the gate");
  bind_sim2real(sim2real, errors);
  py::module_ portability = submodule(ros2, "portability", "A plan's other distribution and simulator targets");
  bind_portability(portability);
  py::module_ telemetry = submodule(ros2, "telemetry", "Local pass rates over saved gate results");
  bind_telemetry(telemetry);
}

}  // namespace kinemora::python
