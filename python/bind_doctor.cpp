// kinemora.ros2.doctor: the audit of an existing URDF, its findings, the mesh
// resolver, the diagnosis report and the doctor run.
#include "casters.hpp"
#include "errors.hpp"
#include "kinemora/ros2/doctor/audit.hpp"
#include "kinemora/ros2/doctor/report.hpp"
#include "kinemora/ros2/doctor/run_doctor.hpp"
#include "record_binder.hpp"
#include "ros2_doctor_module.hpp"

namespace kinemora::python {

namespace {

using ros2::doctor::DoctorReport;
using ros2::doctor::Finding;
using ros2::doctor::MeshResolver;
using ros2::doctor::RepairAction;

// Gives a plain Python list. py::cast copies a finding passed by reference, so the Python objects
// stay valid once the C++ vector is gone. The order of the findings is kept.
py::list as_list(const std::vector<Finding>& findings) {
  py::list out;
  for (const Finding& f : findings) out.append(py::cast(f));
  return out;
}

}  // namespace

// The parent module must already carry its "errors" submodule, because the first steps set up
// UrdfParseError there and then fetch it to give it a description. The element types are bound
// before the list types that hold them, and both before the report.
void bind_doctor(py::module_& m) {
  register_error<ros2::doctor::UrdfParseError, KinemoraError>();
  // The description is set through the class attribute because register_error takes no text. The
  // class must be registered by then, so this line cannot move above the registration.
  m.attr("errors").attr("UrdfParseError").attr("__doc__") =
      "A URDF handed to the doctor is not well-formed XML (code 'urdf_parse_failed', 422).";
  py::module_ doctor = ros2_doctor_module(m);

  // Python's == compares two findings through the C++ operator, so findings of separate runs can
  // be compared by value rather than by object identity.
  RecordBinder<Finding>(doctor, "Finding", "One audit finding: severity, category, code, target and message.")
      .field("severity", &Finding::severity)
      .field("category", &Finding::category)
      .field("code", &Finding::code)
      .field("target", &Finding::target)
      .field("message", &Finding::message)
      .repr()
      .finish(5)
      .def(py::self == py::self)
      .def("to_dict", &Finding::to_dict, "The five fields in order; an absent target is None.");
  // Bound after Finding, so that the element type is already known to Python when the list type is
  // set up.
  bind_list<std::vector<Finding>>(doctor, "FindingList");

  RecordBinder<RepairAction>(doctor, "RepairAction",
                             "One repair applied to, or only proposed for, a link, joint or the robot.")
      .field("target", &RepairAction::target)
      .field("action", &RepairAction::action)
      .field("applied", &RepairAction::applied)
      .field("detail", &RepairAction::detail)
      .repr()
      .finish(3)
      .def(py::self == py::self)
      .def("to_dict", &RepairAction::to_dict, "The four fields in order.");
  bind_list<std::vector<RepairAction>>(doctor, "RepairActionList");

  // The report is mostly data, while "ok" is worked out by a method each time it is read. It has
  // no setter, so Python code cannot overrule the verdict.
  RecordBinder<DoctorReport>(doctor, "DoctorReport",
                             "Everything one doctor run found and fixed, with its verdict and JSON file.")
      .field("source", &DoctorReport::source)
      .field("robot_name", &DoctorReport::robot_name)
      .field("was_xacro", &DoctorReport::was_xacro)
      .field("xacro_error", &DoctorReport::xacro_error)
      .field("findings", &DoctorReport::findings)
      .field("repairs", &DoctorReport::repairs)
      .field("fixed_urdf_path", &DoctorReport::fixed_urdf_path)
      .field("sim_check", &DoctorReport::sim_check)
      .repr()
      .finish(1)
      .def_property_readonly("ok", &DoctorReport::ok,
                             "False after an early stop or for an error finding no applied repair settles.")
      .def("summary", &DoctorReport::summary, "The one-line count of findings and repairs.")
      .def("to_dict", &DoctorReport::to_dict, "The ten keys of the report file, in order.")
      .def("save", &DoctorReport::save, py::arg("path"),
           "Writes the JSON report (indent 2, ASCII, no final line feed) atomically; returns the path.");

  // Both arguments accept None, but only extra_paths may be left out. No extra folders becomes an
  // empty vector, so None and [] build the same resolver.
  py::class_<MeshResolver>(doctor, "MeshResolver",
                           "Mesh references (package://, model://, relative, absolute) to files under the URDF's "
                           "folder, its parent and the extra folders.")
      .def(py::init([](std::optional<std::filesystem::path> urdf_dir,
                       std::optional<std::vector<std::filesystem::path>> extra_paths) {
             return MeshResolver(std::move(urdf_dir), extra_paths.value_or(std::vector<std::filesystem::path>{}));
           }),
           py::arg("urdf_dir"), py::arg("extra_paths") = py::none())
      .def_property_readonly("urdf_dir", &MeshResolver::urdf_dir)
      .def_property_readonly("extra_paths", &MeshResolver::extra_paths)
      .def("search_roots", &MeshResolver::search_roots, "The folders searched, in order.")
      .def(
          "resolve",
          [](const MeshResolver& r, std::optional<std::string> uri) {
            // The resolver takes a view, while pybind11 delivers an owning string. The view points
            // into the local uri, which lives until the call returns. None is passed on as an
            // empty optional, not as an empty name.
            return r.resolve(uri ? std::optional<std::string_view>(*uri) : std::nullopt);
          },
          py::arg("uri"), "The file a mesh filename names, or None.");

  doctor.def(
      "audit_urdf",
      [](const std::string& text, std::optional<std::vector<std::filesystem::path>> mesh_search_paths) {
        // None and an empty list of folders both become an empty vector. The findings then go
        // through as_list, so the caller gets an ordinary list rather than a FindingList. The
        // interpreter lock is held throughout, as as_list needs it.
        return as_list(
            ros2::doctor::audit_urdf_text(text, mesh_search_paths.value_or(std::vector<std::filesystem::path>{})));
      },
      py::arg("text"), py::arg("mesh_search_paths") = py::list(),
      "Audits URDF text (structure, physics, simulation readiness) and returns the findings in order; meshes are "
      "looked up under mesh_search_paths. Raises UrdfParseError for text that is not well-formed XML.");

  doctor.def(
      "run_doctor",
      [](const std::filesystem::path& urdf_path, const std::filesystem::path& out_dir,
         std::optional<std::vector<std::filesystem::path>> mesh_search_paths, std::string distro, std::string sim,
         bool run_sim_check, std::string controllers_pkg_suffix) {
        // The options are complete before the lock is given up. The text arguments arrive by value
        // and are moved in, as they are not used again here.
        ros2::doctor::DoctorOptions options;
        // Stays optional, so run_doctor can tell "no folders given" from an empty list. audit_urdf
        // above merges the two cases.
        options.mesh_search_paths = std::move(mesh_search_paths);
        options.distro = std::move(distro);
        options.sim = std::move(sim);
        options.run_sim_check = run_sim_check;
        options.controllers_pkg_suffix = std::move(controllers_pkg_suffix);
        // The audit and repair work on C++ values alone, so other Python threads may run. The
        // guard is gone again before pybind11 converts the returned DoctorReport.
        py::gil_scoped_release release;
        return ros2::doctor::run_doctor(urdf_path, out_dir, options);
      },
      py::arg("urdf_path"), py::arg("out_dir"), py::kw_only(), py::arg("mesh_search_paths") = py::none(),
      py::arg("distro") = "humble", py::arg("sim") = "gz", py::arg("run_sim_check") = true,
      py::arg("controllers_pkg_suffix") = "description",
      "Audits and repairs a URDF file: writes <robot>.fixed.urdf, <robot>.doctor_report.json and generated hulls "
      "under out_dir and returns the DoctorReport. An input that cannot be read, expanded or parsed gives a report "
      "with xacro_error set and writes nothing.");
}

}  // namespace kinemora::python
