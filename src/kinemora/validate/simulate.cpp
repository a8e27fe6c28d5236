#include "kinemora/validate/simulate.hpp"

#include <exception>

#include "kinemora/validate/joint_screen.hpp"
#include "kinemora/validate/mujoco_body.hpp"
#include "kinemora/validate/sim_input.hpp"

namespace kinemora::validate {

// The engine is linked into the library, so it is always present; whether
// the linked library is usable is asked when a screen runs.
bool simulate_available() noexcept { return true; }

SimReport simulate_urdf(const std::filesystem::path& urdf_path, const SimulateOptions& options) {
  SimReport report;
  if (!simulate_available()) {
    report.engine = "mujoco-missing";
    return report;
  }
  if (std::string problem = mujoco_load_problem(); !problem.empty()) {
    report.engine = "mujoco-missing";
    report.error = problem;
    return report;
  }
  report.engine = "mujoco";
  const std::set<std::string> no_names;
  const std::set<std::string>& names = options.estimate_limits_for ? *options.estimate_limits_for : no_names;
  const ScreenTuning tuning{options.samples, options.motion_eps, options.penetration_tol};
  try {
    const EngineInput input = prepare_engine_input(urdf_path, false);
    MujocoBody body(input.urdf_path());
    std::vector<SimJointResult> results;
    for (const ScreenedJoint& joint : body.movable_joints(input.joint_types())) {
      results.push_back(screen_joint(body, joint, tuning, names.count(joint.child) > 0));
    }
    report.available = true;
    report.results = std::move(results);
  } catch (const std::exception& e) {
    report.available = false;
    report.results.clear();
    report.error = e.what();
  }
  return report;
}

}  // namespace kinemora::validate
