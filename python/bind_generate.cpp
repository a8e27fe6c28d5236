// kinemora.ros2.generate: the workspace generator. The package's one public
// name is generate_workspace; its modules `bringup` (the launch layer, spawn
// height, sensor worlds, README and NOTICE) and `control` (the control
// package and its YAML files) expose the pieces, and `stacks` (bind_stacks.cpp)
// holds the autonomy stack packages.
#include "casters.hpp"
#include "ros2_doctor_module.hpp"

#include "kinemora/ros2/generate/bringup.hpp"
#include "kinemora/ros2/generate/control.hpp"
#include "kinemora/ros2/generate/spawn_height.hpp"
#include "kinemora/ros2/generate/workspace.hpp"
#include "kinemora/ros2/generate/workspace_docs.hpp"
#include "kinemora/ros2/plan.hpp"

namespace kinemora::python {

// Declared outside the unnamed namespace on purpose of linkage: inside it, this would name a
// different function private to this file, and the call in bind_generate would not link.
void bind_stacks(py::module_& ros2, py::module_& stacks);  // bind_stacks.cpp

namespace {

namespace gen = kinemora::ros2::generate;
using std::filesystem::path;
using Joints = std::vector<JointPrediction>;

// Binds the launch-layer functions onto the module it is given; bind_generate creates that module
// and calls this once.
void bind_bringup(py::module_& b) {
  b.def(
      "generate_bringup_package",
      [](const ros2::StackPlan& plan, const path& src_root, const std::string& urdf_name, int movable_joint_count,
         double spawn_z) {
        // The keyword arguments are gathered into the generator's options struct by field name.
        // urdf_name and movable_joint_count have no default, so leaving either out is a TypeError,
        // while spawn_z falls back to the 0.0 set in this binding.
        return gen::generate_bringup_package(
            plan, src_root, {.urdf_name = urdf_name, .movable_joint_count = movable_joint_count, .spawn_z = spawn_z});
      },
      py::arg("plan"), py::arg("src_root"), py::kw_only(), py::arg("urdf_name"), py::arg("movable_joint_count"),
      py::arg("spawn_z") = 0.0,
      "Writes <robot>_bringup (worlds with sensors, package.xml, CMakeLists.txt, four launch files); returns its "
      "folder.");
  // By the formula in the docstring, a lowest point of -0.1234 gives 0.1234 + 0.05 = 0.1734,
  // rounded to 0.173, and a box wholly above the ground gives 0.05. A computed height is therefore
  // never below 0.05, which sets it apart from the 0.0 for no result.
  b.def(
      "spawn_height_for_urdf", [](const path& urdf_path) { return gen::spawn_height_for_urdf(urdf_path); },
      py::arg("urdf_path"),
      "round(max(0, -zmin) + 0.05, 3) over the URDF's rest-pose box in metres, or 0.0 when none can be computed.");
  b.def("write_readme", &gen::write_readme, py::arg("plan"), py::arg("ws_root"), "Writes ws_root/README.md.");
  b.def("write_notice", &gen::write_notice, py::arg("retrieval_provenance"), py::arg("ws_root"),
        "Writes ws_root/NOTICE, the attribution of a retrieved robot model.");
  b.def("_resolve_repo_url", &gen::resolve_repo_url, py::arg("dataset_path"), py::arg("repo"),
        "The repository's clone address from its dataset manifest, or None.");
  b.def("_controller_names", &gen::controller_names, py::arg("plan"), py::arg("movable_joint_count"));
  b.def("_autonomy_includes_src", &gen::autonomy_includes_src, py::arg("plan"));
}

// Exposes the control package's generator, the separate texts it deals in, and the seeds and joint
// kinds as underscore-named module attributes.
void bind_control(py::module_& c) {
  // The kinds are collected in a list and then frozen, so Python code can test membership but
  // can't add a kind. py::cast runs at import, so JointKind must already have its Python form by
  // then, or the import fails.
  py::list movable;
  for (JointKind k : {JointKind::REVOLUTE, JointKind::CONTINUOUS, JointKind::PRISMATIC}) movable.append(py::cast(k));
  c.attr("_MOVABLE") = py::module_::import("builtins").attr("frozenset")(movable);
  // Both seeds are copied into Python at import; rebinding them there has no effect on the C++
  // generator.
  c.attr("_DEFAULT_VELOCITY") = gen::kDefaultVelocity;
  c.attr("_DEFAULT_EFFORT") = gen::kDefaultEffort;
  c.def("generate_control_package", &gen::generate_control_package, py::arg("plan"), py::arg("src_root"),
        py::arg("joints"), py::arg("urdf_text") = py::none(),
        "Writes <robot>_control (manifest, build file, controllers.yaml, joint_limits.yaml).");
  c.def("controllers_yaml", &gen::controllers_yaml, py::arg("plan"), py::arg("joints"),
        "The text of config/controllers.yaml: controller_manager, the plan's controllers or the arm fallback.");
  c.def("joint_limits_yaml", &gen::joint_limits_yaml, py::arg("joints"), py::arg("urdf_text") = py::none(),
        "The text of config/joint_limits.yaml: the URDF's velocity and effort, else the seeds, and position "
        "limits where known, every number exact.");
  c.def("package_xml", &gen::control_package_xml, py::arg("pkg"), py::arg("robot_name"),
        "The control package's format 3 manifest, depending on every package of CONTROL_PACKAGES.");
  c.def("cmakelists", &gen::control_cmakelists, py::arg("pkg"),
        "The control package's CMakeLists.txt, installing config/.");
  c.def("_joint_name", &gen::joint_name, py::arg("child"));
  c.def("_base_frame_id", &gen::base_frame_id, py::arg("joints"));
}

}  // namespace

// Builds the module tree from the top down: ros2, then generate, then its three children, each
// created before the function that fills it. bind_stacks also receives ros2 itself, so it can
// reach beyond the stacks module.
void bind_generate(py::module_& m) {
  py::module_ ros2 = existing_or_new_submodule(m, "ros2", "The ROS 2 workflow: contracts, planning and registry");
  py::module_ g = submodule(ros2, "generate", "The ROS 2 workspace generator");
  // The optional arguments keep None and empty apart: joints=None arrives as no value, joints=[]
  // as a list with no entries. Everything after out_dir is keyword-only.
  g.def(
      "generate_workspace",
      [](const ros2::StackPlan& plan, const path& out_dir, std::optional<path> urdf_path, std::optional<path> mesh_dir,
         std::optional<Joints> joints, std::optional<std::vector<AssemblyPart>> parts,
         std::optional<Json> retrieval_provenance) {
        // The options are filled by position, so this order must match the struct's field order.
        // urdf_path and mesh_dir have the same type, so swapping them would still compile and pass
        // each path as the other. The parameters are taken by value so that they can be moved in
        // here.
        return gen::generate_workspace(plan, out_dir,
                                       {std::move(urdf_path), std::move(mesh_dir), std::move(joints), std::move(parts),
                                        std::move(retrieval_provenance)});
      },
      py::arg("plan"), py::arg("out_dir"), py::kw_only(), py::arg("urdf_path") = py::none(),
      py::arg("mesh_dir") = py::none(), py::arg("joints") = py::none(), py::arg("parts") = py::none(),
      py::arg("retrieval_provenance") = py::none(),
      "Writes the colcon workspace out_dir/<robot>_ws (the minimal skeleton without a URDF or without joints); "
      "returns its root.");
  g.def("_package_xml", &gen::skeleton_package_xml, py::arg("pkg"), py::arg("robot_name"));
  g.def("_cmakelists", &gen::skeleton_cmakelists, py::arg("pkg"));
  // Limits a star import to the generator; the underscore helpers and the three submodules are
  // still reachable by attribute.
  g.attr("__all__") = py::make_tuple("generate_workspace");
  py::module_ bringup = submodule(g, "bringup", "The bringup package, spawn height, sensor worlds, README and NOTICE");
  bind_bringup(bringup);
  py::module_ control = submodule(g, "control", "The control package: controllers.yaml and joint_limits.yaml");
  bind_control(control);
  py::module_ stacks = submodule(g, "stacks", "The autonomy stack packages (navigation, SLAM, perception) and the "
                                             "car-like controller and standalone MoveIt texts");
  bind_stacks(ros2, stacks);
}

}  // namespace kinemora::python
