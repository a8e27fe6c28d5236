#pragma once
// The host preflight: before a live launch, ask the host whether the
// simulator program answers, whether `ros2` resolves the Gazebo
// ros2_control plugin package, whether several Gazebo Transport generations
// are registered side by side, and whether the ROS-Gazebo bridge links the
// same Transport major as the simulator core. Each problem is a named,
// actionable issue; blocking ones stop the live stages.
//
// gather_probe is the only step with side effects: it looks programs up on
// PATH and runs them (no shell unless "bash" itself is run) through a
// HostAccess, whose real form is the project's one child-process runner
// under a 15 s limit. evaluate_probe is pure, so every rule can be driven by
// hand-made probes on a host with neither ROS 2 nor Gazebo.
//
// A Gazebo Sim host whose plugin package resolves only under its
// Fortress-era name (ign_ros2_control) counts as having the plugin, but the
// generated description loads gz_ros2_control: that is reported as a
// warning naming both, not passed silently.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/isolated.hpp"
#include "kinemora/json.hpp"
#include "kinemora/ros2/plan.hpp"

namespace kinemora::ros2::verify {

inline constexpr double kPreflightTimeoutS = 15.0;

struct PreflightIssue {
  std::string check;  // "sim_launchable", "control_plugin", "transport_consistency", "ros_gz_generation_match"
  bool blocking = false;
  std::string message;

  bool operator==(const PreflightIssue&) const = default;
  // "check", "blocking", "message".
  Json to_dict() const;
};

struct EnvironmentProbe {
  bool sim_binary_on_path = false;
  std::optional<bool> sim_version_check_ok;    // absent: no version query ran
  std::string sim_version_check_output;        // first 300 characters, or "command did not complete"
  bool ros2_on_path = true;
  std::optional<bool> control_plugin_resolvable;  // absent: no `ros2`
  std::vector<std::string> transport_majors;      // "libgz-transport13.so", ...
  std::optional<std::string> ros_gz_bridge_transport_major;  // "gz-transport13", ...
  std::optional<std::string> sim_core_transport_major;
  std::optional<std::string> control_plugin_package;  // the candidate that resolved

  bool operator==(const EnvironmentProbe&) const = default;
};

// One finished host program.
struct ProcessResult {
  int returncode = 0;
  std::string out;
  std::string err;

  bool operator==(const ProcessResult&) const = default;
};

// Variables set for one child on top of the process environment.
using Environment = std::map<std::string, std::string>;

// How the probe reaches the host. `run` returns no result when the program
// cannot be found or started or outlives its limit; `env` is added to (or
// replaces entries of) the process environment. `on_path` answers as a
// shell would find a command; `is_file` whether a path names an existing
// regular file.
struct HostAccess {
  std::function<std::optional<ProcessResult>(const std::vector<std::string>& cmd, const Environment& env)> run;
  std::function<bool(std::string_view program)> on_path;
  std::function<bool(const std::filesystem::path&)> is_file;
};

// Where a shell would find a program (the child-process runner's lookup).
using kinemora::find_on_path;

// The host itself: the one child-process runner under kPreflightTimeoutS
// (the caller's environment less its secrets), the PATH of this process,
// the file system.
HostAccess real_host();

// The packages that can provide the ros2_control hardware plugin for `sim`:
// "gz_ros2_control", "ign_ros2_control" for "gz"; otherwise the registry's
// package ("gazebo_ros2_control" for a simulator it lacks).
std::vector<std::string> control_plugin_candidates(std::string_view sim);

// "gz-transport13" from the first Transport library `ldd <binary>` names.
std::optional<std::string> transport_major_of(const HostAccess& host, const std::string& binary_path);

EnvironmentProbe gather_probe(const StackPlan& plan, const HostAccess& host);
EnvironmentProbe gather_probe(const StackPlan& plan);
std::vector<PreflightIssue> evaluate_probe(const StackPlan& plan, const EnvironmentProbe& probe);
std::vector<PreflightIssue> check_environment(const StackPlan& plan, const HostAccess& host);
std::vector<PreflightIssue> check_environment(const StackPlan& plan);

}  // namespace kinemora::ros2::verify
