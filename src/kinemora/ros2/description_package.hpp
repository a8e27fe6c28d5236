#pragma once
// The `<robot>_description` package a conversion writes: an ament_cmake
// package around a copy of the exported URDF, with every mesh that copy
// needs, a manifest and build file, an environment hook, launch files for
// RViz and the simulator, a ros2_control controller configuration, a mock
// hardware stub and an RViz configuration.
//
// export_ros2_package(out_dir, robot_name, urdf_path, mesh_dir, joints,
// parts, options) writes, under root = out_dir / package_name:
//   urdf/<file name of urdf_path>   the copy: catalog sensor blocks, the
//                                   multirotor flight block (when the
//                                   robot is one), the simulator's
//                                   ros2_control block (gazebo_control,
//                                   never for a multirotor), then every
//                                   mesh reference rewritten to
//                                   package://<package>/meshes/<name>
//   meshes/                         the referenced meshes and every mesh-like
//                                   file directly in mesh_dir unless
//                                   sweep_mesh_dir is off (mesh_bundle.hpp)
//   package.xml, CMakeLists.txt, env-hooks/<package>.dsv.in
//   launch/display.launch.py, launch/watch_rviz.launch.py, launch/gazebo.launch.py
//                                   (spawning the controllers of
//                                   config/controllers.yaml when the copy got
//                                   the simulator block loading that file)
//   config/controllers.yaml, config/ros2_control_hardware.xacro
//   rviz/<package>.rviz
//   worlds/                         (flight files of a multirotor)
// The six directories urdf, meshes, launch, config, rviz and worlds always
// exist, so the build file can install them all. Generated files replace
// files of the same name; nothing else under root is removed. The input
// URDF is only read.
//
// Names: every name that reaches a ROS file is the REP 144 form of the
// robot name (ros_robot_name), and the package is that name followed by
// "_description"; text from the URDF and the joints goes through the
// escaper of the file it lands in.
//
// Failures: an unknown `sim` is InvalidNameError before anything is
// written; a missing, unreadable or non-UTF-8 URDF raises, before any
// directory is made, and so does InvalidNameError for a URDF that names the
// joint of a single-axis joint's child otherwise than
// description_joint_name (the package would declare joints it lacks:
// normalise the names first, urdf_import/joint_names.hpp); a failure to create a directory or
// write a file raises. A sensor splice that fails leaves the copy without
// sensor blocks; a wheel detection that fails configures no drive
// controller, with a warning saying why when a continuous joint drives a
// wheel-named link. A mesh reference found nowhere (or only outside the search
// roots) and a mesh copy that fails do not stop the export: each gives one
// line in `warnings` and the reference stays as written.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"
#include "kinemora/ros2/description_files.hpp"

namespace kinemora::ros2 {

struct DescriptionPackageOptions {
  // Splice the simulator's ros2_control block into the copy.
  bool gazebo_control = false;
  // "classic" (Gazebo Classic) or "gz" (Gazebo Sim): the ros2_control
  // plugin, the launch file's simulator and the manifest's simulator
  // dependencies follow it.
  std::string sim = "classic";
  // The ROS 2 distribution the ros2_control texts are written for
  // (hardware_stub_xacro); Gazebo Classic runs on "humble" only.
  std::string distro = "humble";
  // The package whose config/controllers.yaml the simulator plugin loads;
  // absent or empty: this package.
  std::optional<std::string> controllers_pkg;
  // The wheel set the conversion found (its drive pairs); absent: the wheel
  // set detect_drive_wheels reads from the URDF text, if any.
  std::optional<DriveWheels> drive;
  // Folders searched for the URDF's meshes after mesh_dir, the URDF's folder
  // and its parent (a mesh counts only inside the folder it was found in).
  std::vector<std::filesystem::path> mesh_roots;
  // Also copy every other mesh file directly in mesh_dir (a folder of meshes
  // handed in with the URDF). A conversion's own mesh folder also holds files
  // of earlier runs and of other formats: there only the URDF's meshes are
  // the package's, so each run writes the same package.
  bool sweep_mesh_dir = true;
};

struct DescriptionPackage {
  std::filesystem::path root;       // out_dir / package_name
  std::string package_name;         // ros_robot_name(robot_name) + "_description"
  std::filesystem::path urdf_copy;  // root / "urdf" / file name of the input URDF
  std::vector<std::string> warnings;  // "[WARNING] ..." lines, in the order met
};

// The REP 144 form of a robot name: ASCII letters lower-cased, every other
// byte outside [a-z0-9_] becomes '_', runs of '_' become one, '_' at either
// end is dropped, and "robot_" goes in front when the result is empty or
// does not start with a letter. A valid package name is returned unchanged.
std::string ros_robot_name(std::string_view robot_name);

// ros_robot_name(robot_name) + "_description".
std::string description_package_name(std::string_view robot_name);

DescriptionPackage export_ros2_package(const std::filesystem::path& out_dir, const std::string& robot_name,
                                       const std::filesystem::path& urdf_path, const std::filesystem::path& mesh_dir,
                                       const std::vector<JointPrediction>& joints,
                                       const std::vector<AssemblyPart>* parts = nullptr,
                                       const DescriptionPackageOptions& options = {});

}  // namespace kinemora::ros2
