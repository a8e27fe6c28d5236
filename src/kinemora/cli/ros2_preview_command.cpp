// `ros2-preview`: a built workspace launched for a person to watch, until
// the launch ends or the user presses Ctrl-C. The child is started by the
// child-process runner (running_program.hpp) in the terminal and the process
// group of this process, so the terminal's interrupt reaches it directly;
// this process only waits, then escalates if the child does not go.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>
#include <thread>
#include <vector>

#include "kinemora/cli/ros2_commands.hpp"
#include "kinemora/escape.hpp"
#include "kinemora/isolated.hpp"
#include "kinemora/running_program.hpp"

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

// The terminal's interrupt has reached the child already: give it time,
// then terminate, then kill; a child that outlives the kill is left to the
// handle, which kills and reaps it when it goes.
void escalating_stop(ChildHandle& child, const PreviewStopLimits& limits) {
  if (child.wait_for(limits.grace)) return;
  ::kill(child.pid(), SIGTERM);
  if (child.wait_for(limits.terminate)) return;
  ::kill(child.pid(), SIGKILL);
  child.wait_for(limits.kill);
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

std::unique_ptr<RunningProgram> start_preview_child(const std::string& shell_command, const fs::path& cwd) {
  const std::string where = "cannot start bash in " + cwd.string();
  const std::optional<fs::path> bash = find_on_path("bash");
  if (!bash) throw std::system_error(ENOENT, std::generic_category(), where);
  StartRequest request;
  request.argv = {bash->string(), "-lc", shell_command};
  request.cwd = cwd;
  request.new_session = false;
  request.inherit_streams = true;
  try {
    return start_program(request);
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), where);
  }
}

int run_and_wait_for_ctrl_c(RunningProgram& child, const PreviewStopLimits& limits) {
  struct sigaction on_interrupt {}, previous{};
  on_interrupt.sa_handler = note_interrupt;
  sigemptyset(&on_interrupt.sa_mask);
  g_interrupted = 0;
  ::sigaction(SIGINT, &on_interrupt, &previous);
  bool ended = false;
  try {
    while (!(ended = child.poll()) && !g_interrupted) std::this_thread::sleep_for(kPollInterval);
  } catch (...) {
    ::sigaction(SIGINT, &previous, nullptr);
    throw;
  }
  ::sigaction(SIGINT, &previous, nullptr);
  if (ended) return child.exit_code().value_or(0);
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
  const std::unique_ptr<RunningProgram> child = start_preview_child(command, ws);
  return run_and_wait_for_ctrl_c(*child, services.stop_limits);
}

}  // namespace kinemora::cli
