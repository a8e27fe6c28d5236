// The `perform` command: a humanoid export directory becomes the
// <robot>_perform package, and the report says where it went and how to
// launch it. Errors of the generator are not caught: they end the program
// with status 1 before any report line.
#include <algorithm>
#include <filesystem>
#include <numbers>
#include <string>

#include "kinemora/cli/handlers.hpp"
#include "kinemora/ros2/perform/humanoid_urdf.hpp"
#include "kinemora/ros2/perform/package.hpp"

namespace kinemora::cli {

int cmd_perform(Namespace& args, Console& console) {
  namespace perform = ros2::perform;
  namespace fs = std::filesystem;
  const std::string motion = args.text("motion");
  perform::PerformanceOptions options;
  options.robot_name = args.opt_text("name");
  options.pin_base = !args.flag("no_pin");
  options.walk = args.flag("walk");
  // An explicit "-m wave" counts like the default: walking makes "walk" the default motion.
  options.default_motion = options.walk && motion == perform::kDefaultMotion ? std::string("walk") : motion;
  options.driver = args.text("driver");
  options.face_yaw = args.flag("reverse") ? std::numbers::pi : 0.0;
  const perform::PerformancePackage made =
      perform::generate_performance_package(args.text("export_dir"), args.text("output"), options);
  std::string names;
  for (std::size_t i = 0; i < made.motions.size(); ++i) names += (i ? ", " : "") + made.motions[i];
  console.out << "[perform] wrote " << made.package_name << " (" << made.joints.size() << " joints) -> "
              << made.path.string() << "\n";
  console.out << "[perform] motions: " << names << "\n";
  console.out << "[perform] run: ros2 launch " << made.package_name
              << " perform.launch.py motion:=" << options.default_motion << "\n";
  if (!made.missing_meshes.empty()) {
    const fs::path looked = fs::path(args.text("export_dir")) / "meshes";
    console.err << "[perform] warning: " << made.missing_meshes.size()
                << " mesh file(s) the URDF names are not among the files directly in " << looked.string()
                << " (first: " << made.missing_meshes.front()
                << "), which are all the package carries: their package:// references dangle and Gazebo shows "
                   "those links without them\n";
  }
  // The motions address joints by role; a robot whose joint names carry none
  // (FL_KFE, joint_3) gets a package that launches and then stands still.
  const bool any_role = std::any_of(made.joints.begin(), made.joints.end(), [](const std::string& joint) {
    return perform::known_bases().contains(perform::base_side(joint).first);
  });
  if (!any_role)
    console.err << "[perform] warning: no joint of " << made.package_name
                << " is named for a role the motions move (left_knee, right_shoulder_pitch, torso, ...; a leading "
                   "j_ is allowed), so the robot will stand still: rename the joints, or add tracks whose base is a "
                   "joint's name to config/motions.json\n";
  return 0;
}

}  // namespace kinemora::cli
