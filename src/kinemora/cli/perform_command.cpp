// The `perform` command: a humanoid export directory becomes the
// <robot>_perform package, and the report says where it went and how to
// launch it. Errors of the generator are not caught: they end the program
// with status 1 before any report line.
#include <numbers>
#include <string>

#include "kinemora/cli/handlers.hpp"
#include "kinemora/ros2/perform/package.hpp"

namespace kinemora::cli {

int cmd_perform(Namespace& args, Console& console) {
  namespace perform = ros2::perform;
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
  console.out << "[perform] run: ros2 launch " << made.package_name << " perform.launch.py motion:=" << options.default_motion
              << "\n";
  return 0;
}

}  // namespace kinemora::cli
