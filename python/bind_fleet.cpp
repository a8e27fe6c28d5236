// kinemora.fleet: unit calibrations, the unit registry, unit twins and the
// twin check against joint-state logs, with the submodules calibration,
// twins and telemetry. Review documents travel as their
// JSON form (dicts). A calibration's `joints` and `links` read as dict
// copies: assign the whole mapping, or use set_joint / set_link.
#include "casters.hpp"

#include "kinemora/fleet/calibration.hpp"
#include "kinemora/fleet/twin_check.hpp"
#include "kinemora/fleet/twins.hpp"

namespace kinemora::python {
namespace {

using namespace kinemora::fleet;
using namespace pybind11::literals;
namespace fs = std::filesystem;

fs::path path_of(const py::handle& h) { return fs::path(py::str(h).cast<std::string>()); }

template <typename T>
py::dict dict_of(const OrderedMap<T>& map) {
  py::dict out;
  for (const auto& [k, v] : map) out[py::str(k)] = py::cast(v);
  return out;
}

template <typename T>
OrderedMap<T> map_of(const py::object& d) {
  OrderedMap<T> out;
  if (d.is_none()) return out;
  for (auto [k, v] : py::dict(d)) out.emplace_back(py::str(k).cast<std::string>(), v.template cast<T>());
  return out;
}

py::object opt_vector(const std::optional<Vector3>& v) { return v ? py::object(py::cast(*v)) : py::object(py::none()); }

std::optional<std::string> topic_of(const py::object& t) {
  return t.is_none() ? std::nullopt : std::optional(py::str(t).cast<std::string>());
}

void bind_telemetry(py::module_& telemetry) {
  telemetry.attr("LIMIT_TOL") = LIMIT_TOL;
  telemetry.attr("MOTION_EPS") = MOTION_EPS;
  telemetry.attr("NARROW_TRAVEL_FRAC") = NARROW_TRAVEL_FRAC;
  telemetry.attr("SCHEMA") = std::string(kTwinCheckSchema);
  py::class_<JointTrace>(telemetry, "JointTrace", "Observed statistics for one joint across a log.")
      .def(py::init([](std::string name, std::int64_t samples, double minimum, double maximum) {
             return JointTrace{std::move(name), samples, minimum, maximum};
           }),
           "name"_a, "samples"_a = 0, "minimum"_a = 0.0, "maximum"_a = 0.0)
      .def_readwrite("name", &JointTrace::name)
      .def_readwrite("samples", &JointTrace::samples)
      .def_readwrite("minimum", &JointTrace::minimum)
      .def_readwrite("maximum", &JointTrace::maximum)
      .def_property_readonly("span", &JointTrace::span)
      .def("to_dict", &JointTrace::to_dict);

  py::class_<JointStateStream>(telemetry, "JointStateStream", "A single-pass sequence of (names, positions).")
      .def("__iter__", [](JointStateStream& s) -> JointStateStream& { return s; })
      .def("__next__", [](JointStateStream& s) {
        std::optional<JointSample> sample = s.next();
        if (!sample) throw py::stop_iteration();
        return py::make_tuple(py::cast(sample->names), py::cast(sample->positions));
      });
  telemetry.def(
      "read_joint_states",
      [](const py::object& log_path, const py::object& topic) { return read_joint_states(path_of(log_path), topic_of(topic)); },
      "log_path"_a, "topic"_a = py::none(),
      "Samples (names, positions) of a JSON Lines, JSON, CSV or ROS 2 bag log, read lazily.");
  telemetry.def(
      "summarize_log",
      [](const py::object& log_path, const py::object& topic) {
        py::dict out;
        for (auto& [name, trace] : summarize_log(path_of(log_path), topic_of(topic))) out[py::str(name)] = trace;
        return out;
      },
      "log_path"_a, "topic"_a = py::none(), "Per-joint min/max/sample-count across a joint-state log.");

  py::class_<TwinFinding>(telemetry, "TwinFinding", "One finding of a twin check.")
      .def(py::init([](std::string severity, std::string code, std::string joint, std::string message) {
             return TwinFinding{std::move(severity), std::move(code), std::move(joint), std::move(message)};
           }),
           "severity"_a, "code"_a, "joint"_a, "message"_a)
      .def_readwrite("severity", &TwinFinding::severity)
      .def_readwrite("code", &TwinFinding::code)
      .def_readwrite("joint", &TwinFinding::joint)
      .def_readwrite("message", &TwinFinding::message)
      .def("to_dict", &TwinFinding::to_dict)
      .def("__eq__", [](const TwinFinding& a, const TwinFinding& b) { return a == b; });
  py::class_<TwinCheckReport>(telemetry, "TwinCheckReport", "A twin URDF checked against a recorded log.")
      .def_readwrite("urdf", &TwinCheckReport::urdf)
      .def_readwrite("log", &TwinCheckReport::log)
      .def_readwrite("traces", &TwinCheckReport::traces)
      .def_readwrite("findings", &TwinCheckReport::findings)
      .def_readwrite("suggested", &TwinCheckReport::suggested)
      .def_property_readonly("errors", &TwinCheckReport::errors)
      .def_property_readonly("ok", &TwinCheckReport::ok)
      .def("summary", &TwinCheckReport::summary)
      .def("to_dict", &TwinCheckReport::to_dict);
  telemetry.def(
      "check_twin",
      [](const py::object& urdf_path, const py::object& log_path, const py::object& topic,
         std::optional<std::string> unit_id) {
        return check_twin(path_of(urdf_path), path_of(log_path), topic_of(topic), unit_id);
      },
      "urdf_path"_a, "log_path"_a, py::kw_only(), "topic"_a = py::none(), "unit_id"_a = py::none(),
      "check_twin(urdf_path, log_path, *, topic=None, unit_id=None) -> TwinCheckReport");
}

}  // namespace

void bind_fleet(py::module_& m) {
  py::module_ pkg = submodule(m, "fleet", "A design-sync project's units: calibrations, registry and twins");
  py::module_ calibration = submodule(pkg, "calibration", "Per-unit calibration deltas and their fold");
  py::module_ twins = submodule(pkg, "twins", "The unit registry and unit twins");
  py::module_ telemetry = submodule(pkg, "telemetry", "Joint-state logs and the twin check against them");

  calibration.attr("SCHEMA") = std::string(kCalibrationSchema);
  py::class_<JointCalibration>(calibration, "JointCalibration", "Measured deltas for one joint on one unit.")
      .def(py::init([](double zero_offset, std::optional<Vector3> origin_xyz_offset,
                       std::optional<std::pair<double, double>> limits, std::optional<Vector3> axis) {
             return JointCalibration{zero_offset, std::move(origin_xyz_offset), limits, std::move(axis)};
           }),
           py::kw_only(), "zero_offset"_a = 0.0, "origin_xyz_offset"_a = py::none(), "limits"_a = py::none(),
           "axis"_a = py::none())
      .def_readwrite("zero_offset", &JointCalibration::zero_offset)
      .def_property(
          "origin_xyz_offset", [](const JointCalibration& c) { return opt_vector(c.origin_xyz_offset); },
          [](JointCalibration& c, std::optional<Vector3> v) { c.origin_xyz_offset = std::move(v); })
      .def_readwrite("limits", &JointCalibration::limits)
      .def_property(
          "axis", [](const JointCalibration& c) { return opt_vector(c.axis); },
          [](JointCalibration& c, std::optional<Vector3> v) { c.axis = std::move(v); })
      .def_property_readonly("empty", &JointCalibration::empty)
      .def("to_dict", &JointCalibration::to_dict)
      .def_static("from_dict", &JointCalibration::from_dict, "d"_a)
      .def("__eq__", [](const JointCalibration& a, const JointCalibration& b) { return a == b; });

  py::class_<LinkCalibration>(calibration, "LinkCalibration", "Measured deltas for one link (its as-built mass).")
      .def(py::init([](std::optional<double> mass, std::optional<double> mass_scale) {
             return LinkCalibration{mass, mass_scale};
           }),
           py::kw_only(), "mass"_a = py::none(), "mass_scale"_a = py::none())
      .def_readwrite("mass", &LinkCalibration::mass)
      .def_readwrite("mass_scale", &LinkCalibration::mass_scale)
      .def("to_dict", &LinkCalibration::to_dict)
      .def_static("from_dict", &LinkCalibration::from_dict, "d"_a)
      .def("__eq__", [](const LinkCalibration& a, const LinkCalibration& b) { return a == b; });

  py::class_<UnitCalibration>(calibration, "UnitCalibration", "One unit's calibration delta against the master.")
      .def(py::init([](std::string unit_id, std::string notes, const py::object& joints, const py::object& links) {
             return UnitCalibration{std::move(unit_id), std::move(notes), map_of<JointCalibration>(joints),
                                    map_of<LinkCalibration>(links)};
           }),
           "unit_id"_a, py::kw_only(), "notes"_a = "", "joints"_a = py::none(), "links"_a = py::none())
      .def_readwrite("unit_id", &UnitCalibration::unit_id)
      .def_readwrite("notes", &UnitCalibration::notes)
      .def_property(
          "joints", [](const UnitCalibration& c) { return dict_of(c.joints); },
          [](UnitCalibration& c, const py::object& d) { c.joints = map_of<JointCalibration>(d); })
      .def_property(
          "links", [](const UnitCalibration& c) { return dict_of(c.links); },
          [](UnitCalibration& c, const py::object& d) { c.links = map_of<LinkCalibration>(d); })
      .def("set_joint", &UnitCalibration::set_joint, "key"_a, "entry"_a)
      .def("set_link", &UnitCalibration::set_link, "key"_a, "entry"_a)
      .def("to_dict", &UnitCalibration::to_dict)
      .def_static("from_dict", &UnitCalibration::from_dict, "d"_a)
      .def("save", [](const UnitCalibration& c, const py::object& p) { return c.save(path_of(p)); }, "path"_a)
      .def_static("load", [](const py::object& p) { return UnitCalibration::load(path_of(p)); }, "path"_a)
      .def(
          "for_joint",
          [](const UnitCalibration& c, const std::string& parent, const std::string& child) {
            const JointCalibration* e = c.for_joint(parent, child);
            return e ? py::cast(*e) : py::object(py::none());
          },
          "parent"_a, "child"_a)
      .def("__eq__", [](const UnitCalibration& a, const UnitCalibration& b) { return a == b; });

  calibration.def(
      "apply_unit_calibration",
      [](const py::dict& doc, const UnitCalibration& cal) {
        const AppliedCalibration out =
            apply_unit_calibration(review::ReviewDocument::from_dict(python_to_json(doc)), cal);
        return py::make_tuple(json_to_python(out.doc.to_dict()), py::cast(out.applied));
      },
      "doc"_a, "cal"_a,
      "apply_unit_calibration(doc, cal) -> (unit_doc, applied): the calibration folded into a copy of the review "
      "document (dicts); `doc` is not changed.");
  calibration.def(
      "apply_link_calibration",
      [](py::dict result_links, const UnitCalibration& cal) {
        std::map<std::string, double> masses;
        for (const auto& [name, _] : cal.links)
          if (result_links.contains(name)) masses[name] = result_links[py::str(name)].cast<double>();
        const std::vector<std::string> notes = apply_link_calibration(masses, cal);
        for (const auto& [name, mass] : masses) result_links[py::str(name)] = mass;
        return notes;
      },
      "result_links"_a, "cal"_a, "Folds as-built masses into the dict link -> kg in place; one note per change.");

  twins.attr("FLEET_FILE") = std::string(kFleetFile);
  twins.def("_safe", [](const py::object& serial) { return safe_serial(py::str(serial).cast<std::string>()); },
            "serial"_a, "A serial as a filesystem/URDF-safe token.");
  py::class_<UnitRecord>(twins, "UnitRecord", "Registry entry for one physical unit.")
      .def(py::init([](std::string serial, std::int64_t master_version, std::string updated,
                       std::int64_t calibrated_joints, std::string notes) {
             return UnitRecord{std::move(serial), master_version, std::move(updated), calibrated_joints,
                               std::move(notes)};
           }),
           "serial"_a, "master_version"_a, "updated"_a = "", "calibrated_joints"_a = 0, "notes"_a = "")
      .def_readwrite("serial", &UnitRecord::serial)
      .def_readwrite("master_version", &UnitRecord::master_version)
      .def_readwrite("updated", &UnitRecord::updated)
      .def_readwrite("calibrated_joints", &UnitRecord::calibrated_joints)
      .def_readwrite("notes", &UnitRecord::notes)
      .def("to_dict", &UnitRecord::to_dict)
      .def_static("from_dict", &UnitRecord::from_dict, "d"_a)
      .def("__eq__", [](const UnitRecord& a, const UnitRecord& b) { return a == b; });

  py::class_<Fleet>(twins, "Fleet", "The unit registry for one master project.")
      .def(py::init([](const py::object& d, std::string name, std::vector<UnitRecord> units) {
             return Fleet{path_of(d), std::move(name), std::move(units)};
           }),
           "directory"_a, "master_name"_a, "units"_a = std::vector<UnitRecord>{})
      .def_readwrite("directory", &Fleet::directory)
      .def_readwrite("master_name", &Fleet::master_name)
      .def_readwrite("units", &Fleet::units)
      .def_property_readonly("path", &Fleet::path)
      .def_property_readonly("units_dir", &Fleet::units_dir)
      .def("unit_dir", [](const Fleet& f, const py::object& s) { return f.unit_dir(py::str(s).cast<std::string>()); },
           "serial"_a)
      .def(
          "get",
          [](const Fleet& f, const std::string& serial) {
            const UnitRecord* r = f.get(serial);
            return r ? py::cast(*r) : py::object(py::none());
          },
          "serial"_a, "The record stored under exactly this serial (a copy), or None.")
      .def("save", &Fleet::save)
      .def_static(
          "load", [](const py::object& d, std::optional<std::string> name) { return Fleet::load(path_of(d), name); },
          "directory"_a, "master_name"_a = py::none());

  py::class_<UnitBuild>(twins, "UnitBuild", "The outcome of one unit build.")
      .def_readonly("serial", &UnitBuild::serial)
      .def_readonly("directory", &UnitBuild::directory)
      .def_readonly("review_path", &UnitBuild::review_path)
      .def_readonly("urdf_path", &UnitBuild::urdf_path)
      .def_readonly("applied", &UnitBuild::applied)
      .def("summary", &UnitBuild::summary);

  twins.def(
      "build_unit",
      [](const py::object& project_dir, const py::object& calibration, std::optional<std::string> serial,
         const std::optional<pipeline::PipelineOptions>& options, bool do_export) {
        const fs::path dir = path_of(project_dir);
        CalibrationSource source = py::isinstance<UnitCalibration>(calibration)
                                       ? CalibrationSource(&calibration.cast<UnitCalibration&>())
                                       : CalibrationSource(path_of(calibration));
        py::gil_scoped_release release;
        return build_unit(dir, source, serial, options, do_export);
      },
      "project_dir"_a, "calibration"_a, py::kw_only(), "serial"_a = py::none(), "options"_a = py::none(),
      "export"_a = true,
      "build_unit(project_dir, calibration, *, serial=None, options=None, export=True) -> UnitBuild: the unit's "
      "twin from the master review document and the calibration (a UnitCalibration, whose empty unit_id is "
      "filled in, or a file path).");
  twins.def(
      "rebuild_units",
      [](const py::object& project_dir, const std::optional<pipeline::PipelineOptions>& options, bool do_export) {
        const fs::path dir = path_of(project_dir);
        py::gil_scoped_release release;
        return rebuild_units(dir, options, do_export);
      },
      "project_dir"_a, py::kw_only(), "options"_a = py::none(), "export"_a = true);
  twins.def("stale_units", [](const py::object& d) { return stale_units(path_of(d)); }, "project_dir"_a);
  twins.def(
      "load_unit_review",
      [](const py::object& d, const py::object& serial) {
        return json_to_python(load_unit_review(path_of(d), py::str(serial).cast<std::string>()).to_dict());
      },
      "project_dir"_a, "serial"_a, "The unit's review document (a dict).");

  bind_telemetry(telemetry);

  py::list all;
  const std::pair<py::module_*, const char*> names[] = {
      {&calibration, "UnitCalibration"}, {&calibration, "JointCalibration"}, {&calibration, "LinkCalibration"},
      {&calibration, "apply_unit_calibration"}, {&twins, "Fleet"}, {&twins, "UnitRecord"}, {&twins, "UnitBuild"},
      {&twins, "build_unit"}, {&twins, "rebuild_units"}, {&twins, "stale_units"}, {&telemetry, "check_twin"},
      {&telemetry, "TwinCheckReport"}, {&telemetry, "summarize_log"}};
  for (const auto& [module, name] : names) {
    pkg.attr(name) = module->attr(name);
    all.append(name);
  }
  pkg.attr("__all__") = all;
}

}  // namespace kinemora::python
