// kinemora.benchmark: benchmark robots as world-frame parts with their true
// joints, from the local robot catalog or a URDF file, and the harvest of a
// folder of robot descriptions. PERMISSIVE_SPDX lists the licences a robot
// may carry to be benchmarked.
#include "casters.hpp"
#include "record_binder.hpp"

#include "kinemora/benchmark/harvest.hpp"
#include "kinemora/benchmark/metrics.hpp"
#include "kinemora/benchmark/robot_catalog.hpp"
#include "kinemora/benchmark/urdf_sample.hpp"
#include "kinemora/cli/benchmark_command.hpp"
#include "kinemora/cli/scorecard_command.hpp"

namespace kinemora::python {

namespace {

// `main(argv=None)` of a program entry: the process arguments without the
// program name when argv is None; runs without the interpreter lock.
void add_program_main(py::module_ m, int (*entry)(const std::vector<std::string>&), const char* doc) {
  // The lambda captures the function pointer by value, since it lives on in the Python module long
  // after this helper has returned.
  m.def(
      "main",
      [entry](const std::optional<std::vector<std::string>>& argv) {
        // A given argv is used as it stands, so its first item is already an argument and not a
        // program name. An empty list counts as given and runs the command without arguments; it
        // does not fall back to the process arguments.
        std::vector<std::string> args;
        if (argv) {
          args = *argv;
        } else {
          args = py::module_::import("sys").attr("argv").cast<std::vector<std::string>>();
          // sys.argv starts with the program name, so ["prog", "--x"] becomes ["--x"]. The test
          // matters because an embedded interpreter may leave the list empty, and erasing from an
          // empty vector is undefined.
          if (!args.empty()) args.erase(args.begin());
        }
        // Python buffers its own output separately from C++. Flushing here puts text printed
        // earlier ahead of what the command writes, and it has to happen while the interpreter
        // lock is still held.
        py::module_::import("sys").attr("stdout").attr("flush")();
        // From here on the code touches plain C++ data only. The lock is taken again when release
        // goes out of scope, before pybind11 converts the exit status to a Python number.
        py::gil_scoped_release release;
        return entry(args);
      },
      py::arg("argv") = py::none(), doc);
}

}  // namespace

// Fills the harvest submodule first, copies its names up to the benchmark module, then adds
// metrics and the two command modules. The copying reads finished attributes, so it has to stay
// behind the definitions.
void bind_benchmark(py::module_& m) {
  using namespace kinemora::benchmark;
  py::module_ b = submodule(m, "benchmark",
                            "Dataset harvester and heuristic benchmark: robots as world-frame link meshes at the "
                            "zero configuration with their ground-truth joints");
  py::module_ h = submodule(b, "harvest", "Benchmark samples and where they come from");
  // A frozenset cannot be altered from Python. It is also not handed to list_permissive_robots
  // below, which filters in C++, so a licence added here does not widen that filter; the two have
  // to be kept alike.
  h.attr("PERMISSIVE_SPDX") = py::frozenset(py::make_tuple("Apache-2.0", "BSD", "BSD-2-Clause", "BSD-3-Clause",
                                                           "Clear BSD", "CC0-1.0", "MIT", "Unlicense"));
  RecordBinder<GroundTruthJoint>(h, "GroundTruthJoint",
                                 "One joint of a benchmark robot as its source declares it; world_axis is a unit "
                                 "vector (or None), world_origin a point on the axis, limits (lower, upper).")
      .field("parent", &GroundTruthJoint::parent)
      .field("child", &GroundTruthJoint::child)
      .field("joint_type", &GroundTruthJoint::joint_type)
      .field("world_axis", &GroundTruthJoint::world_axis)
      .field("world_origin", &GroundTruthJoint::world_origin)
      .field("limits", &GroundTruthJoint::limits)
      .field("actuated", &GroundTruthJoint::actuated)
      .repr()
      .finish(4)
      .def(py::self == py::self);
  RecordBinder<RobotSample>(h, "RobotSample",
                            "One benchmark robot: one part per link with geometry (world frame, zero "
                            "configuration) and the ground-truth joints between parts.")
      .field("name", &RobotSample::name)
      .field("license_spdx", &RobotSample::license_spdx)
      .field("parts", &RobotSample::parts)
      .field("gt_joints", &RobotSample::gt_joints)
      .repr()
      .finish(2);
  h.def(
      "load_sample",
      [](const std::string& name, const std::optional<std::filesystem::path>& catalog) {
        // Loading runs without the interpreter lock so other Python threads can go on. This works
        // because the arguments are already C++ values and the sample is converted after the
        // lambda has ended and the lock is back.
        py::gil_scoped_release release;
        return load_sample(name, catalog);
      },
      py::arg("name"), py::arg("catalog") = py::none(),
      "The sample of the robot the local catalog lists under name (catalog: KINEMORA_BENCH_CATALOG, else "
      "bench/catalog.json). RuntimeError for an unknown name or a robot that does not load.");
  h.def(
      "list_permissive_robots",
      [](const py::object& tags, const std::optional<std::filesystem::path>& catalog) {
        // Items are turned into text one by one, so a set, a tuple or a generator works. A bare
        // text is iterable too and would be split into its characters: "arm" would ask for the
        // tags "a", "r" and "m". None leaves the list empty.
        std::vector<std::string> wanted;  // any iterable of tag texts
        if (!tags.is_none())
          for (const auto& t : tags) wanted.push_back(py::str(t));
        py::list out;
        // The name fills both the first and the third place, since the robot label is the name
        // itself. Callers unpack four items, so the places must keep their order.
        for (const RobotRow& r : list_permissive_robots(wanted, catalog))
          out.append(py::make_tuple(r.name, r.license_spdx, r.name, r.tags));
        return out;
      },
      py::kw_only(), py::arg("tags") = py::none(), py::arg("catalog") = py::none(),
      "(name, license_spdx, robot label, sorted tags) of the catalog robots under a licence of PERMISSIVE_SPDX, "
      "sharing a tag with tags when given, sorted by name.");
  h.def(
      "load_robot_sample",
      [](const std::string& name, const std::string& license_spdx, const std::optional<std::filesystem::path>& catalog) {
        py::gil_scoped_release release;
        return load_robot_sample(name, license_spdx, catalog);
      },
      py::arg("name"), py::arg("license_spdx") = "", py::arg("catalog") = py::none(),
      "load_sample with license_spdx recorded as given; RuntimeError \"failed to load '<name>': ...\".");
  h.def(
      "list_robots",
      [](const std::optional<std::filesystem::path>& catalog) {
        py::list out;
        // The loop binds directly to the robots member of the result, which keeps a catalog
        // returned by value alive until the loop ends. Fetching the list through a member function
        // would not do so before C++23.
        for (const CatalogRobot& r : read_robot_catalog(catalog).robots)
          out.append(py::make_tuple(r.name, r.license, r.tags, r.kind, r.source));
        return out;
      },
      py::arg("catalog") = py::none(), "(name, licence, tags, kind, source) of every catalog robot, in catalog order.");
  h.def(
      "load_sample_from_file",
      [](const std::filesystem::path& urdf_path, const std::string& name, const std::string& license_spdx,
         const std::optional<std::filesystem::path>& robot_dir) {
        py::gil_scoped_release release;
        return load_sample_from_file(urdf_path, name, license_spdx, robot_dir);
      },
      py::arg("urdf_path"), py::arg("name") = "", py::arg("license_spdx") = "", py::arg("robot_dir") = py::none(),
      "The sample of a URDF file; its mesh files are read only inside robot_dir (default: the URDF's folder).");
  h.def(
      "harvest_urdf_folder",
      [](const std::filesystem::path& corpus_dir) {
        py::list out;
        // The interpreter lock stays held for the whole walk, as Python objects are built inside
        // the loop. Files that could not be sampled appear as well, so callers should look at
        // loaded before using the counts.
        for (const HarvestEntry& e : harvest_urdf_folder(corpus_dir)) {
          py::dict d;
          d["path"] = e.path;
          d["loaded"] = e.loaded;
          d["parts"] = e.parts;
          d["joints"] = e.joints;
          d["reason"] = e.reason;
          out.append(d);
        }
        return out;
      },
      py::arg("corpus_dir"),
      "Every .urdf below corpus_dir, sampled with meshes read inside its source folder: dicts of path, loaded, "
      "parts, joints and the reason a file was skipped.");
  // Makes the names available on kinemora.benchmark itself as the same objects. A function or
  // class added to harvest above appears there only once it is listed here too.
  for (const char* name : {"PERMISSIVE_SPDX", "RobotSample", "list_permissive_robots", "load_robot_sample",
                           "GroundTruthJoint", "load_sample", "list_robots",
                           "load_sample_from_file", "harvest_urdf_folder"})
    b.attr(name) = h.attr(name);

  py::module_ mt = submodule(b, "metrics", "Per-robot joint scoring and the pooled aggregate report");
  // There is no constructor and the fields are read-only, so Python gets its scores from
  // score_robot and cannot put one together by hand. The recall, precision and accuracy figures
  // are properties asked from the C++ object on access.
  py::class_<RobotScore>(mt, "RobotScore", "One robot's joint counts and error samples (see score_robot).")
      .def_readonly("name", &RobotScore::name)
      .def_readonly("license_spdx", &RobotScore::license_spdx)
      .def_readonly("num_parts", &RobotScore::num_parts)
      .def_readonly("num_gt_joints", &RobotScore::num_gt_joints)
      .def_readonly("num_predicted", &RobotScore::num_predicted)
      .def_readonly("structure_matched", &RobotScore::structure_matched)
      .def_readonly("matched_pairs", &RobotScore::matched_pairs)
      .def_readonly("type_correct", &RobotScore::type_correct)
      .def_readonly("rotary_gt", &RobotScore::rotary_gt)
      .def_readonly("rotary_detected", &RobotScore::rotary_detected)
      .def_readonly("rotary_predicted", &RobotScore::rotary_predicted)
      .def_readonly("pris_gt", &RobotScore::pris_gt)
      .def_readonly("pris_detected", &RobotScore::pris_detected)
      .def_readonly("pris_predicted", &RobotScore::pris_predicted)
      .def_readonly("axis_errors_deg", &RobotScore::axis_errors_deg)
      .def_readonly("hinge_errors_m", &RobotScore::hinge_errors_m)
      .def_readonly("limit_maes", &RobotScore::limit_maes)
      .def_property_readonly("structure_recall", &RobotScore::structure_recall)
      .def_property_readonly("structure_precision", &RobotScore::structure_precision)
      .def_property_readonly("type_accuracy", &RobotScore::type_accuracy)
      .def(py::self == py::self);
  mt.def("score_robot", &score_robot, py::arg("name"), py::arg("license_spdx"), py::arg("num_parts"),
         py::arg("gt_joints"), py::arg("predictions"),
         "Scores predicted joints against a robot's true joints (matched by unordered pair of part names).");
  mt.def("_axis_angle_deg", &axis_angle_deg, py::arg("a"), py::arg("b"),
         "Angle in degrees (0..90) between two unit directions, sign ignored; 90 when not a number.");
  // The report holds values of mixed type, so the conversion tests for them in turn. A count stays
  // a Python int and a figure becomes a float: 5 is not turned into 5.0. What is neither becomes
  // None, and the key remains in the dictionary, so readers can rely on finding it.
  const auto report_dict = [](const Aggregate& a) {
    py::dict d;  // insertion order is the report's order
    for (const auto& [key, value] : a.report()) {
      if (const auto* i = std::get_if<long long>(&value)) d[py::str(key)] = *i;
      else if (const auto* x = std::get_if<double>(&value)) d[py::str(key)] = *x;
      else d[py::str(key)] = py::none();
    }
    return d;
  };
  // Starts empty in Python and is filled by calling add with one score after another. The totals
  // are exposed without setters, so they cannot be overwritten from Python.
  py::class_<Aggregate>(mt, "Aggregate", "Pooled totals of many RobotScores; report() gives the 18 figures.")
      .def(py::init<>())
      .def("add", &Aggregate::add, py::arg("s"))
      .def("report", report_dict)
      .def_readonly("robots", &Aggregate::robots)
      .def_readonly("gt_joints", &Aggregate::gt_joints)
      .def_readonly("axis_errors_deg", &Aggregate::axis_errors_deg)
      .def(py::self == py::self);

  // Both command modules get their main from the same helper and so treat argv alike; they differ
  // in the C++ entry they call.
  add_program_main(submodule(b, "run", "The kinemora-benchmark command"), &kinemora::cli::benchmark_main,
                   "Runs kinemora-benchmark with argv (the process arguments when None).");
  add_program_main(submodule(b, "scorecard", "The accuracy scorecard by input type (kinemora-scorecard)"),
                   &kinemora::cli::scorecard_main,
                   "Runs kinemora-scorecard with argv (the process arguments when None); returns its exit status.");
}

}  // namespace kinemora::python
