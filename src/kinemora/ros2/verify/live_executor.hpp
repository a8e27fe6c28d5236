#pragma once
// The executor that can launch a built workspace: a SubprocessExecutor whose
// can_launch asks the host for ros2, colcon and a simulator, and whose
// launch_and_observe starts the bringup launch in a session of its own,
// probes the running graph (node list, controller list), records every topic,
// runs the live observer program inside the graph, and tears it all down.
//
// Every child process of one call sees the caller's environment (less its
// secrets) with one ROS_DOMAIN_ID, drawn anew per call unless the executor
// pins one, so the probes see this launch's graph and nothing else on the
// host. The launch and the recorder read the workspace's install/setup.bash
// through a login shell; the probes and the observer ("python3" on PATH) are
// started directly, so ros2 and rclpy must be reachable from the caller's
// own environment.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/ros2/verify/executor.hpp"
#include "kinemora/ros2/verify/live.hpp"
#include "kinemora/ros2/verify/live_process.hpp"
#include "kinemora/running_program.hpp"

namespace kinemora::ros2::verify {

// The observer program, shipped as package data:
// <data root>/ros2/verify/_live_observer.py (its existence is not tested).
std::filesystem::path observer_script();

// The bounds of one call's waits, in seconds.
struct LiveTimings {
  double probe_timeout = 10.0;                 // node list, controller list
  double observer_grace = 20.0;                // the observer's limit beyond observe_time
  double stop_timeout = kTerminateTimeoutS;    // interrupt to kill, launch and recorder
  double kill_wait = kKillWaitS;               // after a kill
  double drain_wait = 5.0;                     // for the end of the launch's output
  double settle_poll = 0.5;                    // between exit tests while settling
};

class LiveSubprocessExecutor : public SubprocessExecutor, public LiveLauncher {
 public:
  explicit LiveSubprocessExecutor(bool can_launch_live = false, std::optional<int> pinned_domain = std::nullopt)
      : SubprocessExecutor(can_launch_live), ros_domain_id(pinned_domain) {}

  // ros2, colcon and one of gz, gazebo, ign on PATH, asked in that order and
  // only as far as the answer is open. can_launch_live is not consulted.
  bool can_launch() override;
  LiveLauncher* launcher() override { return this; }

  // Throws std::system_error only when the launch cannot be started at all
  // (no bash, no workspace folder); every other failure is in the result.
  // Whatever ends the call, the launch, the recorder and the drain are
  // stopped before it returns or throws.
  LiveBringupResult launch_and_observe(const std::filesystem::path& ws_dir, const std::string& bringup_pkg,
                                       double settle_time = kDefaultSettleTimeS,
                                       double observe_time = kDefaultObserveTimeS,
                                       const std::vector<std::string>& launch_args = {}) override;

  // Starts `ros2 bag record -a -o bag_dir` through the login shell in
  // `ws_dir`, in a session of its own, output discarded. None when ros2 is
  // not on PATH, when anything exists at `bag_dir` (an earlier recording is
  // never added to), or when the shell cannot be started. Creates the
  // parents of `bag_dir` (an error there throws), never `bag_dir` itself.
  std::unique_ptr<RunningProgram> start_bag_recording(const std::filesystem::path& ws_dir,
                                                      const std::filesystem::path& bag_dir, const EnvOverlay& domain_env);

  std::optional<int> ros_domain_id;  // pinned for every call, unchecked; none: drawn per call
  LiveTimings timings;
};

// Fills `result` from an observer document: tf_edges, joint_states (NaN kept),
// node_names when still empty, observer_error from "error", costmap, and
// mission_evidence with the final pose when "odom_pose" is an object. A
// document of another shape throws std::invalid_argument.
void apply_observer_document(LiveBringupResult& result, const Json& document);

// "observer produced no output (exit <code>): <last 500 characters>".
std::string observer_no_output_message(const ExecResult& observer);

}  // namespace kinemora::ros2::verify
