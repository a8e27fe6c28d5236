// kinemora.export: the writers of every output format beyond the URDF, taken
// from one place. No optional simulator library is loaded when the module
// loads: MuJoCo is linked into the build, and the USD and Drake files are
// written as text.
#include "casters.hpp"
#include "record_binder.hpp"

#include "kinemora/engine/urdf_reader.hpp"
#include "kinemora/export/diff_drive.hpp"
#include "kinemora/export/drake.hpp"
#include "kinemora/export/multirotor_gazebo.hpp"
#include "kinemora/export/multirotor_package.hpp"
#include "kinemora/export/sdf.hpp"
#include "kinemora/export/usd.hpp"
#include "kinemora/export/world.hpp"
#include "kinemora/pipeline/writers.hpp"
#include "kinemora/validate/mjcf_export.hpp"

namespace kinemora::python {
namespace {

using std::filesystem::path;
using Parts = std::vector<AssemblyPart>;
using Joints = std::vector<JointPrediction>;

Joints joints_or_empty(const std::optional<Joints>& joints) { return joints.value_or(Joints{}); }

// A conversion that welds the base writes a "world" link with a fixed joint
// to the root; without one the robot stands free, which is how every
// simulator reads a URDF. The direct writers take the same decision from the
// URDF the caller names, so they write what the conversion wrote beside it.
bool welded_to_world(const engine::Robot& robot) {
  for (const auto& joint : robot.joints)
    if (joint.type == engine::JointType::FIXED && joint.parent == "world") return true;
  return false;
}

}  // namespace

void bind_export(py::module_& m) {
  py::module_ ex = submodule(m, "export", "Simulator formats and the other writers beyond the URDF");

  RecordBinder<formats::Obstacle>(ex, "Obstacle", "A static obstacle of a world: shape box, sphere or cylinder; dims in metres; centre xyz in the world frame.")
      .field("shape", &formats::Obstacle::shape)
      .field("dims", &formats::Obstacle::dims)
      .field("xyz", &formats::Obstacle::xyz)
      .field("name", &formats::Obstacle::name)
      .finish(2)
      .def(py::self == py::self);
  RecordBinder<formats::WorldOptions>(ex, "WorldOptions", "Gravity, ground plane, spawn position and obstacles of a world.")
      .field("gravity", &formats::WorldOptions::gravity)
      .field("ground", &formats::WorldOptions::ground)
      .field("spawn_xyz", &formats::WorldOptions::spawn_xyz)
      .field("obstacles", &formats::WorldOptions::obstacles)
      .finish(0);

  ex.def(
      "export_sdf",
      [](const std::string& robot_name, const Parts& parts, const Joints& joints, const path& mesh_dir,
         const path& out_path, const std::optional<Joints>& loop_joints, const std::optional<path>& urdf_path,
         std::optional<bool> anchored) {
        // The URDF is read first, so a bad one stops the export before any file is written.
        std::optional<engine::Robot> urdf;
        if (urdf_path) urdf = engine::read_urdf(*urdf_path);
        const bool weld = anchored.value_or(urdf && welded_to_world(*urdf));
        formats::SdfExport written = formats::export_sdf(robot_name, parts, joints, mesh_dir, out_path,
                                                         joints_or_empty(loop_joints), weld, urdf ? &*urdf : nullptr);
        // A conversion reports these lines (parts left out of the model, a lead replaced); a direct caller
        // hears them as Python warnings rather than not at all.
        for (const std::string& line : written.warnings)
          if (PyErr_WarnEx(PyExc_UserWarning, line.c_str(), 1) != 0) throw py::error_already_set();
        return written.path;
      },
      py::arg("robot_name"), py::arg("parts"), py::arg("joints"), py::arg("mesh_dir"), py::arg("out_path"),
      py::arg("loop_joints") = py::none(), py::kw_only(), py::arg("urdf_path") = py::none(),
      py::arg("anchored") = py::none(),
      "export_sdf(robot_name, parts, joints, mesh_dir, out_path, loop_joints=None, *, urdf_path=None, "
      "anchored=None) -> Path\n\n"
      "Writes the SDFormat model, closed loops included; display meshes are written to mesh_dir when missing. "
      "With urdf_path (the URDF written for the same joints) each joint carries that URDF's effort, velocity "
      "and dynamics, as a conversion's SDF does. anchored welds the root to the world; None decides as the "
      "URDF does (welded when it fixes its root to a 'world' link; free without a URDF). Its warning lines "
      "(parts the model leaves out, a screw lead replaced) are issued as UserWarning.");
  ex.def(
      "export_world",
      [](const path& model, const path& out, const std::optional<formats::WorldOptions>& options) {
        return formats::export_world(model, out, options.value_or(formats::WorldOptions{}));
      },
      py::arg("model_sdf_path"), py::arg("out_path"), py::arg("options") = py::none(),
      "export_world(model_sdf_path, out_path, options=None) -> Path: a runnable world around an SDF model.");
  ex.def(
      "export_usd",
      [](const std::string& robot_name, const Parts& parts, const Joints& joints, const path& out_path,
         const std::optional<Joints>& loop_joints, bool anchored) {
        return formats::export_usd(robot_name, parts, joints, out_path, joints_or_empty(loop_joints), anchored);
      },
      py::arg("robot_name"), py::arg("parts"), py::arg("joints"), py::arg("out_path"),
      py::arg("loop_joints") = py::none(), py::kw_only(), py::arg("anchored") = false,
      "export_usd(robot_name, parts, joints, out_path, loop_joints=None, *, anchored=False) -> Path\n\n"
      "Writes the OpenUSD stage as USD text (bodies, collision meshes, mass properties, joints and drives); "
      "anchored welds the root body to the world, as a conversion with a static base does.");
  ex.def("closing_loops", &pipeline::closing_loops, py::arg("joints"), py::arg("loop_joints"),
         "closing_loops(joints, loop_joints) -> list[JointPrediction]\n\n"
         "The loop joints a conversion hands its SDF, USD and MJCF writers: those that close a moving chain of "
         "the tree. A loop between two ends of one rigid body, or one that would lock its cycle still, is left "
         "out, so the written model moves as the URDF does. Pass closing_loops(result.joints, "
         "result.loop_joints) as loop_joints to write what a conversion writes.");
  ex.def("usd_available", &formats::usd_available, "True: the USD stage is written as text, no library needed.");
  ex.def(
      "export_mjcf",
      [](const path& urdf_path, const std::optional<path>& out_path, const std::optional<Joints>& loop_joints,
         bool floating_base) {
        py::gil_scoped_release release;
        return validate::export_mjcf(urdf_path, out_path.value_or(path{}), joints_or_empty(loop_joints), floating_base);
      },
      py::arg("urdf_path"), py::arg("out_path") = py::none(), py::arg("loop_joints") = py::none(), py::kw_only(),
      py::arg("floating_base") = false,
      "export_mjcf(urdf_path, out_path=None, loop_joints=None, *, floating_base=False) -> Path\n\n"
      "MuJoCo compiles the URDF and saves it as MJCF (default: <urdf stem>.mjcf.xml beside it), with contact "
      "exclusions, a joint default, solver options and one connect constraint per loop joint. The root body is "
      "fixed, as MuJoCo reads a URDF (a published arm seldom names its 'world' link); floating_base gives it a "
      "free joint instead, as a conversion does for a robot it does not weld.");
  ex.def("mjcf_available", &validate::mjcf_available, "Whether MuJoCo can compile URDF files in this build.");
  ex.def(
      "export_drake",
      [](const path& urdf_path, const std::optional<path>& out_path, const std::optional<std::string>& robot_name,
         const std::optional<std::string>& base_link, bool weld_base) {
        return formats::export_drake(urdf_path, out_path.value_or(path{}), {robot_name, base_link, weld_base});
      },
      py::arg("urdf_path"), py::arg("out_path") = py::none(), py::kw_only(), py::arg("robot_name") = py::none(),
      py::arg("base_link") = py::none(), py::arg("weld_base") = false,
      "export_drake(urdf_path, out_path=None, *, robot_name=None, base_link=None, weld_base=False) -> Path\n\n"
      "Writes Drake model directives that load the URDF and, when asked, weld its base link to the world.");
  ex.def("drake_available", &formats::drake_available, "False: Drake is not part of this build (not needed to write).");

  ex.def(
      "write_diff_drive_config",
      [](const path& out_dir, const std::string& robot_name, const std::vector<Json>& drive_pairs) {
        std::vector<joints::DrivePair> pairs;
        for (std::size_t i = 0; i < drive_pairs.size(); ++i) {
          // The reader's own words name a JSON key or type, not the argument that was wrong.
          try {
            pairs.push_back(joints::drive_pair_from_json(drive_pairs[i]));
          } catch (const Json::exception&) {
            throw py::value_error("drive_pairs[" + std::to_string(i) +
                                  "]: expected a dict with 'left' and 'right' (str), 'separation' (number) and "
                                  "'radius' (number or None), got " + drive_pairs[i].dump());
          }
        }
        return formats::write_diff_drive_config(out_dir, robot_name, pairs);
      },
      py::arg("out_dir"), py::arg("robot_name"), py::arg("drive_pairs"),
      "write_diff_drive_config(out_dir, robot_name, drive_pairs) -> Path\n\n"
      "Writes <robot_name>_diff_drive.yaml (a ROS 2 diff_drive_controller configuration) into out_dir; "
      "drive_pairs as in ConversionResult.drive_pairs (dicts with left, right, separation, radius).");

  RecordBinder<formats::MultirotorSizing>(ex, "MultirotorSizing",
                                          "Motor constants derived from the aircraft's own measured mass.")
      .field("mass", &formats::MultirotorSizing::mass)
      .field("n_rotors", &formats::MultirotorSizing::n_rotors)
      .field("motor_constant", &formats::MultirotorSizing::motor_constant)
      .field("max_rot_velocity", &formats::MultirotorSizing::max_rot_velocity)
      .field("moment_constant", &formats::MultirotorSizing::moment_constant)
      .field("thrust_to_weight", &formats::MultirotorSizing::thrust_to_weight)
      .repr()
      .finish(6)
      .def_property_readonly("hover_velocity", &formats::MultirotorSizing::hover_velocity,
                             "Rotor speed (rad/s) at which the aircraft exactly holds altitude.")
      .def_property_readonly("hover_throttle", &formats::MultirotorSizing::hover_throttle,
                             "Fraction of full rotor speed needed to hover.")
      .def(py::self == py::self);
  ex.def(
      "size_motors",
      [](double mass, int n_rotors, double thrust_to_weight, double max_rot_velocity, double moment_constant) {
        return formats::size_motors(mass, n_rotors, {thrust_to_weight, max_rot_velocity, moment_constant});
      },
      py::arg("mass"), py::arg("n_rotors"), py::kw_only(),
      py::arg("thrust_to_weight") = formats::kDefaultThrustToWeight,
      py::arg("max_rot_velocity") = formats::kDefaultMaxRotVelocity,
      py::arg("moment_constant") = formats::kDefaultMomentConstant,
      "size_motors(mass, n_rotors, *, thrust_to_weight=2.0, max_rot_velocity=1000.0, moment_constant=0.016)"
      " -> MultirotorSizing");
  ex.def(
      "inject_multirotor_gazebo",
      [](const std::string& urdf_text, const Joints& joints, const std::string& robot_name, const std::string& sim,
         std::optional<double> thrust_to_weight, std::optional<double> max_rot_velocity) {
        formats::FlightPluginOptions o{robot_name, sim};
        if (thrust_to_weight) o.thrust_to_weight = *thrust_to_weight;
        if (max_rot_velocity) o.max_rot_velocity = *max_rot_velocity;
        formats::FlightPlugins r = formats::inject_multirotor_gazebo(urdf_text, joints, o);
        return std::make_pair(std::move(r.text), r.sizing);
      },
      py::arg("urdf_text"), py::arg("joints"), py::arg("robot_name") = "robot", py::arg("sim") = "gz",
      py::kw_only(), py::arg("thrust_to_weight") = py::none(), py::arg("max_rot_velocity") = py::none(),
      "inject_multirotor_gazebo(urdf_text, joints, robot_name='robot', sim='gz', *, thrust_to_weight=None, "
      "max_rot_velocity=None) -> (str, MultirotorSizing | None)\n\n"
      "The URDF with the multirotor flight plugins spliced in once before the root's closing tag, and the sizing "
      "used; the text unchanged and None when it is no multirotor or already carries the plugins.");
  ex.def("write_flight_files", &formats::write_flight_files, py::arg("package_root"), py::arg("robot_name"),
         py::arg("urdf_name"), py::arg("sizing"),
         "write_flight_files(package_root, robot_name, urdf_name, sizing) -> list[Path]\n\n"
         "Writes worlds/<robot>_world.sdf, model.config, config/gz_bridge.yaml, launch/flight.launch.py and "
         "FLIGHT.md into a multirotor's description package.");

  // The names this build offers, in the package's order; the ROS 2 and
  // MoveIt package writers join when they land.
  py::list all;
  for (const char* name : {"export_mjcf", "mjcf_available", "export_sdf", "export_usd", "usd_available",
                           "export_drake", "drake_available", "export_world", "WorldOptions", "Obstacle",
                           "closing_loops", "write_diff_drive_config", "MultirotorSizing", "size_motors", "inject_multirotor_gazebo",
                           "write_flight_files"})
    all.append(name);
  ex.attr("__all__") = all;
}

}  // namespace kinemora::python
