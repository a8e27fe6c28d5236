// The workflow commands `ros2` and `describe`, and what every ROS 2 command
// shares: the service table, the plan-file reader, the preflight report and
// the --live-native executor.
#include "kinemora/cli/ros2_commands.hpp"

#include <filesystem>
#include <optional>
#include <ostream>

#include "kinemora/aftergate/documents.hpp"
#include "kinemora/cli/handlers.hpp"
#include "kinemora/cli/py_values.hpp"
#include "kinemora/errors.hpp"
#include "kinemora/gate/release_gate.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/mission.hpp"
#include "kinemora/ros2/verify/live_executor.hpp"
#include "kinemora/text.hpp"
#include "kinemora/workflow/intake.hpp"
#include "kinemora/workflow/review.hpp"
#include "kinemora/workflow/text_intake.hpp"

namespace kinemora::cli {

namespace fs = std::filesystem;
using ros2::StackPlan;

// The handlers reach the workflow, gate and environment probe only through this table, so a caller
// can hand them another one and run the same command logic over different services.
Ros2CommandServices default_ros2_command_services() {
  Ros2CommandServices s;
  // The workflow services are built once, when the table is made, and owned by the closure, so
  // they stay valid after this function returns and are reused by later calls.
  s.ros2_workflow = [services = workflow::default_workflow_services()](const workflow::Mission& mission,
                                                                       const fs::path& out_dir,
                                                                       const workflow::ProgressCallback& on_progress) {
    return workflow::ros2_workflow(mission, out_dir, on_progress, services);
  };
  s.spec_from_text = [](const std::string& text) { return workflow::spec_from_text(text); };
  s.check_environment = [](const StackPlan& plan) { return ros2::verify::check_environment(plan); };
  // Each call makes a new executor, and the caller owns it.
  s.make_live_executor = []() -> std::unique_ptr<ros2::verify::Executor> {
    return std::make_unique<ros2::verify::LiveSubprocessExecutor>();
  };
  // The executor is only borrowed: the caller must keep it alive until the gate returns.
  s.run_gate = [](const fs::path& ws_dir, const StackPlan& plan, ros2::verify::Executor* executor) {
    gate::GateOptions options;
    options.executor = executor;
    return gate::run_gate(ws_dir, plan, options);
  };
  s.check_regression = [](const fs::path& ws_dir, const StackPlan& plan, const fs::path& baseline,
                          ros2::verify::Executor* executor) {
    return aftergate::check_regression(ws_dir, plan, baseline, executor);
  };
  return s;
}

// Read and validation errors leave as exceptions; cmd_ros2 turns them into exit code 2.
StackPlan load_plan_file(const fs::path& path) {
  return ros2::validate_stack_plan(aftergate::read_json_document(path));
}

// Returns true when at least one issue blocks. The loop does not stop at the first one, so the
// user sees the full list at once.
bool print_preflight(const StackPlan& plan, Console& console, const Ros2CommandServices& services) {
  const std::vector<ros2::verify::PreflightIssue> issues = services.check_environment(plan);
  bool blocking = false;
  for (const auto& issue : issues) {
    console.out << "  [preflight/" << (issue.blocking ? "BLOCKING" : "warning") << "] " << issue.check << ": "
                << issue.message << "\n";
    blocking = blocking || issue.blocking;
  }
  // Tied to an empty list, not to the return value: a lone warning suppresses the OK line although
  // the function returns false.
  if (issues.empty()) console.out << "  [preflight] OK -- ros2/colcon/Gazebo all resolvable\n";
  console.out << std::flush;
  return blocking;
}

std::unique_ptr<ros2::verify::Executor> live_executor_for_cli(const Namespace& args, const StackPlan& plan,
                                                              Console& console, const Ros2CommandServices& services) {
  // A null result means live execution was not requested, and in that case the environment is not
  // probed here either.
  if (!args.flag_or("live_native", false)) return nullptr;
  // The gate probes again before it launches; this report only tells the
  // user in advance, so a blocking issue does not stop the command.
  print_preflight(plan, console, services);
  return services.make_live_executor();
}

namespace {

// The callback holds the console by reference and must not outlive it. Flushing per event shows
// each stage as it is reported, not when the buffer fills.
workflow::ProgressCallback event_printer(Console& console) {
  return [&console](workflow::StageEvent& e) {
    console.out << "  [" << e.stage << "] " << e.status << ": " << e.detail << "\n" << std::flush;
  };
}

// The text a user sees when the workflow stops for approval. The plan preview is optional, and a
// preview without a localization prints "None".
void print_hitl_review(const workflow::HitlReview& review, Console& console) {
  auto& out = console.out;
  const ros2::MissionSpec& m = review.intake.mission;
  out << "  robot: class=" << py_str(m.robot.cls) << " source=" << py_str(m.robot.source)
      << " drive=" << py_str(m.robot.drive) << "\n";
  out << "  task: " << py_str(m.task.kind) << " -- " << py_repr(Json(m.task.success)) << "\n";
  if (!review.intake.notes.empty()) {
    out << "  field notes (" << review.intake.notes.size() << "):\n";
    for (const auto& n : review.intake.notes) out << "    [" << n.kind << "] " << n.field << ": " << n.note << "\n";
  }
  if (review.plan_preview) {
    out << "  StackPlan preview: navigation=" << py_str(review.plan_preview->navigation)
        << " localization=" << review.plan_preview->localization.value_or("None") << "\n";
  }
  for (const auto& b : review.blockers) out << "  BLOCKER: " << b << "\n";
  out << "  -- review the spec above, then re-run with --plan <edited StackPlan JSON> to proceed.\n";
}

// The name a Python user knows an error by, for the describe note.
std::string error_type_name(const std::exception& e) {
  // The order matters because dynamic_cast also matches derived types: the project's own errors
  // are asked first and the broad standard ones last, so a specific error is not reported under
  // its base's name. What matches nothing becomes RuntimeError.
  if (const auto* k = dynamic_cast<const KinemoraError*>(&e)) return std::string(k->type_name());
  if (dynamic_cast<const ros2::MissingKeyError*>(&e)) return "KeyError";
  if (dynamic_cast<const ros2::ArgumentError*>(&e)) return "TypeError";
  if (dynamic_cast<const workflow::NotImplementedError*>(&e)) return "NotImplementedError";
  if (dynamic_cast<const fs::filesystem_error*>(&e)) return "OSError";
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "ValueError";
  return "RuntimeError";
}

std::string blocker_text(const ros2::VerdictReport& verdict) { return verdict.blocker().value_or("None"); }

// The mission payload of describe's options road. Without --drive the
// drivetrain is Ackermann, except for the class diff_drive, which is its own:
// "--class diff_drive" alone asks for a differential-drive base, and the
// Ackermann default would have composed a steered car under that name.
Json payload_from_options(const Namespace& args) {
  const std::optional<std::string> cls_arg = args.opt_text("robot_class");
  const std::string drive_arg = args.opt_text("drive").value_or(cls_arg == "diff_drive" ? "diff_drive" : "ackermann");
  // Without --class the class follows the drive: no options at all give ackermann for both, and
  // "--drive diff_drive" alone gives diff_drive for both. Any other drive value also yields the
  // class diff_drive, while the drive itself is passed on as typed.
  const std::string cls = cls_arg.value_or(drive_arg == "ackermann" ? "ackermann" : "diff_drive");
  // For any other class the drive becomes "none" and no dimensions are written, so the ackermann
  // default chosen above has no effect there.
  const bool wheeled = cls == "ackermann" || cls == "diff_drive";
  Json robot = {{"class", cls}, {"source", "describe"}, {"drive", wheeled ? drive_arg : "none"}};
  if (wheeled) {
    robot["dimensions"] = {{"wheelbase_m", args.real("wheelbase")},
                           {"track_m", args.real("track")},
                           {"wheel_radius_m", args.real("wheel_radius")}};
  }
  Json sensors = Json::array();
  const std::string list = args.text("sensors");
  // When no comma is left, comma is the list's size and start ends one past it, which stops the
  // loop. For "lidar,imu" (9 characters) start goes 0, 6, 10. A trailing comma yields one last
  // empty piece, which is skipped below.
  for (std::size_t start = 0; !list.empty() && start <= list.size();) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string piece = strip_utf8(std::string_view(list).substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    // "lidar" is accepted as a short form of lidar_2d; other names go on unchanged for validation
    // to judge. Repeats are kept, so "imu,imu" asks for two sensors.
    sensors.push_back({{"type", piece == "lidar" ? "lidar_2d" : piece}, {"rate_hz", 10.0}});
  }
  // Counts the sensors kept, not the commas: "lidar,,imu" says 2 sensor(s).
  const std::string success = "spawn " + cls + " robot with " + std::to_string(sensors.size()) + " sensor(s)";
  return {{"robot", robot},
          {"sensors", sensors},
          {"stacks", Json::object()},
          {"targets", {{"distro", args.text("distro")}, {"sim", args.text("sim")}}},
          {"task", {{"world", "builtin"}, {"world_name", "empty"}, {"success", success}}}};
}

}  // namespace

// Exit codes tell scripts what happened: 0 the verdict passed, 1 the workflow failed, 2 the plan
// or mission input was refused, 3 a workspace was made but its verdict did not pass, 4 a human
// must approve first.
int cmd_ros2(Namespace& args, Console& console, const Ros2CommandServices& services) {
  workflow::Mission mission = args.text_or("mission", "");
  // An empty --plan counts as none. A given plan replaces the mission text altogether, so the text
  // is not consulted.
  const std::string plan_path = args.opt_text("plan").value_or("");
  if (!plan_path.empty()) {
    try {
      mission = load_plan_file(plan_path);
    } catch (const std::exception& e) {
      console.err << "error: invalid --plan file: " << e.what() << "\n";
      return 2;
    }
  }
  workflow::WorkflowResult result;
  try {
    // The first matching catch wins, so the specific errors must stay above std::exception; below
    // it they would all end as exit code 1.
    result = services.ros2_workflow(mission, args.text("output"), event_printer(console));
  } catch (const workflow::ReviewRequiredError& e) {
    // Goes to the normal output, not the error stream: stopping for approval is an expected
    // outcome, and the review is what the user has to read.
    console.out << "[REVIEW REQUIRED] human approval needed before generation (docs/ros2-workflow/08):\n";
    print_hitl_review(e.review(), console);
    return 4;
  } catch (const workflow::IntakeUnavailableError& e) {
    console.err << "error [" << e.code() << "]: " << e.message() << "\n";
    return 2;
  } catch (const ros2::SchemaValidationError& e) {
    console.err << "error [" << e.code() << "]: " << e.message() << "\n";
    return 2;
  } catch (const std::exception& e) {
    console.err << "error: ros2 workflow failed: " << e.what() << "\n";
    return 1;
  }
  // The workspace path is printed for a draft too, together with the blocker that kept it from
  // passing.
  const bool passed = result.verdict.passed();
  console.out << "[OK] workspace: " << result.ws_dir.string() << "\n";
  console.out << "  verdict: " << (passed ? "PASS" : "DRAFT") << "\n";
  if (!passed) console.out << "  blocker: " << blocker_text(result.verdict) << "\n";
  return passed ? 0 : 3;
}

// Free text and options are two ways to the same mission payload; from validation on, both take
// the same path. Exit codes are those of cmd_ros2, except that there is no 4.
int cmd_describe(Namespace& args, Console& console, const Ros2CommandServices& services) {
  const std::string text = args.text_or("text", "");
  Json payload;
  // Text of nothing but whitespace counts as no description and falls through to the options.
  if (!strip_utf8(text).empty()) {
    std::string label;
    std::tie(payload, label) = services.spec_from_text(text);
    // A targets value of another type, such as a list, is replaced first, because assigning by
    // string key into it would throw.
    if (!payload.contains("targets") || !payload["targets"].is_object()) payload["targets"] = Json::object();
    // The command line's distro and sim overrule whatever the description said about them.
    payload["targets"]["distro"] = args.text("distro");
    payload["targets"]["sim"] = args.text("sim");
    // This summary is printed before validation, so it checks each shape itself: value() throws on
    // anything but an object, and a sensor that is not one is listed as null.
    const Json robot = payload.value("robot", Json::object());
    Json types = Json::array();
    if (payload.contains("sensors") && payload["sensors"].is_array())
      for (const Json& s : payload["sensors"]) types.push_back(s.is_object() ? s.value("type", Json()) : Json());
    console.out << "Parsed description via " << label << ": class="
                << py_str(robot.is_object() ? robot.value("class", Json()) : Json()) << ", sensors=" << py_repr(types)
                << "\n";
  } else {
    payload = payload_from_options(args);
  }

  ros2::MissionSpec mission;
  try {
    // Only a schema error is the user's input and ends with 2; it is caught before the workflow
    // starts, so nothing has been generated by then.
    mission = ros2::validate_mission_spec(payload);
  } catch (const ros2::SchemaValidationError& e) {
    console.err << "error: " << e.message() << "\n";
    return 2;
  }
  console.out << "Composing " << py_str(mission.robot.cls) << " robot (" << mission.sensors.size()
              << " sensor(s)) -> ROS 2 package...\n"
              << std::flush;

  workflow::WorkflowResult result;
  try {
    // The validated spec is handed over, not the text. A request for human review is not told
    // apart here: like any other exception it becomes the note and exit code 1.
    result = services.ros2_workflow(mission, args.text("output"), event_printer(console));
  } catch (const std::exception& e) {
    console.err << "note: workflow stopped at verify (" << error_type_name(e) << "): " << e.what() << "\n";
    return 1;
  }
  const bool passed = result.verdict.passed();
  console.out << "\nPackage: " << result.ws_dir.string() << "\n";
  console.out << "Verdict: " << (passed ? std::string("PASS") : "DRAFT -- " + blocker_text(result.verdict)) << "\n";
  return passed ? 0 : 3;
}

// The handlers the command table binds, over this build's services.
#define KINEMORA_ROS2_HANDLER(name) \
  int name(Namespace& args, Console& console) { return name(args, console, default_ros2_command_services()); }
// Each line defines the two-argument overload, which calls the three-argument one of the same
// name. The service table is built anew per call and, as a temporary of the return expression,
// lives until the handler has finished.
KINEMORA_ROS2_HANDLER(cmd_ros2)
KINEMORA_ROS2_HANDLER(cmd_describe)
KINEMORA_ROS2_HANDLER(cmd_ros2_preview)
KINEMORA_ROS2_HANDLER(cmd_ros2_regress)
KINEMORA_ROS2_HANDLER(cmd_ros2_ci_gate)
KINEMORA_ROS2_HANDLER(cmd_ros2_portability)
KINEMORA_ROS2_HANDLER(cmd_ros2_telemetry)
KINEMORA_ROS2_HANDLER(cmd_ros2_sim2real)
#undef KINEMORA_ROS2_HANDLER

}  // namespace kinemora::cli
