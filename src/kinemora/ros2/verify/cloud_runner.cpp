/*
 * Runs the gate in a container by driving the docker client as a child process.
 * run_gate_in_container first secures an image, then writes the plan into a scratch folder that is
 * also mounted as the output folder, starts the container and reads back the verdict file left
 * there. Its docker calls go through run_docker_command, which throws when the client cannot start
 * or runs out of time but hands a non-zero exit back for the caller to judge.
 */
#include "kinemora/ros2/verify/cloud_runner.hpp"

#include <unistd.h>

#include <algorithm>
#include <random>

#include "kinemora/data_dir.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/isolated.hpp"
#include "kinemora/json.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/verify/executor.hpp"
#include "kinemora/ros2/verify/preflight.hpp"
#include "kinemora/temp_folder.hpp"
#include "kinemora/text.hpp"

namespace kinemora::ros2::verify {
namespace fs = std::filesystem;

namespace {

// Sixteen hex digits give 64 random bits. Docker refuses a container name already in use, so
// concurrent runs need different ones.
std::string random_suffix() {
  std::random_device device;
  std::uniform_int_distribution<int> digit(0, 15);
  std::string s;
  for (int i = 0; i < 16; ++i) s += "0123456789abcdef"[digit(device)];
  return s;
}

// A vocabulary member can be empty, so it is tested before it is dereferenced.
bool known_distro(const std::string& distro) {
  return std::any_of(kDistros.begin(), kDistros.end(), [&](const VocabularyMember& m) { return m && *m == distro; });
}

}  // namespace

fs::path default_dockerfile_dir() {
  // The recipes sit beside the data root of the source tree: <root>/data and
  // <root>/docker/ros2-gate-runner.
  return data_dir().parent_path() / "docker" / "ros2-gate-runner";
}

DockerCommandResult run_docker_command(const std::vector<std::string>& cmd, double timeout) {
  if (cmd.empty()) throw std::runtime_error("no program given");
  const auto program = find_on_path(cmd.front());
  if (!program) throw std::runtime_error("[Errno 2] No such file or directory: '" + cmd.front() + "'");
  ProgramRequest request;
  request.argv = cmd;
  request.argv.front() = program->string();
  request.limits.seconds = timeout;
  request.limits.kill_grace_seconds = 0.0;
  const ProgramOutcome outcome = run_program(request);
  if (!outcome.started) throw std::runtime_error(outcome.error);
  if (outcome.timed_out)
    throw DockerTimeoutError("Command '" + cmd.front() + "' timed out after " + std::to_string(timeout) + " seconds");
  // Docker may print arbitrary bytes. They are repaired here because tails of this output end up
  // in error texts and in verdict messages that are written as JSON.
  return {outcome.exit_code, repair_utf8(outcome.out), repair_utf8(outcome.err)};
}

bool DockerGateRunner::available() const {
  try {
    // A missing client and a probe that times out both arrive as exceptions and count as
    // unavailable, just like a non-zero exit from a stopped daemon.
    return run_docker_command({"docker", "info"}, kDockerProbeTimeoutS).returncode == 0;
  } catch (const std::exception&) {
    return false;
  }
}

std::string DockerGateRunner::image_tag(const std::string& distro) const { return image_tag_prefix + ":" + distro; }

std::string DockerGateRunner::ensure_image(const std::string& distro, bool rebuild) const {
  // The distribution names a file below the recipe directory: only known ones.
  if (!known_distro(distro)) throw DockerRunnerError("unknown distro='" + distro + "' (expected humble or jazzy)");
  const std::string tag = image_tag(distro);
  const fs::path dockerfile = dockerfile_dir / ("Dockerfile." + distro);
  std::error_code ec;
  if (!fs::is_regular_file(dockerfile, ec))
    throw DockerRunnerError("no Dockerfile for distro='" + distro + "' at " + dockerfile.string());
  // Inspecting an absent tag exits non-zero, which leads on to the build. A present image is
  // reused as it stands, so an edited Dockerfile takes effect only with rebuild. The recipe check
  // above comes first, so a missing recipe is an error even when the image exists.
  if (!rebuild && run_docker_command({"docker", "image", "inspect", tag}, kDockerProbeTimeoutS).returncode == 0)
    return tag;
  // The last argument is the build context. A rebuild can still reuse Docker's layer cache, since
  // --no-cache is not passed.
  const DockerCommandResult built = run_docker_command(
      {"docker", "build", "-f", dockerfile.string(), "-t", tag, dockerfile_dir.string()}, kDockerBuildTimeoutS);
  if (built.returncode != 0)
    throw DockerRunnerError("docker build failed for " + tag + ": " + log_tail(built.stderr_text, kDockerTailChars));
  return tag;
}

std::vector<std::string> DockerGateRunner::run_command(const std::string& container_name, const fs::path& workspace,
                                                       const fs::path& plan_file, const fs::path& out_dir,
                                                       const std::string& tag) const {
  // Running under the caller's ids, for example 1000:1000, makes files created in the mounted
  // folders belong to the caller instead of root. Such an id may have no home directory in the
  // image, hence HOME=/tmp below.
  const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
  // Order matters: what precedes the tag is an option to docker run, what follows it is passed
  // into the container. The paths after the tag are therefore the container's side of the three
  // mounts. Docker's default shared memory is 64 MB, which --shm-size raises.
  return {"docker", "run", "--rm", "--name", container_name,
          "--user", uid + ":" + gid, "--cap-drop", "ALL", "--security-opt", "no-new-privileges",
          "--network", "none",
          "-e", "GATE_UID=" + uid, "-e", "GATE_GID=" + gid, "-e", "HOME=/tmp",
          "--shm-size", "1g",
          "-v", workspace.string() + ":/workspace",
          "-v", plan_file.string() + ":/plan.json:ro",
          "-v", out_dir.string() + ":/out",
          tag, "/workspace", "/plan.json", "/out/verdict.json"};
}

VerdictReport DockerGateRunner::run_gate_in_container(const fs::path& ws_dir, const StackPlan& plan,
                                                      const std::optional<std::string>& distro, bool rebuild) const {
  // An empty distribution text counts as not given, so the plan's own choice is used.
  const std::string chosen = distro && !distro->empty() ? *distro : plan.distro;
  const std::string tag = ensure_image(chosen, rebuild);
  // The path must be absolute: Docker takes a -v source without a leading slash for a volume name,
  // not a folder.
  const fs::path workspace = fs::weakly_canonical(fs::absolute(ws_dir));
  // Host build trees would not fit the container's paths; they are cleared,
  // but only where the gate's own generator made the workspace.
  std::error_code ec;
  if (fs::is_directory(workspace / "src" / (plan.robot_name + "_bringup"), ec))
    for (const char* tree : {"build", "install", "log"}) fs::remove_all(workspace / tree, ec);

  // Holds the plan and receives the verdict, so it has to stay in scope until the verdict has been
  // read.
  const TempFolder scratch("kinemora-gate-");
  const fs::path plan_file = scratch.path() / "plan.json";
  const fs::path verdict_file = scratch.path() / "verdict.json";
  write_text_atomic(plan_file, dump_json(plan.to_dict(), JsonStyle::Compact, true));
  const std::string name = "kinemora-gate-" + random_suffix();
  DockerCommandResult ran;
  try {
    ran = run_docker_command(run_command(name, workspace, plan_file, scratch.path(), tag), run_timeout_s);
  } catch (const DockerTimeoutError&) {
    // Killing the client leaves the container running: stop it by name.
    try {
      // A failed kill is swallowed so that the caller still sees the original timeout.
      run_docker_command({"docker", "kill", name}, kDockerProbeTimeoutS);
    } catch (const std::exception&) {
    }
    throw;
  }
  // The verdict file decides, not the exit code: a run that exits non-zero but left a verdict is
  // reported through that verdict.
  if (fs::is_regular_file(verdict_file, ec)) return VerdictReport::from_dict(parse_json(read_text_file(verdict_file)));
  VerdictReport report;
  report.robot_name = plan.robot_name;
  GateCheck check;
  check.stage = "static";
  check.passed = false;
  check.taxonomy_class = "unclassified";
  // Docker's own errors go to stderr, so that is quoted first, with stdout standing in when stderr
  // is empty.
  check.message = "docker run produced no verdict (exit " + std::to_string(ran.returncode) +
                  "): " + log_tail(ran.stderr_text.empty() ? ran.stdout_text : ran.stderr_text, kDockerTailChars);
  report.checks.push_back(std::move(check));
  return report;
}

}  // namespace kinemora::ros2::verify
