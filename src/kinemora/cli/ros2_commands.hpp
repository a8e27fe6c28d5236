#pragma once
// The ROS 2 commands of tarvell-urdf: `ros2`, `describe`, `ros2-preview`,
// `ros2-regress`, `ros2-ci-gate`, `ros2-portability`, `ros2-telemetry` and
// `ros2-sim2real`, with what they share: the plan-file reader, the host
// preflight report and the `--live-native` executor choice.
//
// Exit codes: 0 success; 1 a failed workflow (`ros2`, `describe`) or a
// regression (`ros2-regress`); 2 an invalid plan file, unavailable intake or
// a failed schema check (`ros2`), an invalid mission (`describe`), a blocking
// preflight or an unbuilt workspace (`ros2-preview`), Docker or its runner
// unusable (`ros2-ci-gate`), a workspace path that is no folder
// (`ros2-regress`, `ros2-ci-gate`, `ros2-sim2real`, before anything runs);
// 3 a gate that did not pass (`ros2`, `describe`, `ros2-ci-gate`,
// `ros2-sim2real`); 4 a mission in words waiting for human
// review (`ros2`). `ros2-preview` otherwise exits with its child's status,
// or 0 after the user interrupted it. Each handler catches only what its
// report names; anything else reaches the caller of main.
//
// Every service a handler calls sits in Ros2CommandServices;
// default_ros2_command_services() fills this build's, and tests replace members.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/aftergate/regression.hpp"
#include "kinemora/cli/argparse.hpp"
#include "kinemora/json.hpp"
#include "kinemora/running_program.hpp"
#include "kinemora/ros2/plan.hpp"
#include "kinemora/ros2/verdict.hpp"
#include "kinemora/ros2/verify/executor.hpp"
#include "kinemora/ros2/verify/preflight.hpp"
#include "kinemora/workflow/orchestrator.hpp"

namespace kinemora::cli {

// The stop sequence of an interrupted preview: after the terminal's
// interrupt, wait `grace`; then SIGTERM and wait `terminate`; then SIGKILL
// and wait `kill` (seconds).
struct PreviewStopLimits {
  double grace = 10.0;
  double terminate = 10.0;
  double kill = 5.0;
};

struct Ros2CommandServices {
  std::function<workflow::WorkflowResult(const workflow::Mission& mission, const std::filesystem::path& out_dir,
                                         const workflow::ProgressCallback& on_progress)>
      ros2_workflow;
  std::function<std::pair<Json, std::string>(const std::string& text)> spec_from_text;
  std::function<std::vector<ros2::verify::PreflightIssue>(const ros2::StackPlan& plan)> check_environment;
  // The executor of --live-native.
  std::function<std::unique_ptr<ros2::verify::Executor>()> make_live_executor;
  // The gate with only an executor chosen (none: its default one).
  std::function<ros2::VerdictReport(const std::filesystem::path& ws_dir, const ros2::StackPlan& plan,
                                    ros2::verify::Executor* executor)>
      run_gate;
  std::function<aftergate::RegressionReport(const std::filesystem::path& ws_dir, const ros2::StackPlan& plan,
                                            const std::filesystem::path& baseline, ros2::verify::Executor* executor)>
      check_regression;
  PreviewStopLimits stop_limits;
};

// This build's: the workflow over workflow::default_workflow_services(), the
// host probe, the live executor, the release gate and the regression check.
Ros2CommandServices default_ros2_command_services();

// A --plan file: strict UTF-8 JSON, StackPlan::from_dict, validate. Raises
// whatever fails.
ros2::StackPlan load_plan_file(const std::filesystem::path& path);

// One "  [preflight/BLOCKING|warning] <check>: <message>" line per issue, in
// the probe's order, or "  [preflight] OK -- ros2/colcon/Gazebo all
// resolvable"; true when an issue blocks.
bool print_preflight(const ros2::StackPlan& plan, Console& console, const Ros2CommandServices& services);

// None without --live-native (nothing probed or printed); otherwise the
// preflight report, whatever it says, then the live executor.
std::unique_ptr<ros2::verify::Executor> live_executor_for_cli(const Namespace& args, const ros2::StackPlan& plan,
                                                              Console& console, const Ros2CommandServices& services);

// ros2-preview's pieces. The robot of a workspace path: its last component
// as a path library reads it ("." and empty components dropped, so "." and
// "a/." give "" and "a"), less one trailing "_ws".
std::string workspace_robot_name(const std::string& ws_dir);
// `bash -lc <command>` in `cwd`, started by the runner's start_program: the
// caller's environment less its secrets, its standard streams and process
// group, every signal at its default. Throws std::system_error when it
// cannot start.
std::unique_ptr<RunningProgram> start_preview_child(const std::string& shell_command,
                                                    const std::filesystem::path& cwd);
// Waits for the child: its exit status (minus the signal that ended it), or,
// after SIGINT reached this process, 0 once the stop sequence has run. A
// second interrupt during the sequence meets the disposition SIGINT had
// before the wait.
int run_and_wait_for_ctrl_c(RunningProgram& child, const PreviewStopLimits& limits = {});

int cmd_ros2(Namespace& args, Console& console, const Ros2CommandServices& services);
int cmd_describe(Namespace& args, Console& console, const Ros2CommandServices& services);
int cmd_ros2_preview(Namespace& args, Console& console, const Ros2CommandServices& services);
int cmd_ros2_regress(Namespace& args, Console& console, const Ros2CommandServices& services);
int cmd_ros2_ci_gate(Namespace& args, Console& console, const Ros2CommandServices& services);
int cmd_ros2_portability(Namespace& args, Console& console, const Ros2CommandServices& services);
int cmd_ros2_telemetry(Namespace& args, Console& console, const Ros2CommandServices& services);
int cmd_ros2_sim2real(Namespace& args, Console& console, const Ros2CommandServices& services);

}  // namespace kinemora::cli
