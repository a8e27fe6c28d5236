// kinemora.benchmark: benchmark robots as world-frame parts with their true
// joints, from the local robot catalog or a URDF file, and the harvest of a
// folder of robot descriptions. PERMISSIVE_SPDX lists the licences a robot
// may carry to be benchmarked.
#include "casters.hpp"
#include "record_binder.hpp"

#include "kinemora/benchmark/harvest.hpp"
#include "kinemora/benchmark/robot_catalog.hpp"
#include "kinemora/benchmark/urdf_sample.hpp"

namespace kinemora::python {

void bind_benchmark(py::module_& m) {
  using namespace kinemora::benchmark;
  py::module_ b = submodule(m, "benchmark",
                            "Dataset harvester and heuristic benchmark: robots as world-frame link meshes at the "
                            "zero configuration with their ground-truth joints");
  py::module_ h = submodule(b, "harvest", "Benchmark samples and where they come from");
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
        py::gil_scoped_release release;
        return load_sample(name, catalog);
      },
      py::arg("name"), py::arg("catalog") = py::none(),
      "The sample of the robot the local catalog lists under name (catalog: KINEMORA_BENCH_CATALOG, else "
      "bench/catalog.json). RuntimeError for an unknown name or a robot that does not load.");
  h.def(
      "list_permissive_robots",
      [](const py::object& tags, const std::optional<std::filesystem::path>& catalog) {
        std::vector<std::string> wanted;  // any iterable of tag texts
        if (!tags.is_none())
          for (const auto& t : tags) wanted.push_back(py::str(t));
        py::list out;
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
  for (const char* name : {"PERMISSIVE_SPDX", "RobotSample", "list_permissive_robots", "load_robot_sample",
                           "GroundTruthJoint", "load_sample", "list_robots",
                           "load_sample_from_file", "harvest_urdf_folder"})
    b.attr(name) = h.attr(name);
}

}  // namespace kinemora::python
