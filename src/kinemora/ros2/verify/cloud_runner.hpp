#pragma once
// The gate run inside a container image built per ROS 2 distribution through
// the local `docker` command line, handing back the same VerdictReport. The
// host needs only a working container engine. Gate failures come back in the
// verdict; DockerRunnerError means the container machinery produced none.
//
// The container is confined: the host user's ids (--user), no capabilities,
// no privilege gain, no network, a name of its own so a run past its limit is
// killed by name. Images are built from the recipe directory alone. The
// workspace's build trees are cleared only in a generated workspace.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/ros2/plan.hpp"
#include "kinemora/ros2/verdict.hpp"

namespace kinemora::ros2::verify {

KINEMORA_DECLARE_ERROR(DockerRunnerError, KinemoraError, "docker_runner_unavailable", 503);

// A docker command that did not finish within its limit (killed first).
class DockerTimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr double kDockerProbeTimeoutS = 15.0;
inline constexpr double kDockerBuildTimeoutS = 1800.0;
inline constexpr double kDockerRunTimeoutS = 900.0;
inline constexpr std::size_t kDockerTailChars = 2000;

// The image recipes of the source tree: <root>/docker/ros2-gate-runner,
// found beside the data root.
std::filesystem::path default_dockerfile_dir();

struct DockerCommandResult {
  int returncode = 0;
  std::string stdout_text;
  std::string stderr_text;
};

struct DockerGateRunner {
  std::filesystem::path dockerfile_dir = default_dockerfile_dir();
  std::string image_tag_prefix = "kinemora-ros2-gate";
  double run_timeout_s = kDockerRunTimeoutS;

  // `docker info` exits 0 within its limit; never throws.
  bool available() const;
  // "<prefix>:<distro>".
  std::string image_tag(const std::string& distro) const;
  // The image's tag, built from "Dockerfile.<distro>" unless present (or
  // always with `rebuild`). DockerRunnerError for an unknown distribution, a
  // missing recipe or a failed build.
  std::string ensure_image(const std::string& distro, bool rebuild = false) const;
  // The container's verdict; without one, a failed "static" check of class
  // "unclassified" naming the exit and the output's tail.
  VerdictReport run_gate_in_container(const std::filesystem::path& ws_dir, const StackPlan& plan,
                                      const std::optional<std::string>& distro = std::nullopt,
                                      bool rebuild = false) const;

  // The `docker run` argument list of one gate run.
  std::vector<std::string> run_command(const std::string& container_name, const std::filesystem::path& workspace,
                                       const std::filesystem::path& plan_file, const std::filesystem::path& out_dir,
                                       const std::string& tag) const;
};

// Runs `cmd` (program looked up on PATH, no shell) under `timeout`; throws
// DockerTimeoutError past it, std::runtime_error when it cannot start.
DockerCommandResult run_docker_command(const std::vector<std::string>& cmd, double timeout);

}  // namespace kinemora::ros2::verify
