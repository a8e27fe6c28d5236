/*
 * Launches a built workspace, watches it while it runs and folds the findings into one
 * LiveBringupResult. The launch is given time to settle, then queried for nodes and controllers,
 * then watched by a Python observer while a bag is recorded. The launch and the helpers started
 * beside it share one ROS_DOMAIN_ID, without which they would not discover each other. Guards own
 * the launch and the recorder, so an exception at any step still stops them.
 */
#include "kinemora/ros2/verify/live_executor.hpp"

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "kinemora/data_dir.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json_non_finite.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/ros2/verify/preflight.hpp"
#include "kinemora/ros2/verify/ros2_cli.hpp"
#include "kinemora/temp_folder.hpp"

namespace kinemora::ros2::verify {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kObserverTailChars = 500;

// A started launch or recorder, stopped in two stages when the call is done
// with it, and on every way out of the call that skipped that. Members of its
// group that outlive the leader are killed with the stop: once the launch
// system is gone nothing would stop them, and they would hold the output
// pipe open.
class StoppedOnExit {
 public:
  StoppedOnExit(std::unique_ptr<RunningProgram> proc, const LiveTimings& timings)
      : proc_(std::move(proc)), timings_(timings) {}
  // Copying is ruled out because the guard is the sole owner of the process it must stop.
  StoppedOnExit(const StoppedOnExit&) = delete;
  StoppedOnExit& operator=(const StoppedOnExit&) = delete;
  ~StoppedOnExit() {
    try {
      stop();
    } catch (...) {
      // The handle still kills and reaps what is left when it goes.
    }
  }
  explicit operator bool() const { return proc_ != nullptr; }
  // Needs a non-null handle. A guard that may be empty, such as the recorder's, is tested with
  // operator bool first.
  RunningProgram& operator*() { return *proc_; }
  void stop() {
    if (!proc_ || stopped_) return;
    // Set before terminate, so if that throws, the destructor does not go through the staged stop
    // a second time.
    stopped_ = true;
    terminate(*proc_, timings_.stop_timeout, timings_.kill_wait);
    proc_->kill_group();
  }

 private:
  std::unique_ptr<RunningProgram> proc_;
  // Held by reference, so the timings must outlive the guard.
  const LiveTimings& timings_;
  bool stopped_ = false;
};

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// The -l flag makes bash read the login profile before the command. A missing bash is thrown as a
// system_error, which start_bag_recording turns into "no recorder" and launch_and_observe lets
// through to its caller.
std::unique_ptr<RunningProgram> start_login_shell(const fs::path& ws_dir, const std::string& command,
                                                  const EnvOverlay& domain_env, bool capture_output) {
  const auto bash = find_on_path("bash");
  if (!bash) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "bash");
  StartRequest request;
  request.argv = {bash->string(), "-lc", command};
  request.cwd = ws_dir;
  request.env = domain_env;
  request.capture_output = capture_output;
  return start_program(request);
}

// An absent key and an explicit null look the same to the caller, and looping over the null yields
// nothing. The shared static lets both cases return a reference; a found member is valid only as
// long as the document.
const Json& member(const Json& document, const char* key) {
  static const Json null;
  const auto it = document.find(key);
  return it == document.end() ? null : *it;
}

}  // namespace

fs::path observer_script() { return data_file("ros2/verify/_live_observer.py"); }

std::string observer_no_output_message(const ExecResult& observer) {
  return "observer produced no output (exit " + std::to_string(observer.returncode) +
         "): " + log_tail(observer.combined_output(), kObserverTailChars);
}

// Edges, joints, node names and pose are read into locals before the first assignment, so a
// document refused for one of them leaves the result as it was.
void apply_observer_document(LiveBringupResult& result, const Json& document) {
  if (!document.is_object()) throw std::invalid_argument("the observer document is not a JSON object");
  std::vector<TfEdge> edges;
  for (const Json& edge : member(document, "tf_edges")) {
    if (!edge.is_array() || edge.size() != 2 || !edge[0].is_string() || !edge[1].is_string())
      throw std::invalid_argument("an observer TF edge is not a [parent, child] pair: " + dump_json(edge, JsonStyle::Compact));
    edges.emplace_back(edge[0].get<std::string>(), edge[1].get<std::string>());
  }
  const Json& joints = member(document, "joint_states");
  if (!joints.is_null() && !joints.is_object()) throw std::invalid_argument("the observer's joint_states is not an object");
  const Json& names = member(document, "node_names");
  std::vector<std::string> node_names;
  for (const Json& name : names) node_names.push_back(name.get<std::string>());
  const Json& error = member(document, "error");
  const Json& odom = member(document, "odom_pose");
  std::optional<MissionEvidence> evidence;
  // Without odometry the evidence stays unset, which keeps "no pose seen" apart from a robot
  // standing at (0, 0).
  if (!odom.is_null()) {
    if (!odom.is_object() || !odom.contains("x") || !odom.contains("y"))
      throw std::invalid_argument("the observer's odom_pose has no x and y");
    evidence = MissionEvidence{};
    evidence->final_pose = PlanarPoint{odom["x"].get<double>(), odom["y"].get<double>()};
  }

  result.tf_edges = std::move(edges);
  result.joint_states = joints.is_null() ? Json::object() : joints;
  // The observer's node names are a fallback, used when the earlier node list query failed or
  // found nothing.
  if (result.node_names.empty()) result.node_names = std::move(node_names);
  result.observer_error = error.is_null() ? std::nullopt : std::optional(error.get<std::string>());
  result.costmap = member(document, "costmap");
  result.mission_evidence = std::move(evidence);
}

bool LiveSubprocessExecutor::can_launch() {
  // Any one of the three simulator commands is enough, but ros2 and colcon are both required.
  return available("ros2") && available("colcon") && (available("gz") || available("gazebo") || available("ign"));
}

// Recording is optional: a null result means the observation goes ahead without a bag.
std::unique_ptr<RunningProgram> LiveSubprocessExecutor::start_bag_recording(const fs::path& ws_dir, const fs::path& bag_dir,
                                                                            const EnvOverlay& domain_env) {
  if (!available(std::string(kRos2Program))) return nullptr;
  std::error_code ec;
  // ros2 bag record refuses an output folder that already exists. For the same reason only the
  // parent is created below, leaving the folder itself to the recorder.
  if (fs::exists(bag_dir, ec)) return nullptr;
  fs::create_directories(bag_dir.parent_path());
  try {
    // Output is not captured because nothing here would read it, and a full pipe would block the
    // recorder.
    return start_login_shell(ws_dir, bag_record_command_text(ws_dir, bag_dir), domain_env, false);
  } catch (const std::system_error&) {
    return nullptr;
  }
}

LiveBringupResult LiveSubprocessExecutor::launch_and_observe(const fs::path& ws_arg, const std::string& bringup_pkg,
                                                             double settle_time, double observe_time,
                                                             const std::vector<std::string>& launch_args) {
  // The shell runs inside the workspace but is handed paths built from it:
  // absolute, they name the workspace's own files whatever the caller's cwd.
  const fs::path ws_dir = fs::absolute(ws_arg);
  // A configured id is used as it is; otherwise one is drawn, which helps keep this launch's
  // traffic apart from other ROS systems on the machine.
  const int domain_id = ros_domain_id ? *ros_domain_id : draw_ros_domain_id();
  const EnvOverlay domain_env{{"ROS_DOMAIN_ID", std::to_string(domain_id)}};

  // Declared in this order so that on any way out the drain stops before
  // the launch is stopped and its group swept.
  StoppedOnExit launch(start_login_shell(ws_dir, launch_command_text(ws_dir, bringup_pkg, launch_args), domain_env, true),
                       timings);
  // Draining starts before the settle wait, since a launch that logs a lot would otherwise fill
  // the pipe and hang.
  OutputDrain drain((*launch).take_output());

  // A negative settle time counts as zero. The loop also ends early when the launch exits: with 10
  // s to settle and a crash after 2 s, it leaves at the next poll and survived_settle is false.
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                           std::max(0.0, settle_time)));
  while (Clock::now() < deadline && !(*launch).poll())
    std::this_thread::sleep_for(std::chrono::duration<double>(timings.settle_poll));

  LiveBringupResult result;
  result.launched = true;
  result.survived_settle = !(*launch).poll();
  result.ros_domain_id = domain_id;

  if (!result.survived_settle) {
    // Stop first, then wait: the output ends once the processes holding the pipe are gone, and the
    // log is read after that so it includes the crash's last lines.
    launch.stop();
    drain.wait_for_end(timings.drain_wait);
    result.launch_log = joined_lines(drain.lines());
    return result;
  }

  // A failed probe is not fatal. The names stay empty here and may be filled in from the
  // observer's document.
  const ExecResult nodes = run(ros2_command("node list"), ws_dir, timings.probe_timeout, domain_env);
  if (nodes.ok()) result.node_names = read_node_list(nodes.stdout_text);
  const ExecResult listed = run(ros2_command("list_controllers"), ws_dir, timings.probe_timeout, domain_env);
  if (listed.ok())
    for (const auto& [name, state] : read_controller_list(listed.stdout_text)) result.controllers[name] = state;

  const fs::path bag_dir = recording_dir(ws_dir, domain_id, std::chrono::system_clock::now());
  {
    // This scope ends before the launch is stopped, so the recorder and the scratch folder are
    // finished with while the launch is still up. The recorder starts first so that the bag spans
    // the observer's run.
    StoppedOnExit recorder(start_bag_recording(ws_dir, bag_dir, domain_env), timings);
    TempFolder scratch("kinemora-observer-");
    const fs::path document = scratch.path() / "observer.json";
    // The time limit is the observing time plus a grace, because the script also needs to start up
    // and write its document.
    const ExecResult observer =
        run({"python3", observer_script().string(), "--duration", shortest_repr(observe_time), "--out", document.string()},
            ws_dir, observe_time + timings.observer_grace, domain_env);
    if (recorder) {
      // The recorder is stopped before its folder is inspected, so it has had its chance to finish
      // writing. An empty or absent folder is not reported as a recording.
      recorder.stop();
      std::error_code ec;
      if (fs::is_directory(bag_dir, ec) && !fs::is_empty(bag_dir, ec)) result.recording_paths["bag"] = bag_dir.string();
    }
    std::error_code ec;
    // The document's presence decides, not the observer's exit status, so findings written before
    // a failing exit still count.
    if (!fs::is_regular_file(document, ec)) {
      result.observer_error = observer_no_output_message(observer);
    } else {
      std::optional<Json> parsed;
      try {
        // Python's json module writes NaN and Infinity as bare words, which a strict JSON parser
        // would reject.
        parsed = parse_json_non_finite(read_text_file(document));
      } catch (const std::exception& e) {
        result.observer_error = std::string("could not read observer output: ") + e.what();
      }
      if (parsed) apply_observer_document(result, *parsed);
    }
  }

  // Taken before the stop, so the log shows the running launch without the messages its shutdown
  // causes.
  result.launch_log = joined_lines(drain.lines());
  launch.stop();
  drain.wait_for_end(timings.drain_wait);
  return result;
}

}  // namespace kinemora::ros2::verify
