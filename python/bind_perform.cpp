// kinemora.ros2.perform: the humanoid performance package (a humanoid export
// spawned in Gazebo and looping one canned motion), its motion library and
// the Gazebo text blocks it writes.
#include "casters.hpp"
#include "record_binder.hpp"

#include "kinemora/ros2/perform/humanoid_urdf.hpp"
#include "kinemora/ros2/perform/motions.hpp"
#include "kinemora/ros2/perform/package.hpp"

namespace kinemora::python {
namespace {

namespace fs = std::filesystem;
using namespace kinemora::ros2::perform;

// Both records are registered before the function that names them, because pybind11 writes a
// function's signature text at the moment of def() and falls back to the raw C++ type name for a
// class it does not know yet.
void bind_package(py::module_& m) {
  RecordBinder<PerformanceOptions>(m, "PerformanceOptions", "How a performance package is made from a humanoid export.")
      .field("robot_name", &PerformanceOptions::robot_name)
      .field("urdf_name", &PerformanceOptions::urdf_name)
      .field("pin_base", &PerformanceOptions::pin_base)
      .field("default_motion", &PerformanceOptions::default_motion)
      .field("driver", &PerformanceOptions::driver)
      .field("walk", &PerformanceOptions::walk)
      .field("face_yaw", &PerformanceOptions::face_yaw)
      .repr()
      .finish(0);
  RecordBinder<PerformancePackage>(m, "PerformancePackage", "The written package: its folder, name, joints and motions.")
      .field("path", &PerformancePackage::path)
      .field("package_name", &PerformancePackage::package_name)
      .field("joints", &PerformancePackage::joints)
      .field("motions", &PerformancePackage::motions)
      .field("missing_meshes", &PerformancePackage::missing_meshes)
      .repr()
      .finish(0);
  // The lambda is needed for two reasons: it maps None to default options, and it lets the GIL go
  // around the work. The None default arrives as an empty optional.
  m.def(
      "generate_performance_package",
      [](const fs::path& export_dir, const fs::path& out_dir, const std::optional<PerformanceOptions>& options) {
        // pybind11 has turned the arguments into C++ values before this body runs, so no Python
        // object is touched while the lock is away and other Python threads can run during the
        // file work. The guard's destructor takes the lock back before the returned package is
        // converted, and also when an exception leaves the call, so the translation into a Python
        // error runs with the lock held.
        py::gil_scoped_release release;
        return generate_performance_package(export_dir, out_dir, options.value_or(PerformanceOptions{}));
      },
      py::arg("export_dir"), py::arg("out_dir"), py::arg("options") = py::none(),
      "Writes out_dir/<robot>_perform from the humanoid export's URDF (options.urdf_name, else the first *.urdf "
      "in name order) and its meshes/: URDF, world, controllers (ros2_control only), motions.json, launch file, "
      "player, package.xml, CMakeLists.txt, README.md. ValueError for an export without a URDF, without movable "
      "joints or whose joints do not form a tree; InvalidNameError for a name that is no ROS name. Nothing is "
      "written before every check passed.");
}

void bind_motions(py::module_& m) {
  m.attr("DEFAULT_MOTION") = std::string(kDefaultMotion);
  // The two calls must yield iterators into the same container, so known_bases() has to hand out
  // one lasting object. If it returned a new container by value, begin and end would belong to two
  // different temporaries. The attribute is a Python list made once, at import.
  m.attr("KNOWN_BASES") = py::cast(std::vector<std::string>(known_bases().begin(), known_bases().end()));
  // The conversion runs on each call, unlike the two attributes above, which are fixed at import.
  m.def("motions", [] { return json_to_python(motions()); },
        "The motion library: name -> motion (period, advance, description, tracks), in library order.");
  m.def("known_motions", &known_motions, "The motion names, in library order.");
  m.def("motions_json", &motions_json, py::arg("indent") = 2,
        "The text of config/motions.json: {\"motions\": the library, \"default\": DEFAULT_MOTION}.");
  m.def("sample_track", &sample_track, py::arg("keys"), py::arg("phase"),
        "A track's angle at phase (taken modulo 1): linear between the keys ([phase, angle] pairs) around it, "
        "held at the first and last key, never across the wrap.");
  // JointRole has to be registered ahead of joint_angles, which takes a vector of it; this way the
  // signature text of that function shows the Python class name.
  RecordBinder<JointRole>(m, "JointRole", "One joint of a joint table: its name and its (base, side) pair.")
      .field("name", &JointRole::name)
      .field("base", &JointRole::base)
      .field("side", &JointRole::side)
      .repr()
      .finish(3);
  m.def(
      "joint_angles",
      [](const Json& motion, const std::vector<JointRole>& joints, double phase) {
        // The GIL stays held here, since the loop creates Python tuples as it goes. The result is
        // a list of pairs and not a dict, so it keeps the order in which joint_angles yields the
        // joints, and two entries with one name would both remain.
        py::list out;
        for (const auto& [name, angle] : joint_angles(motion, joints, phase)) out.append(py::make_tuple(name, angle));
        return out;
      },
      py::arg("motion"), py::arg("joints"), py::arg("phase"),
      "(name, angle) for every joint of the table at phase: 0.0 unless a track of its base (and side) sets it; a "
      "right-side joint sampled at phase + right_phase and negated when the track mirrors.");
  m.def("base_side", &base_side, py::arg("joint_name"),
        "(base, side) of a joint name: one leading 'j_' dropped, then 'left_'/'right_' split off; else 'center'.");
}

void bind_gazebo(py::module_& m) {
  m.attr("WALK_RAIL_JOINT") = std::string(kWalkRailJoint);
  // A function pointer carries no C++ default arguments, so yaw = 0.0 and walk = false have to be
  // spelled out here. Python callers get these values whatever the C++ declaration says, so a
  // changed default must be changed here as well.
  m.def("pin_base_to_world", &pin_base_to_world, py::arg("urdf_text"), py::arg("root_link"), py::arg("lift"),
        py::arg("yaw") = 0.0, py::arg("walk") = false,
        "The URDF text with a world link and a fixed joint to root_link at height lift and yaw (walking: a "
        "carriage on the prismatic rail WALK_RAIL_JOINT); unchanged when it already has a world link.");
  m.def("cmd_topic", &cmd_topic, py::arg("robot_name"), py::arg("joint"), "The command topic of one joint's Gazebo controller.");
  m.def("joint_position_controllers", &joint_position_controllers, py::arg("joints"), py::arg("robot_name"),
        "One Gazebo JointPositionController block per joint, the walk rail with firmer gains.");
  m.def("world_sdf", &world_sdf, py::arg("robot_name"), "The text of worlds/<robot>_world.sdf.");
  m.def("controllers_yaml", &controllers_yaml, py::arg("joints"), py::arg("update_rate") = 200,
        "The text of config/controllers.yaml: the broadcaster and the trajectory controller over the joints.");
}

}  // namespace

// Needs the ros2 submodule to be on m already, so the code that creates it must run first. The
// three helpers then fill the same perform module, and the list of public names is attached last.
void bind_perform(py::module_& m) {
  // The attribute is looked up when it is converted to a module; without ros2 on m this raises
  // AttributeError and the import fails.
  py::module_ ros2 = m.attr("ros2");
  py::module_ perform = submodule(ros2, "perform", "A humanoid export performing canned motions in Gazebo");
  bind_package(perform);
  bind_motions(perform);
  bind_gazebo(perform);
  py::list all;
  // This list is kept by hand and must follow the defs above. A name in it that the module lacks
  // makes "from ... import *" fail, while a binding left out of it, such as the constants
  // DEFAULT_MOTION, KNOWN_BASES and WALK_RAIL_JOINT, is still reachable as an attribute but is not
  // brought in by a star import.
  for (const char* name : {"PerformanceOptions", "PerformancePackage", "generate_performance_package", "motions",
                           "known_motions", "motions_json", "sample_track", "JointRole", "joint_angles", "base_side",
                           "pin_base_to_world", "cmd_topic", "joint_position_controllers", "world_sdf",
                           "controllers_yaml"})
    all.append(name);
  perform.attr("__all__") = all;
}

}  // namespace kinemora::python
