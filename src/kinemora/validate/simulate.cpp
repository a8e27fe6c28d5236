#include "kinemora/validate/simulate.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

#include "kinemora/parallel.hpp"
#include "kinemora/timings.hpp"
#include "kinemora/validate/joint_screen.hpp"
#include "kinemora/validate/mujoco_body.hpp"
#include "kinemora/validate/sim_input.hpp"

namespace kinemora::validate {

namespace {

// Joints screened a few per body over the threads: each screen moves its own
// joint alone and leaves it at 0.0, so every result is the one a single body
// screening the joints in order gives. A screen that throws ends its body's
// share; the error of the first such joint in order is the one thrown, as a
// loop in order would have thrown it (the joints after it were not needed).
std::vector<SimJointResult> screen_joints(MujocoBody& body, const std::vector<ScreenedJoint>& joints,
                                          const ScreenTuning& tuning, const std::set<std::string>& estimate_for,
                                          std::size_t twin_state_budget) {
  // Each further body holds a copy of the engine's state (MiB even for a
  // small robot) and costs more to make than screening a robot's joints
  // takes, so their sum is bounded: the screen does not raise the
  // conversion's peak memory.
  constexpr std::size_t kMostBodies = 8;
  const std::size_t affordable = 1 + twin_state_budget / std::max<std::size_t>(body.state_bytes(), 1);
  const std::size_t bodies =
      std::min({joints.size(), static_cast<std::size_t>(thread_limit()), kMostBodies, affordable});
  std::vector<SimJointResult> results(joints.size());
  std::vector<std::exception_ptr> failures(joints.size());
  parallel_for_index(bodies, [&](std::size_t b) {
    std::unique_ptr<MujocoBody> own;
    MujocoBody* screen_body = &body;
    for (std::size_t j = b; j < joints.size(); j += bodies) {
      try {
        if (b > 0 && !own) {
          own = body.twin();
          screen_body = own.get();
        }
        results[j] = screen_joint(*screen_body, joints[j], tuning, estimate_for.count(joints[j].child) > 0);
      } catch (...) {
        failures[j] = std::current_exception();
        return;
      }
    }
  });
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return results;
}

// The screen's body of the URDF: the copy that hangs welded links from the
// root, or the copy as written when the engine refuses that one. `input`
// keeps the copy the body was loaded from.
std::unique_ptr<MujocoBody> load_screen_body(const std::filesystem::path& urdf_path,
                                             const std::vector<std::filesystem::path>& mesh_folders,
                                             EngineInput& input) {
  input = prepare_engine_input(urdf_path, EngineCopy::Screen, mesh_folders);
  const ScopedTiming timing("physics-screen/load");
  try {
    return std::make_unique<MujocoBody>(input.urdf_path(), input.links());
  } catch (const SimEngineError&) {
    if (input.links().empty()) throw;
    // The engine's error texts number the bodies, as it numbers them in
    // the tree as written; and a copy whose bodies do not come out as
    // expected cannot be placed. The copy as written says what happens.
    input = prepare_engine_input(urdf_path, EngineCopy::ScreenAsWritten, mesh_folders);
    return std::make_unique<MujocoBody>(input.urdf_path());
  }
}

}  // namespace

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
    EngineInput input;
    const std::unique_ptr<MujocoBody> body = load_screen_body(urdf_path, options.mesh_folders, input);
    const ScopedTiming timing("physics-screen/joints");
    const std::vector<ScreenedJoint> joints = body->movable_joints(input.joint_types());
    report.results = screen_joints(*body, joints, tuning, names, options.twin_state_budget);
    report.available = true;
  } catch (const std::exception& e) {
    report.available = false;
    report.results.clear();
    report.error = e.what();
  }
  return report;
}

std::optional<std::vector<std::pair<std::string, std::string>>> home_contacts(
    const std::filesystem::path& urdf_path, const std::vector<std::filesystem::path>& mesh_folders) {
  if (!simulate_available() || !mujoco_load_problem().empty()) return std::nullopt;
  try {
    EngineInput input;
    const std::unique_ptr<MujocoBody> body = load_screen_body(urdf_path, mesh_folders, input);
    // The home pose: every joint at 0, or at the bound nearer 0 when its
    // range leaves 0 out, as a planner's simulated hardware starts.
    for (const ScreenedJoint& j : body->movable_joints(input.joint_types()))
      if (j.upper >= j.lower && (j.lower > 0.0 || j.upper < 0.0)) body->set_joint(j.id, j.lower > 0.0 ? j.lower : j.upper);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [a, b] : body->overlapping_links()) {
      std::string first = body->link_name(a), second = body->link_name(b);
      if (second < first) std::swap(first, second);
      pairs.emplace_back(std::move(first), std::move(second));
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return pairs;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace kinemora::validate
