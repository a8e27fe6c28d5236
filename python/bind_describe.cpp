// The describe flow under kinemora.retrieval: agent (the describe plan and
// its edits), materialize (a retrieved robot as a package, one robot mounted
// on another), edit (end-effector removal) and sensors (sensor mounting).
#include "casters.hpp"

#include "kinemora/retrieval/end_effector.hpp"
#include "kinemora/retrieval/materialize.hpp"
#include "kinemora/retrieval/sensor_mount.hpp"
#include "kinemora/workflow/describe_plan.hpp"

namespace kinemora::python {
namespace {

namespace fs = std::filesystem;

// None and the empty text mean the same to the functions below, so a Python caller may pass
// either.
std::string text_or_empty(const std::optional<std::string>& text) { return text.value_or(std::string()); }

// The refused mesh references reach a Python caller as warnings.
py::tuple package_result(const retrieval::MaterializedPackage& pkg) {
  // PyErr_WarnEx returns non-zero when the caller's warning filter turns the warning into an
  // exception. That exception is then already set in the interpreter, and error_already_set
  // carries it through the C++ frames. The remaining warnings are then not issued. It needs the
  // interpreter lock, so the callers below keep it.
  for (const std::string& w : pkg.warnings) {
    if (PyErr_WarnEx(PyExc_UserWarning, w.c_str(), 1) != 0) throw py::error_already_set();
  }
  // The path is rebuilt as a pathlib.Path and paired with the mesh count, giving the (urdf path,
  // mesh count) tuple that both materialize functions document.
  return py::make_tuple(py::module_::import("pathlib").attr("Path")(pkg.urdf.string()), pkg.meshes);
}

// With None the field is left untouched, so the default that MaterializeOptions itself sets
// applies.
retrieval::MaterializeOptions options_for(const std::optional<fs::path>& dataset_root) {
  retrieval::MaterializeOptions o;
  if (dataset_root) o.dataset_root = *dataset_root;
  return o;
}

// Any object with the sensor attributes; a text or a mapping has none and
// is skipped.
ros2::SensorSpec sensor_record(const py::handle& rec) {
  // Reads attributes, not keys: for the dict {'type': 'lidar_2d'} the lookup of "type" finds
  // nothing, so the record gets a null type. A missing attribute takes a default instead of
  // raising.
  ros2::SensorSpec s;
  const py::object type = py::getattr(rec, "type", py::none());
  // A type that is not a Python str becomes JSON null instead of being turned into text, so an
  // unrelated object cannot pass for a sensor name.
  s.type = py::isinstance<py::str>(type) ? Json(type.cast<std::string>()) : Json();
  // A missing mount and a mount of None differ: the first becomes "top", the second an empty
  // optional. Other values go through str().
  const py::object mount = py::getattr(rec, "mount", py::str("top"));
  s.mount = mount.is_none() ? std::nullopt : std::optional<std::string>(py::str(mount).cast<std::string>());
  // The value passes through Python's float(), so the integer 5 and the text "5" both give 5.0. A
  // missing attribute gives 10.0, but one that is present and None raises TypeError, as
  // float(None) does.
  s.rate_hz = py::float_(py::getattr(rec, "rate_hz", py::float_(10.0))).cast<double>();
  // A missing range and a range of None both become JSON null, which keeps "not given" apart from
  // a range of 0.0.
  const py::object range = py::getattr(rec, "range_m", py::none());
  s.range_m = range.is_none() ? Json() : Json(py::float_(range).cast<double>());
  return s;
}

void bind_agent(py::module_& r) {
  py::module_ a = submodule(r, "agent", "The describe plan: named robot and gripper wish from text, plain-word edits");
  // Star imports take these four names. The underscored functions bound below stay reachable
  // through the module itself.
  a.attr("__all__") = py::make_tuple("plan_from_text", "detect_named_pick", "detect_no_gripper", "apply_nl_edit");
  // The tool description is converted once, when the module is built, so Python readers share this
  // one object.
  a.attr("_EDIT_TOOL") = json_to_python(workflow::edit_plan_tool());
  a.def(
      "plan_from_text",
      [](const std::optional<std::string>& text) { return json_to_python(workflow::plan_from_text(text_or_empty(text))); },
      py::arg("text"), "{'pick': detect_named_pick(text), 'no_gripper': detect_no_gripper(text)}.");
  a.def(
      "detect_named_pick",
      [](const std::optional<std::string>& text) { return workflow::detect_named_pick(text_or_empty(text)); },
      py::arg("text"),
      "The key of the first robot family the text names (a token, or a family substring starting a word), or None.");
  a.def(
      "detect_no_gripper",
      [](const std::optional<std::string>& text) { return workflow::detect_no_gripper(text_or_empty(text)); },
      py::arg("text"), "Whether the text asks for the robot without its gripper, hand or end effector.");
  a.def(
      "apply_nl_edit",
      [](const py::object& plan, const std::optional<std::string>& instruction) {
        // The plan is copied into JSON while the interpreter lock is still held, since reading
        // Python objects needs it. The edit works on that copy, which is why the caller's plan
        // stays unchanged.
        const Json given = python_to_json(plan);
        // Declared outside the inner block so that the result outlives the lock guard.
        std::pair<Json, std::string> out;
        {
          // The edit may wait for a language model, so the lock is given up and other Python
          // threads can run meanwhile. The block must close before the result is converted,
          // because json_to_python creates Python objects.
          py::gil_scoped_release release;
          out = workflow::apply_nl_edit(given, text_or_empty(instruction));
        }
        return py::make_tuple(json_to_python(out.first), out.second);
      },
      py::arg("plan"), py::arg("instruction"),
      "(new plan, source): the language model's edit and 'llm' when ANTHROPIC_API_KEY is set and the model answers, "
      "else the keyword edit and 'heuristic'. The given plan is never changed.");
  a.def(
      "_edit_heuristic",
      [](const py::object& plan, const std::optional<std::string>& instruction) {
        // The keyword edit runs with the lock held, in one expression: plan to JSON, edit, and
        // back to a new Python object.
        return json_to_python(workflow::edit_plan_heuristic(python_to_json(plan), text_or_empty(instruction)));
      },
      py::arg("plan"), py::arg("instruction"), "The keyword edit of the plan.");
  a.def(
      "_edit_llm",
      [](const py::object& plan, const std::optional<std::string>& instruction) -> py::object {
        const Json given = python_to_json(plan);
        // Stays empty when the model gives no usable edit; the last line turns that into None.
        // Unlike apply_nl_edit, there is no keyword fallback here.
        std::optional<Json> out;
        {
          py::gil_scoped_release release;
          out = workflow::edit_plan_llm(given, text_or_empty(instruction));
        }
        return out ? json_to_python(*out) : py::none();
      },
      py::arg("plan"), py::arg("instruction"), "The language model's edit of the plan, or None on any failure.");
}

void bind_materialize(py::module_& r) {
  py::module_ m = submodule(r, "materialize", "A retrieved corpus robot as a self-contained URDF package");
  // The Python class derives from plain Exception, so a handler for another library error does not
  // catch it. Registering it also installs the translation used when either materialize function
  // throws the C++ error.
  py::register_exception<retrieval::MaterializeError>(m, "MaterializeError", PyExc_Exception);
  m.def(
      "materialize_retrieved",
      [](const py::object& candidate, const fs::path& out_dir, const std::optional<fs::path>& dataset_root) {
        // The candidate is converted first, then the package is made, and only then does
        // package_result issue the warnings. A warning filter that raises therefore does so after
        // the writer has returned.
        return package_result(retrieval::materialize_retrieved(python_to_json(candidate), out_dir, options_for(dataset_root)));
      },
      py::arg("candidate"), py::arg("out_dir"), py::kw_only(), py::arg("dataset_root") = py::none(),
      "(urdf path, mesh count): <out_dir>/<name>.urdf beside meshes/ with every found mesh copied from inside the "
      "candidate's repository; refused references are warned about and keep their text. MaterializeError when the "
      "file does not expand, does not parse, or no mesh is found.");
  m.def(
      "materialize_composition",
      [](const py::object& base, const py::object& payload, const fs::path& out_dir, const std::string& prefix,
         const std::optional<fs::path>& dataset_root) {
        // Both candidates become JSON before the writer starts, so one that cannot be converted
        // stops the call before it. The result and the warnings follow the same path as for a
        // single robot.
        return package_result(retrieval::materialize_composition(python_to_json(base), python_to_json(payload), out_dir,
                                                                 prefix, options_for(dataset_root)));
      },
      py::arg("base_cand"), py::arg("payload_cand"), py::arg("out_dir"),
      py::arg("prefix") = std::string(retrieval::kDefaultPayloadPrefix), py::kw_only(),
      py::arg("dataset_root") = py::none(),
      "(urdf path, mesh count): the payload, its names prefixed, fixed by '<prefix>mount' to the centre of the base's "
      "top plane, in <out_dir>/<base>_with_<payload>.urdf.");
  m.def("_safe", &retrieval::safe_file_name, py::arg("name"), "The file-safe form of a robot name.");
  m.def(
      "_search_paths",
      [](const fs::path& source) {
        // The list is filled by hand so that Python receives pathlib.Path objects in the order in
        // which the roots are given.
        py::list out;
        for (const fs::path& p : retrieval::mesh_search_roots(source))
          out.append(py::module_::import("pathlib").attr("Path")(p.string()));
        return out;
      },
      py::arg("source_path"), "The source's folder and its six ancestors, where its meshes are looked for.");
}

void bind_edit(py::module_& r) {
  py::module_ e = submodule(r, "edit", "End-effector removal on a materialised URDF");
  e.def("has_end_effector", &retrieval::has_end_effector, py::arg("urdf_path"),
        "True when a top-level link is named like a gripper, hand or finger (keep words such as flange veto).");
  e.def("strip_end_effector", &retrieval::strip_end_effector, py::arg("urdf_path"),
        "Removes the end-effector links and everything below them in place; the number of links removed.");
  // A None name is tested as the empty text, so links without a name can be passed straight in.
  e.def("_is_ee", [](const std::optional<std::string>& name) { return retrieval::is_end_effector_name(text_or_empty(name)); },
        py::arg("name"), "The end-effector name test.");
}

void bind_sensors(py::module_& r) {
  py::module_ s = submodule(r, "sensors", "Lidars and cameras mounted on a materialised URDF");
  s.def(
      "mount_sensors",
      [](const fs::path& urdf_path, const py::iterable& sensors) {
        // The records are read completely before the URDF is handed over. A record whose rate or
        // range is not a number raises in this loop, before mount_sensors is called.
        std::vector<ros2::SensorSpec> records;
        for (const py::handle rec : sensors) records.push_back(sensor_record(rec));
        return retrieval::mount_sensors(urdf_path, records);
      },
      py::arg("urdf_path"), py::arg("sensors"),
      "Mounts one lidar (lidar_2d, lidar_3d) on the top or camera (camera, depth_camera) on the front for each record "
      "with those attributes (type, mount, rate_hz, range_m); the number mounted.");
}

}  // namespace

// The "retrieval" submodule must already exist on the given module, or the attribute lookup raises
// AttributeError. Call this after the binder that creates it.
void bind_describe(py::module_& m) {
  py::module_ r = m.attr("retrieval").cast<py::module_>();
  bind_agent(r);
  bind_materialize(r);
  bind_edit(r);
  bind_sensors(r);
}

}  // namespace kinemora::python
