// `ros2-preview`: a built workspace launched for a person to watch, until
// the launch ends or the user presses Ctrl-C. The child shares the terminal
// and the process group, so the terminal's interrupt reaches it directly;
// this process only waits, then escalates if the child does not go.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <thread>

#include "kinemora/cli/ros2_commands.hpp"
#include "kinemora/escape.hpp"

extern char** environ;

namespace kinemora::cli {

namespace fs = std::filesystem;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void note_interrupt(int) { g_interrupted = 1; }

// The components of a path as a path library keeps them: empty and "."
// components dropped.
std::vector<std::string> path_parts(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  return parts;
}

// `path` as a path library writes it: "a//b/./" as "a/b", "" and "./" as ".".
std::string normal_path_text(const std::string& path) {
  std::string out = path.starts_with('/') ? "/" : "";
  const std::vector<std::string> parts = path_parts(path);
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out.empty() ? "." : out;
}

std::string joined(const std::string& base, const std::string& tail) {
  if (base == ".") return tail;
  return base.ends_with('/') ? base + tail : base + "/" + tail;
}

int decoded_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return status;
}

// Reaps the child when it has ended: its status, or none while it runs.
std::optional<int> reap(pid_t child) {
  int status = 0;
  const pid_t r = ::waitpid(child, &status, WNOHANG);
  if (r == child) return decoded_status(status);
  if (r < 0 && errno == ECHILD) return 0;  // reaped elsewhere: gone
  if (r < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  return std::nullopt;
}

bool wait_for_exit(pid_t child, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    if (reap(child)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// The terminal's interrupt has reached the child already: give it time,
// then terminate, then kill; a child that outlives the kill is left.
void escalating_stop(pid_t child, const PreviewStopLimits& limits) {
  if (wait_for_exit(child, limits.grace)) return;
  ::kill(child, SIGTERM);
  if (wait_for_exit(child, limits.terminate)) return;
  ::kill(child, SIGKILL);
  wait_for_exit(child, limits.kill);
}

struct LaunchTarget {
  std::string package_suffix;
  std::string launch_file;
  std::string extra_args;
};

LaunchTarget launch_target(const std::string& mode) {
  if (mode == "rviz") return {"_description", "display.launch.py", ""};
  if (mode == "watch") return {"_description", "watch_rviz.launch.py", ""};
  if (mode == "moveit") return {"_moveit_config", "demo.launch.py", " use_rviz_sim:=true"};
  return {"_bringup", "bringup.launch.py", ""};
}

}  // namespace

std::string workspace_robot_name(const std::string& ws_dir) {
  const std::vector<std::string> parts = path_parts(ws_dir);
  std::string name = parts.empty() ? "" : parts.back();
  if (name.ends_with("_ws")) name.resize(name.size() - 3);
  return name;
}

pid_t start_preview_child(const std::string& shell_command, const fs::path& cwd) {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::string program = "bash", login = "-lc", command = shell_command;
  char* argv[] = {program.data(), login.data(), command.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "bash", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start bash in " + cwd.string());
  return pid;
}

int run_and_wait_for_ctrl_c(pid_t child, const PreviewStopLimits& limits) {
  struct sigaction on_interrupt {}, previous{};
  on_interrupt.sa_handler = note_interrupt;
  sigemptyset(&on_interrupt.sa_mask);
  g_interrupted = 0;
  ::sigaction(SIGINT, &on_interrupt, &previous);
  std::optional<int> status;
  try {
    while (!(status = reap(child)) && !g_interrupted) std::this_thread::sleep_for(kPollInterval);
  } catch (...) {
    ::sigaction(SIGINT, &previous, nullptr);
    throw;
  }
  ::sigaction(SIGINT, &previous, nullptr);
  if (status) return *status;
  escalating_stop(child, limits);
  return 0;
}

int cmd_ros2_preview(Namespace& args, Console& console, const Ros2CommandServices& services) {
  const std::string ws_arg = args.text("ws_dir");
  const std::string ws = normal_path_text(ws_arg);
  ros2::StackPlan plan;
  plan.robot_name = workspace_robot_name(ws_arg);
  plan.distro = args.text("distro");
  plan.sim = args.text("sim");
  if (!args.flag("no_preflight") && print_preflight(plan, console, services)) {
    console.err << "error: environment preflight failed -- see BLOCKING issue(s) above\n";
    return 2;
  }
  const std::string setup = joined(ws, "install/setup.bash");
  std::error_code ec;
  if (!fs::is_regular_file(setup, ec)) {
    console.err << "error: " << setup << " not found -- build the workspace first (colcon build)\n";
    return 2;
  }
  const LaunchTarget target = launch_target(args.flag_or("rviz_only", false) ? "rviz" : args.text("mode"));
  const std::string package = plan.robot_name + target.package_suffix;
  // The child runs inside the workspace: the setup file by its absolute path.
  const std::string command = "source " + shell_quote(fs::absolute(setup).string()) + " && exec ros2 launch " +
                              shell_quote(package) + " " + shell_quote(target.launch_file) + target.extra_args;
  console.out << "[OK] launching: ros2 launch " << package << " " << target.launch_file << target.extra_args
              << "  (Ctrl-C to stop)\n"
              << std::flush;
  return run_and_wait_for_ctrl_c(start_preview_child(command, ws), services.stop_limits);
}

}  // namespace kinemora::cli
