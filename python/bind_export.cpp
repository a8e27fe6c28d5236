// kinemora.export: the writers of every output format beyond the URDF, taken
// from one place. No optional simulator library is loaded when the module
// loads: MuJoCo is linked into the build, and the USD and Drake files are
// written as text.
#include "casters.hpp"
#include "planning_groups.hpp"
#include "record_binder.hpp"

#include <cerrno>

#include "kinemora/engine/errors.hpp"
#include "kinemora/engine/urdf_reader.hpp"
#include "kinemora/export/diff_drive.hpp"
#include "kinemora/export/drake.hpp"
#include "kinemora/export/moveit_groups.hpp"
#include "kinemora/export/moveit_package.hpp"
#include "kinemora/export/moveit_srdf.hpp"
#include "kinemora/export/multirotor_gazebo.hpp"
#include "kinemora/export/multirotor_package.hpp"
#include "kinemora/export/sdf.hpp"
#include "kinemora/export/usd.hpp"
#include "kinemora/export/world.hpp"
#include "kinemora/pipeline/writers.hpp"
#include "kinemora/ros2/description_files.hpp"
#include "kinemora/ros2/description_package.hpp"
#include "kinemora/ros2/templates.hpp"
#include "kinemora/validate/mjcf_export.hpp"
#include "kinemora/validate/simulate.hpp"

namespace kinemora::python {
namespace {

using std::filesystem::path;
using Parts = std::vector<AssemblyPart>;
using Joints = std::vector<JointPrediction>;

// The writers take a list of loop joints, not an optional one, so None from Python becomes an
// empty list, meaning no closed loops. The list is copied when present.
Joints joints_or_empty(const std::optional<Joints>& joints) { return joints.value_or(Joints{}); }

// A URDF the writer reads, or one the written file points a simulator at,
// must be there: otherwise Python's FileNotFoundError naming it, before
// anything is written (a Drake directives file naming no model would only
// fail later, inside Drake).
void require_file(const path& file, const char* what) {
  // With an error code, the two file checks report trouble through it instead of throwing a C++
  // filesystem error. A path that cannot be examined therefore ends in the same FileNotFoundError
  // as an absent one.
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) return;
  // Tells two cases apart: for what = "URDF", a folder of that name gives "URDF is not a file" and
  // an absent path gives "URDF not found".
  const std::string why = std::string(what) + (std::filesystem::exists(file, ec) ? " is not a file" : " not found");
  // Python's OSError family fills errno, strerror and filename from a three-item tuple, so a
  // handler can read the path from the exception's filename. Raising needs the interpreter lock,
  // so require_file must run before a lock release.
  PyErr_SetObject(PyExc_FileNotFoundError, py::make_tuple(ENOENT, why, file.string()).ptr());
  throw py::error_already_set();
}

// A conversion reports a writer's warning lines; a direct caller hears them
// as Python warnings rather than not at all.
void warn_each(const std::vector<std::string>& lines) {
  // A warning filter set to "error" makes PyErr_WarnEx return non-zero with the exception pending.
  // It is passed on at once and the lines after it are not issued. The callers warn after their
  // writer has returned, so the output may already be on disk.
  for (const std::string& line : lines)
    if (PyErr_WarnEx(PyExc_UserWarning, line.c_str(), 1) != 0) throw py::error_already_set();
}

// Named poses as generate_srdf takes them back: mappings with "name",
// "group" and "values" (joint name -> position, in the group's order), the
// form build_group_states returns.
std::vector<formats::GroupState> group_states(const py::object& states) {
  // Checks and converts in one pass and returns nothing unless the entire list is good: one bad
  // entry raises ValueError, and no partial list reaches the SRDF writer.
  std::vector<formats::GroupState> out;
  const Json list = python_to_json(states);
  // A single mapping passed without its surrounding list is refused here, instead of being walked
  // as if its values were poses.
  if (!list.is_array()) throw py::value_error("group_states must be a list of mappings, got " + list.dump());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& s = list[i];
    // Builds the error without throwing it, so both checks below share one message and the throw
    // stays visible where it happens. The index counts from 0: a fault in the second pose is
    // reported as group_states[1].
    const auto bad = [&] {
      return py::value_error("group_states[" + std::to_string(i) +
                             "]: expected a dict with 'name' and 'group' (str) and 'values' (a dict of joint name "
                             "to number), got " + s.dump());
    };
    // The order of the tests matters. Reading a missing key of a constant JSON object with [] is
    // not defined, so contains() must come before the type test of the same key, and is_object()
    // before both. The || stops at the first failure.
    if (!s.is_object() || !s.contains("name") || !s["name"].is_string() || !s.contains("group") ||
        !s["group"].is_string() || !s.contains("values") || !s["values"].is_object())
      throw bad();
    // The values start empty and are filled below; a pose with an empty "values" mapping is
    // accepted.
    formats::GroupState state{s["name"].get<std::string>(), s["group"].get<std::string>(), {}};
    for (const auto& [joint, value] : s["values"].items()) {
      // Integers and floats both pass and are stored as double, so 1 becomes 1.0. A number written
      // as text, such as "1.0", is refused instead of being parsed.
      if (!value.is_number()) throw bad();
      state.values.emplace_back(joint, value.get<double>());
    }
    out.push_back(std::move(state));
  }
  return out;
}

// The reverse of group_states, with the same three keys, so what build_group_states returns can go
// straight into generate_srdf. A state "home" of group "arm" with j1 at 0.0 becomes {'name':
// 'home', 'group': 'arm', 'values': {'j1': 0.0}}.
py::dict group_state_dict(const formats::GroupState& state) {
  py::dict values;
  // A Python dict keeps insertion order, so the joints stay in the order of the C++ list.
  for (const auto& [joint, value] : state.values) values[py::str(joint)] = value;
  py::dict out;
  out["name"] = state.name;
  out["group"] = state.group;
  out["values"] = values;
  return out;
}

// A conversion that welds the base writes a "world" link with a fixed joint
// to the root; without one the robot stands free, which is how every
// simulator reads a URDF. The direct writers take the same decision from the
// URDF the caller names, so they write what the conversion wrote beside it.
bool welded_to_world(const engine::Robot& robot) {
  // Both conditions must hold on the same joint: a floating joint below "world" leaves the robot
  // free, and so does a fixed joint between two other links. The parent name is compared exactly,
  // so "World" does not count. A robot without joints is free.
  for (const auto& joint : robot.joints)
    if (joint.type == engine::JointType::FIXED && joint.parent == "world") return true;
  return false;
}

// The ROS 2 description package and the MoveIt configuration package, with
// the pieces a caller assembles them from: the simulator's ros2_control block,
// the planning groups and the SRDF.
void bind_ros2_packages(py::module_& ex) {
  ex.def(
      "export_ros2_package",
      [](const path& out_dir, const std::string& robot_name, const path& urdf_path, const path& mesh_dir,
         const Joints& joints, const std::optional<Parts>& parts, bool gazebo_control, const std::string& sim,
         const std::optional<std::string>& controllers_pkg) {
        // Must stay ahead of the writer, which is what makes the promise true that a missing URDF
        // leaves nothing written.
        require_file(urdf_path, "URDF");
        // None for parts becomes a null pointer, which the writer can tell from an empty list. The
        // pointer refers to the argument held by this call and is valid until the lambda returns.
        ros2::DescriptionPackage made = ros2::export_ros2_package(
            out_dir, robot_name, urdf_path, mesh_dir, joints, parts ? &*parts : nullptr,
            {.gazebo_control = gazebo_control, .sim = sim, .controllers_pkg = controllers_pkg});
        warn_each(made.warnings);  // meshes found nowhere or not copied, a driven robot without a drive controller
        return made.root;
      },
      py::arg("out_dir"), py::arg("robot_name"), py::arg("urdf_path"), py::arg("mesh_dir"), py::arg("joints"),
      py::arg("parts") = py::none(), py::arg("gazebo_control") = false, py::arg("sim") = "classic",
      py::arg("controllers_pkg") = py::none(),
      "export_ros2_package(out_dir, robot_name, urdf_path, mesh_dir, joints, parts=None, gazebo_control=False, "
      "sim='classic', controllers_pkg=None) -> Path\n\n"
      "Writes the ROS 2 description package <robot>_description under out_dir, as a conversion with --ros2 "
      "does, and returns its root: a copy of the URDF in urdf/ (catalog sensors of parts as simulator plugin "
      "blocks; with gazebo_control the ros2_control block of sim, 'classic' or 'gz', loading "
      "controllers_pkg's config/controllers.yaml, this package's by default; mesh references rewritten to "
      "package:// URIs), the meshes it needs and every mesh file in mesh_dir, package.xml, CMakeLists.txt, the "
      "environment hook, the display, watch_rviz and gazebo launch files, config/controllers.yaml, the mock "
      "hardware xacro and the RViz configuration. The input URDF is only read: a missing one is a "
      "FileNotFoundError naming it, and nothing is written. Meshes found nowhere are UserWarnings.");
  ex.def(
      "generate_ros2_control_block",
      [](const Joints& joints, const std::string& robot_name, const std::string& sim,
         const std::optional<std::string>& controllers_pkg) {
        // Returns text and takes no path. inject_ros2_control below takes the same four settings
        // with the same defaults, so the block can be looked at by itself before it is spliced in.
        return ros2::ros2_control_block(joints, robot_name, sim, controllers_pkg);
      },
      py::arg("joints"), py::arg("robot_name") = "robot", py::arg("sim") = "classic",
      py::arg("controllers_pkg") = py::none(),
      "generate_ros2_control_block(joints, robot_name='robot', sim='classic', controllers_pkg=None) -> str\n\n"
      "The simulator's ros2_control element (every revolute, continuous and prismatic joint with position and "
      "velocity commands) and its plugin block loading $(find <controllers_pkg>)/config/controllers.yaml "
      "(<robot_name>_description by default); '' when no joint moves. sim is 'classic' or 'gz' "
      "(kinemora.errors.InvalidNameError otherwise).");
  ex.def(
      "inject_ros2_control",
      [](const std::string& urdf_text, const Joints& joints, const std::string& robot_name, const std::string& sim,
         const std::optional<std::string>& controllers_pkg) {
        return ros2::inject_ros2_control(urdf_text, joints, robot_name, sim, controllers_pkg);
      },
      py::arg("urdf_text"), py::arg("joints"), py::arg("robot_name") = "robot", py::arg("sim") = "classic",
      py::arg("controllers_pkg") = py::none(),
      "inject_ros2_control(urdf_text, joints, robot_name='robot', sim='classic', controllers_pkg=None) -> str\n\n"
      "urdf_text with generate_ros2_control_block spliced in before </robot>; unchanged when it already holds "
      "'<ros2_control', no joint moves, or it has no </robot>.");
  ex.def(
      "build_planning_groups",
      [](const Joints& joints) {
        // The groups leave as plain dicts by way of JSON. That is the form build_group_states and
        // generate_srdf accept, so a caller can edit a group in Python between the steps.
        py::list out;
        for (const formats::PlanningGroup& group : formats::build_planning_groups(joints))
          out.append(json_to_python(formats::to_json(group)));
        return out;
      },
      py::arg("joints"),
      "build_planning_groups(joints) -> list[dict]\n\n"
      "The MoveIt planning groups of the joint tree, each {'name', 'joints'}, on a limb 'endEffectorLink' and, "
      "on a gripper hanging below a limb, 'parentGroup' (that limb's group) and 'parentLink' (the limb link it "
      "hangs from): 'all_joints' (every movable joint), one group per limb ('arm' for a single limb), then the "
      "gripper groups. Empty when no joint moves.");
  ex.def(
      "export_moveit_config",
      [](const std::string& robot_name, const Joints& joints, const path& out_dir,
         const std::optional<std::string>& urdf_text, const std::optional<path>& urdf_path) {
        // Only a given path is checked; leaving it out is allowed and means no measured contacts.
        // The check comes before the contact measurement and the writer, so a missing file stops
        // the call early.
        if (urdf_path) require_file(*urdf_path, "URDF");
        // No distribution is named here: the mock block is written for the one the description package is
        // written for by default, as a conversion writes it.
        try {
          // The links in contact in the home pose, measured in the URDF as a conversion measures them.
          std::optional<std::vector<formats::LinkPair>> touching;
          // Measured before the package writer is called. Without a URDF path the optional stays
          // empty and the writer receives an empty list of pairs, so no collision is disabled for
          // contact at home.
          if (urdf_path) touching = validate::home_contacts(*urdf_path);
          // The path goes in beside the text because the two serve different ends: the text is
          // what the package copies, the path what its view is framed from. The result is None in
          // Python when no joint moves.
          return formats::export_moveit_config(
              robot_name, joints, out_dir, urdf_text, urdf_path,
              ros2::ros2_control_reads_mimic_params(ros2::DescriptionPackageOptions{}.distro), {},
              touching.value_or(std::vector<formats::LinkPair>{}));
        } catch (const engine::UrdfParseError& e) {
          // Without this translation the caller would see the library's parse error. ValueError
          // with the argument's name in front points to what was passed in.
          throw py::value_error(std::string("urdf_text: ") + e.what());  // the caller's text, not a file
        }
      },
      py::arg("robot_name"), py::arg("joints"), py::arg("out_dir"), py::kw_only(), py::arg("urdf_text") = py::none(),
      py::arg("urdf_path") = py::none(),
      "export_moveit_config(robot_name, joints, out_dir, *, urdf_text=None, urdf_path=None) -> Path | None\n\n"
      "Writes the MoveIt 2 configuration package <robot_name>_moveit_config under out_dir, as a conversion with "
      "--moveit true does, and returns its root; None, writing nothing, when no joint moves. urdf_text is the "
      "description package's URDF copy (copied with a mock ros2_control block, read for the robot name, the "
      "root link and the joint limits; text that does not parse is a ValueError); urdf_path, the conversion's "
      "URDF, frames the RViz view and gives the links in contact in the home pose, whose collisions the SRDF "
      "also disables (reason 'Default'; a missing one is a FileNotFoundError naming it). Both are refused before "
      "anything is written. A name that is no ROS package name is "
      "kinemora.errors.InvalidNameError.");
  ex.def("disabled_collision_pairs", &formats::disabled_collision_pairs, py::arg("joints"),
         "disabled_collision_pairs(joints) -> list[tuple[str, str]]\n\n"
         "(parent, child) of every joint, in list order, a part hung through the massless links of a joint of "
         "several axes followed by (the part it hangs from, it): the link pairs that touch at their joint, whose "
         "collisions the SRDF disables.");
  // The middle step of building an SRDF by hand: build_planning_groups gives the groups, this
  // function derives their poses from the same joints, and generate_srdf takes both. Pass the same
  // joint list to the steps, or the names will not match.
  ex.def(
      "build_group_states",
      [](const py::object& groups, const Joints& joints) {
        py::list out;
        // The Python dicts are parsed back into groups first, so a malformed group is reported
        // before a pose is worked out.
        for (const formats::GroupState& state : formats::build_group_states(planning_groups(groups), joints))
          out.append(group_state_dict(state));
        return out;
      },
      py::arg("planning_groups"), py::arg("joints"),
      "build_group_states(planning_groups, joints) -> list[dict]\n\n"
      "The 'home' and 'ready' poses of every group with joints: {'name', 'group', 'values': {joint: position}}; "
      "a mimic follower is left out, as MoveIt sets it from its leader.");
  // passive_joints arrives as a std::set, so repeated names collapse into one and the names reach
  // the writer in sorted order, whatever order the caller used. The two pair lists are vectors and
  // keep the caller's order and repeats.
  ex.def(
      "generate_srdf",
      [](const std::string& robot_name, const py::object& groups,
         const std::vector<formats::LinkPair>& disabled_pairs, const py::object& states,
         const std::vector<formats::LinkPair>& home_pairs, const std::set<std::string>& passive_joints) {
        // None and an empty list of states both mean no named poses; anything else must pass the
        // checks in group_states. The text is returned and no file is written here.
        return formats::generate_srdf(robot_name, planning_groups(groups), disabled_pairs,
                                      states.is_none() ? std::vector<formats::GroupState>{} : group_states(states),
                                      home_pairs, passive_joints);
      },
      py::arg("robot_name"), py::arg("planning_groups"), py::arg("disabled_pairs"),
      py::arg("group_states") = py::none(), py::arg("home_pairs") = std::vector<formats::LinkPair>{},
      py::arg("passive_joints") = std::set<std::string>{},
      "generate_srdf(robot_name, planning_groups, disabled_pairs, group_states=None, home_pairs=(), "
      "passive_joints=()) -> str\n\n"
      "The SRDF text: the groups (as build_planning_groups returns them), their named poses (as "
      "build_group_states returns them), one end effector per limb that a gripper group names as its "
      "'parentGroup' (the gripper's links, hanging from its 'parentLink', else the limb's endEffectorLink), one "
      "passive_joint line per name of passive_joints (joints nothing drives, which MoveIt then executes plans "
      "without), one disable_collisions line per (parent, child) pair, then one with reason 'Default' per pair of "
      "home_pairs (links in contact in the home pose). robot_name must be the URDF's own robot name, which "
      "MoveIt requires. The package writer writes generate_srdf(name, groups, disabled_collision_pairs(joints), "
      "build_group_states(groups, joints), home_pairs, passive_joints) with the pairs it measured in contact at "
      "home that no joint joins and the joints marked passive that follow no leader.");
}

}  // namespace

// Record types are bound before the functions that use them, so pybind11 can show their Python
// names in the generated signatures: Obstacle and WorldOptions before export_world,
// MultirotorSizing before size_motors. The functions taking parts and joints also rely on those
// types being bound elsewhere before they are called.
void bind_export(py::module_& m) {
  py::module_ ex = submodule(m, "export", "Simulator formats and the other writers beyond the URDF");

  RecordBinder<formats::Obstacle>(ex, "Obstacle", "A static obstacle of a world: shape box, sphere or cylinder; dims in metres; centre xyz in the world frame.")
      .field("shape", &formats::Obstacle::shape)
      .field("dims", &formats::Obstacle::dims)
      .field("xyz", &formats::Obstacle::xyz)
      .field("name", &formats::Obstacle::name)
      .finish(2)
      .def(py::self == py::self);
  // Bound after Obstacle, since its obstacles field holds values of that type.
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
        if (urdf_path) {
          require_file(*urdf_path, "URDF");
          // The model stays in the optional for the rest of the call, because both the weld
          // decision and the writer below use it.
          urdf = engine::read_urdf(*urdf_path);
        }
        // An explicit anchored wins, so False leaves the robot free even when the URDF welds it.
        // With None the URDF decides, and without a URDF the && stops at false before the empty
        // optional is read, so the robot is free.
        const bool weld = anchored.value_or(urdf && welded_to_world(*urdf));
        // The writer gets a null pointer when no URDF was named. Otherwise it borrows the model
        // read above, which lives until this lambda returns.
        formats::SdfExport written = formats::export_sdf(robot_name, parts, joints, mesh_dir, out_path,
                                                         joints_or_empty(loop_joints), weld, urdf ? &*urdf : nullptr);
        warn_each(written.warnings);  // parts left out of the model, a screw lead replaced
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
        // None gives a default WorldOptions, the same as passing WorldOptions() from Python would
        // if its fields are left alone. The model path goes to the writer unchecked by
        // require_file.
        return formats::export_world(model, out, options.value_or(formats::WorldOptions{}));
      },
      py::arg("model_sdf_path"), py::arg("out_path"), py::arg("options") = py::none(),
      "export_world(model_sdf_path, out_path, options=None) -> Path: a runnable world around an SDF model.");
  ex.def(
      "export_usd",
      [](const std::string& robot_name, const Parts& parts, const Joints& joints, const path& out_path,
         const std::optional<Joints>& loop_joints, bool anchored) {
        // No URDF is read here, so there is nothing to derive the weld from: anchored is a plain
        // flag that defaults to free. A caller who wants the same base as an export_sdf model must
        // pass the same decision to both.
        return formats::export_usd(robot_name, parts, joints, out_path, joints_or_empty(loop_joints), anchored);
      },
      py::arg("robot_name"), py::arg("parts"), py::arg("joints"), py::arg("out_path"),
      py::arg("loop_joints") = py::none(), py::kw_only(), py::arg("anchored") = false,
      "export_usd(robot_name, parts, joints, out_path, loop_joints=None, *, anchored=False) -> Path\n\n"
      "Writes the OpenUSD stage as USD text (bodies, collision meshes, mass properties, joints and drives); "
      "anchored welds the root body to the world, as a conversion with a static base does.");
  // Use this as a filter in front of export_sdf, export_usd and export_mjcf. Those functions hand
  // on the loop joints as given and do not call it themselves.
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
        // Must come before the lock is released on the next line, because a missing file raises a
        // Python exception, and that needs the lock.
        require_file(urdf_path, "URDF");
        // The compile and the save use C++ values alone, so other Python threads may run
        // meanwhile. The returned path is converted after the guard has ended.
        py::gil_scoped_release release;
        // An empty path stands for "not given" and makes the writer choose the name: arm.urdf
        // gives arm.mjcf.xml in the same folder. An empty out_path from Python has the same effect
        // as None.
        return validate::export_mjcf(urdf_path, out_path.value_or(path{}), joints_or_empty(loop_joints), floating_base);
      },
      py::arg("urdf_path"), py::arg("out_path") = py::none(), py::arg("loop_joints") = py::none(), py::kw_only(),
      py::arg("floating_base") = false,
      "export_mjcf(urdf_path, out_path=None, loop_joints=None, *, floating_base=False) -> Path\n\n"
      "MuJoCo compiles the URDF and saves it as MJCF (default: <urdf stem>.mjcf.xml beside it), with contact "
      "exclusions, a joint default, solver options and one connect constraint per loop joint (its origin_xyz a world "
      "point with every joint at zero, held in the parent body's frame). The root body is "
      "fixed, as MuJoCo reads a URDF (a published arm seldom names its 'world' link); floating_base gives it a "
      "free joint instead, as a conversion does for a robot it does not weld.");
  ex.def("mjcf_available", &validate::mjcf_available, "Whether MuJoCo can compile URDF files in this build.");
  ex.def(
      "export_drake",
      [](const path& urdf_path, const std::optional<path>& out_path, const std::optional<std::string>& robot_name,
         const std::optional<std::string>& base_link, bool weld_base) {
        // The directives merely point Drake at this file, so a missing one would not show up while
        // writing. Checking here reports it at the call that caused it.
        require_file(urdf_path, "URDF");
        // out_path loses its "not given" state and becomes an empty path, while robot_name and
        // base_link stay optional, so the writer can still tell an absent name from an empty one.
        // The braces fill the options by position, so the order of the three must follow the
        // struct.
        return formats::export_drake(urdf_path, out_path.value_or(path{}), {robot_name, base_link, weld_base});
      },
      py::arg("urdf_path"), py::arg("out_path") = py::none(), py::kw_only(), py::arg("robot_name") = py::none(),
      py::arg("base_link") = py::none(), py::arg("weld_base") = false,
      "export_drake(urdf_path, out_path=None, *, robot_name=None, base_link=None, weld_base=False) -> Path\n\n"
      "Writes Drake model directives that load the URDF and, when asked, weld its base link to the world. A "
      "missing URDF is a FileNotFoundError naming it, and nothing is written.");
  ex.def("drake_available", &formats::drake_available, "False: Drake is not part of this build (not needed to write).");

  ex.def(
      "write_diff_drive_config",
      [](const path& out_dir, const std::string& robot_name, const std::vector<Json>& drive_pairs) {
        // The entire list is converted before the writer is called. If the third of three pairs is
        // malformed, the call raises and no configuration is written for the first two.
        std::vector<joints::DrivePair> pairs;
        for (std::size_t i = 0; i < drive_pairs.size(); ++i) {
          // The reader's own words name a JSON key or type, not the argument that was wrong.
          try {
            // Only the JSON library's own errors, such as a missing key or a wrong type, are
            // reworded below. Other exceptions pass through with their own message.
            pairs.push_back(joints::drive_pair_from_json(drive_pairs[i]));
          } catch (const Json::exception&) {
            // The message names the position, counted from 0, and prints the entry as it was
            // received, so a fault in a long list can be found without a debugger.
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

  // This record links the flight functions: size_motors and inject_multirotor_gazebo return it,
  // and write_flight_files takes it. The two hover values are computed from the stored fields when
  // read and have no setter.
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
  // The defaults come from the C++ constants, but the numbers in the signature text are typed by
  // hand. Changing a constant means changing that text as well.
  ex.def(
      "size_motors",
      [](double mass, int n_rotors, double thrust_to_weight, double max_rot_velocity, double moment_constant) {
        // The three settings are passed by position and are all doubles, so swapping two of them
        // would still compile. Keep them in the order of the struct's fields.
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
        // The robot name and simulator fill the first two fields by position; the others start
        // from the struct's own defaults.
        formats::FlightPluginOptions o{robot_name, sim};
        // The two limits are overwritten only when given, so None means the writer's default and
        // not zero. An explicit 0.0 is passed on as 0.0.
        if (thrust_to_weight) o.thrust_to_weight = *thrust_to_weight;
        if (max_rot_velocity) o.max_rot_velocity = *max_rot_velocity;
        formats::FlightPlugins r = formats::inject_multirotor_gazebo(urdf_text, joints, o);
        // The pair becomes a Python tuple, and an empty sizing becomes None. A caller can test
        // that second item to see whether plugins were added in this call. The text is moved out,
        // which avoids copying the URDF once more.
        return std::make_pair(std::move(r.text), r.sizing);
      },
      py::arg("urdf_text"), py::arg("joints"), py::arg("robot_name") = "robot", py::arg("sim") = "gz",
      py::kw_only(), py::arg("thrust_to_weight") = py::none(), py::arg("max_rot_velocity") = py::none(),
      "inject_multirotor_gazebo(urdf_text, joints, robot_name='robot', sim='gz', *, thrust_to_weight=None, "
      "max_rot_velocity=None) -> (str, MultirotorSizing | None)\n\n"
      "The URDF with the multirotor flight plugins spliced in once before the root's closing tag, and the sizing "
      "used; the text unchanged and None when it is no multirotor or already carries the plugins.");
  // The last step for a multirotor: it adds to a package folder and needs the sizing that
  // inject_multirotor_gazebo returned, so that the files agree with the motor constants in the
  // URDF.
  ex.def("write_flight_files", &formats::write_flight_files, py::arg("package_root"), py::arg("robot_name"),
         py::arg("urdf_name"), py::arg("sizing"),
         "write_flight_files(package_root, robot_name, urdf_name, sizing) -> list[Path]\n\n"
         "Writes worlds/<robot>_world.sdf, model.config, config/gz_bridge.yaml, launch/flight.launch.py and "
         "FLIGHT.md into a multirotor's description package.");

  // Adds the package functions to this same module, not to a submodule, so Python sees them beside
  // the other writers.
  bind_ros2_packages(ex);

  // The package's own names in its order, then what this build adds.
  py::list all;
  // Kept by hand: a function bound above but missing here is skipped by a star import, and a name
  // listed here without a binding makes a star import fail with AttributeError. Add or remove a
  // name together with its binding.
  for (const char* name : {"export_ros2_package", "export_mjcf", "mjcf_available", "export_sdf", "export_usd",
                           "usd_available", "export_drake", "drake_available", "export_world", "WorldOptions",
                           "Obstacle", "generate_ros2_control_block", "inject_ros2_control", "build_planning_groups",
                           "export_moveit_config", "generate_srdf", "closing_loops", "write_diff_drive_config",
                           "MultirotorSizing", "size_motors", "inject_multirotor_gazebo", "write_flight_files",
                           "disabled_collision_pairs", "build_group_states"})
    all.append(name);
  ex.attr("__all__") = all;
}

}  // namespace kinemora::python
