// kinemora.rl: the reinforcement-learning assets of a conversion, with the
// submodules randomization, isaac_lab and teleop. The package exports
// build_randomization, RandomizationSpec, export_isaac_lab_env,
// build_teleop_mapping, TeleopMapping and export_teleop, in that order.
#include "casters.hpp"

#include "kinemora/rl/isaac_lab.hpp"
#include "kinemora/rl/randomization.hpp"
#include "kinemora/rl/teleop.hpp"

namespace kinemora::python {
namespace {

using namespace kinemora::rl;
using namespace pybind11::literals;

// Goes through Python's str(), so text and pathlib.Path objects both work: Path("out/rl") becomes
// "out/rl". Any object with a text form is accepted, so a caller that lets None mean "not given"
// has to test for it before calling this.
std::filesystem::path path_of(const py::handle& h) { return std::filesystem::path(py::str(h).cast<std::string>()); }

}  // namespace

void bind_rl(py::module_& m) {
  py::module_ rl = submodule(m, "rl", "Reinforcement-learning assets: randomization ranges, Isaac Lab scaffold, teleop");
  py::module_ randomization = submodule(rl, "randomization", "Domain-randomization ranges from how uncertain each value is");
  py::module_ isaac_lab = submodule(rl, "isaac_lab", "The Isaac Lab environment scaffold of a conversion");
  py::module_ teleop = submodule(rl, "teleop", "Keyboard teleoperation mapping and driver script");

  // The class is registered before the functions that take or return it, so that the signatures
  // pybind11 writes into their docstrings show the Python name and not the C++ one.
  py::class_<RandomizationSpec>(randomization, "RandomizationSpec",
                                "Randomization ranges of one conversion: joints, links and physics sweeps.")
      .def(py::init([](std::string robot_name, Json joints, Json links, Json physics) {
             // Aggregate initialization fills the fields by position. joints, links and physics
             // all have the type Json, so a changed field order in RandomizationSpec would still
             // compile here and put values in the wrong fields.
             return RandomizationSpec{std::move(robot_name), std::move(joints), std::move(links), std::move(physics)};
           }),
           "robot_name"_a, "joints"_a = Json::array(), "links"_a = Json::array(), "physics"_a = Json::object())
      .def_readwrite("robot_name", &RandomizationSpec::robot_name)
      .def_readwrite("joints", &RandomizationSpec::joints)
      .def_readwrite("links", &RandomizationSpec::links)
      .def_readwrite("physics", &RandomizationSpec::physics)
      .def("to_dict", &RandomizationSpec::to_dict, "The JSON form, tagged \"kinemora.rl.randomization/1\".");
  randomization.def("build_randomization", &build_randomization, "result"_a,
                    "build_randomization(result) -> RandomizationSpec: the ranges of a ConversionResult.");
  randomization.def("_limit_uncertainty", &limit_uncertainty, "source"_a, "confidence"_a,
                    "Half-width fraction of a joint's limit range (0.05 to 0.3).");

  // Wrapped in a lambda because the C++ function returns a struct with no Python class; its three
  // members are copied into a plain dict. With spec left at None the optional is empty, and the
  // C++ function receives it that way.
  isaac_lab.def(
      "export_isaac_lab_env",
      [](const pipeline::ConversionResult& result, const py::object& usd_path, const py::object& out_dir,
         const std::optional<RandomizationSpec>& spec) {
        // The two locations are passed differently: usd_path stays text, exactly as str() gives
        // it, while out_dir becomes a filesystem path.
        const IsaacLabFiles f = export_isaac_lab_env(result, py::str(usd_path).cast<std::string>(), path_of(out_dir), spec);
        py::dict out;
        out["env_cfg"] = f.env_cfg;
        out["randomization"] = f.randomization;
        out["readme"] = f.readme;
        return out;
      },
      "result"_a, "usd_path"_a, "out_dir"_a, "spec"_a = py::none(),
      "export_isaac_lab_env(result, usd_path, out_dir, spec=None) -> {'env_cfg', 'randomization', 'readme'}: the "
      "three paths written.");

  py::class_<TeleopMapping>(teleop, "TeleopMapping", "Key pairs and steps of every movable joint.")
      .def(py::init([](std::string robot_name, Json joints) { return TeleopMapping{std::move(robot_name), std::move(joints)}; }),
           "robot_name"_a, "joints"_a = Json::array())
      .def_readwrite("robot_name", &TeleopMapping::robot_name)
      .def_readwrite("joints", &TeleopMapping::joints)
      .def("to_dict", &TeleopMapping::to_dict, "The JSON form, tagged \"kinemora.rl.teleop/1\".");
  teleop.def("build_teleop_mapping", &build_teleop_mapping, "result"_a,
             "build_teleop_mapping(result) -> TeleopMapping: keys and steps of the result's movable joints.");
  // Works like the Isaac Lab export: paths go in as any object with a text form, the result struct
  // comes out as a dict, and None for mapping arrives as an empty optional.
  teleop.def(
      "export_teleop",
      [](const pipeline::ConversionResult& result, const py::object& out_dir, const std::optional<TeleopMapping>& mapping) {
        const TeleopFiles f = export_teleop(result, path_of(out_dir), mapping);
        py::dict out;
        out["mapping"] = f.mapping;
        out["driver"] = f.driver;
        return out;
      },
      "result"_a, "out_dir"_a, "mapping"_a = py::none(),
      "export_teleop(result, out_dir, mapping=None) -> {'mapping', 'driver'}: the two paths written.");

  py::list all;
  // The table holds pointers to the local module handles, so those must stay alive until the loop
  // is done. Its order is the order of __all__.
  const std::pair<py::module_*, const char*> names[] = {
      {&randomization, "build_randomization"}, {&randomization, "RandomizationSpec"},
      {&isaac_lab, "export_isaac_lab_env"},    {&teleop, "build_teleop_mapping"},
      {&teleop, "TeleopMapping"},              {&teleop, "export_teleop"}};
  for (const auto& [module, name] : names) {
    // Each name is read back from its submodule, so the loop has to come after all definitions; a
    // name not yet defined raises AttributeError and the import fails. Both places then share one
    // object: rl.TeleopMapping is rl.teleop.TeleopMapping.
    rl.attr(name) = module->attr(name);
    all.append(name);
  }
  rl.attr("__all__") = all;
}

}  // namespace kinemora::python
