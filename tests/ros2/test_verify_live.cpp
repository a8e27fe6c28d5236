// The live launch executor against a fake ROS 2 host: a `ros2` script that
// launches, lists, records and dies as the real one does, a workspace whose
// install/setup.bash puts it first on PATH, and fake rclpy and message
// packages under which the real observer program runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include "kinemora/escape.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ros2/verify/live_executor.hpp"
#include "support/process_group.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ros2::verify {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kLiveData = fs::path(KINEMORA_SOURCE_DIR) / "tests" / "ros2" / "data" / "live";

// Lines ended by "\n"; a last line without one counts, an empty text has none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Starts `argv` with its output captured and waits for its first
// line, which it prints once its traps are set (and nothing after it: the
// pipe is closed then).
std::unique_ptr<RunningProgram> start_ready(const std::vector<std::string>& argv, bool new_session = true) {
  auto proc = start_program({.argv = argv, .capture_output = true, .new_session = new_session});
  OwnedFd out = proc->take_output();
  for (char c = 0; c != '\n';)
    if (::read(out.get(), &c, 1) != 1) throw std::runtime_error("no ready line from " + argv.back());
  return proc;
}

fs::path write_program(const fs::path& file, const std::string& body) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  ::chmod(file.c_str(), 0755);
  return file;
}

// The fake host. The workspace's path holds a blank, quotes and $(...), so
// every command built from it must quote it.
class FakeRos2Host {
 public:
  explicit FakeRos2Host(const std::string& script_json = "{}")
      : ws_(dir_ / "my ws's \"q\" $(touch pwned)"),
        path_("PATH", (dir_ / "bin").string() + ":" + (kLiveData / "bin").string() + ":" + std::getenv("PATH")),
        pythonpath_("PYTHONPATH", (kLiveData / "python").string()),
        log_("KINEMORA_FAKE_ROS_LOG", (dir_ / "ros.log").string()),
        script_("KINEMORA_FAKE_ROS_SCRIPT", dir_.write("script.json", script_json).string()) {
    fs::create_directories(dir_ / "bin");
    dir_.write("my ws's \"q\" $(touch pwned)/install/setup.bash",
               "export PATH=" + shell_quote((kLiveData / "bin").string()) + ":\"$PATH\"\n");
  }
  const fs::path& ws() const { return ws_; }
  const fs::path& dir() const { return dir_.path(); }
  // One line per fake call: "ros2 <verb> <domain>" or "rclpy <operation> <domain>".
  std::vector<std::string> calls() const {
    std::error_code ec;
    return fs::exists(dir_ / "ros.log", ec) ? lines_of(read_text_file(dir_ / "ros.log")) : std::vector<std::string>{};
  }
  // A program of this name first on PATH for the probes and the observer.
  void shadow(const std::string& name, const std::string& body) const { write_program(dir_ / "bin" / name, body); }

 private:
  testing::TempDir dir_;
  fs::path ws_;
  testing::ScopedEnv path_, pythonpath_, log_, script_;
};

// Short waits so a call costs about a second.
LiveSubprocessExecutor quick_executor(std::optional<int> domain = std::nullopt) {
  LiveSubprocessExecutor ex(false, domain);
  ex.timings.settle_poll = 0.05;
  return ex;
}

constexpr double kSettle = 0.6, kObserve = 0.6;

const char* kGraphScript = R"({
  "node_names": ["/robot_state_publisher", "/kinemora_gate_observer"],
  "messages": [
    ["/tf", {"transforms": [{"header": {"frame_id": "odom"}, "child_frame_id": "base_link"}]}],
    ["/tf_static", {"transforms": [{"header": {"frame_id": "base_link"}, "child_frame_id": "lidar"},
                                   {"header": {"frame_id": "odom"}, "child_frame_id": "base_link"}]}],
    ["/joint_states", {"name": ["left_wheel", "right_wheel"], "position": [0.5, Infinity]}],
    ["/odom", {"pose": {"pose": {"position": {"x": 1.5, "y": -2.0}}}}],
    ["/global_costmap/costmap", {"info": {"width": 3, "height": 2}, "data": [-1, 0, 49, 50, 100, -128]}]
  ]})";

pid_t pid_in_log(const std::string& log) {
  std::smatch m;
  if (!std::regex_search(log, m, std::regex(R"(process started with pid \[(\d+)\])"))) return 0;
  return static_cast<pid_t>(std::stol(m[1]));
}

TEST(LiveProcess, CommandTextsQuoteEveryWord) {
  EXPECT_EQ(launch_command_text("/ws", "rover_bringup", {}),
            "source /ws/install/setup.bash && exec ros2 launch rover_bringup bringup.launch.py ");
  EXPECT_EQ(launch_command_text("/w s", "p", {"a:=1", "it's"}),
            "source '/w s/install/setup.bash' && exec ros2 launch p bringup.launch.py a:=1 'it'\"'\"'s'");
  EXPECT_EQ(bag_record_command_text("/ws", "/ws/verify_artifacts/$(x)"),
            "source /ws/install/setup.bash && exec ros2 bag record -a -o '/ws/verify_artifacts/$(x)'");
  const auto when = std::chrono::system_clock::time_point(std::chrono::microseconds(1766137812123456LL));
  EXPECT_EQ(recording_dir("/ws", 42, when), "/ws/verify_artifacts/mission_bag_20251219T095012.123456Z_domain42");
  std::set<int> drawn;
  for (int i = 0; i < 2000; ++i) drawn.insert(draw_ros_domain_id());
  EXPECT_EQ(*drawn.begin(), kRosDomainIdMin);
  EXPECT_EQ(*drawn.rbegin(), kRosDomainIdMax);
  EXPECT_GT(drawn.size(), 90u);
}

TEST(LiveProcess, TerminateInterruptsTheGroupThenKillsIt) {
  struct Case {
    const char* name;
    std::string script;
    double timeout;
    int exit_code;
    double min_s, max_s;
  };
  const Case cases[] = {
      {"exits on the interrupt after 1 s", "trap 'sleep 1; exit 0' INT; echo ready; while :; do sleep 0.1; done", 8.0, 0,
       0.9, 3.0},
      {"ignores the interrupt", "trap '' INT; echo ready; sleep 30 & sleep 30", 1.0, -SIGKILL, 0.9, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto proc = start_ready({"/bin/sh", "-c", c.script});
    const auto start = Clock::now();
    terminate(*proc, c.timeout, 5.0);
    const double took = seconds_since(start);
    EXPECT_GE(took, c.min_s);
    EXPECT_LE(took, c.max_s);
    EXPECT_EQ(proc->exit_code(), c.exit_code);
    // Without the handle's own sweep: the group signals reached the sleeps.
    EXPECT_TRUE(testing::group_gone_within(proc->pid(), 2.0));
  }

  // Already exited: returns at once.
  auto done = start_program({.argv = {"/bin/sh", "-c", "exit 4"}});
  ASSERT_TRUE(done->wait_for(10.0));
  const auto start = Clock::now();
  terminate(*done);
  EXPECT_LT(seconds_since(start), 0.1);
  EXPECT_EQ(done->exit_code(), 4);

  // A child of the caller's own group gets the signal alone (the group's
  // would interrupt this test program too).
  auto inside = start_ready({"/bin/sh", "-c", "trap 'exit 5' INT; echo ready; while :; do sleep 0.1; done"}, false);
  terminate(*inside, 5.0, 5.0);
  EXPECT_EQ(inside->exit_code(), 5);
}

// `setsid sh -c 'trap "" INT; sleep 30'` with the real bounds: 8 s after the
// interrupt, then the kill. Slow, so run on demand
// (--gtest_also_run_disabled_tests).
TEST(LiveProcess, DISABLED_TerminateWithItsDefaultBoundsOnAnIgnoredInterrupt) {
  auto proc = start_ready({"/usr/bin/setsid", "sh", "-c", "trap \"\" INT; echo ready; sleep 30"}, false);
  const pid_t group = ::getpgid(proc->pid());
  ASSERT_EQ(group, proc->pid());  // setsid made the shell lead its own group
  const auto start = Clock::now();
  terminate(*proc);
  const double took = seconds_since(start);
  std::printf("terminate returned after %.2f s; exit %d; live members of group %d: %d\n", took, *proc->exit_code(),
              group, testing::live_group_members(group));
  EXPECT_LT(took, 13.0);
  EXPECT_GE(took, 8.0);
  EXPECT_TRUE(testing::group_gone_within(group, 2.0));
}

TEST(LiveProcess, DrainKeepsLinesAndStopsEvenWhenThePipeStaysOpen) {
  auto printer = start_program({.argv = {"/bin/sh", "-c", "printf 'a\\r\\nb\\rc\\n\\nd\\377'"}, .capture_output = true});
  {
    OutputDrain drain(printer->take_output());
    EXPECT_TRUE(drain.wait_for_end(10.0));
    EXPECT_EQ(drain.lines(), (std::vector<std::string>{"a", "b", "c", "", "d\xEF\xBF\xBD"}));
  }
  // A process that left the group holds the pipe: the wait ends at its
  // bound and the drain still goes at once.
  auto leaver = start_program({.argv = {"/bin/sh", "-c", "setsid sleep 30 & echo $!; echo partial"}, .capture_output = true});
  auto drain = std::make_unique<OutputDrain>(leaver->take_output());
  EXPECT_FALSE(drain->wait_for_end(0.5));
  const auto lines = drain->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "partial");
  const auto start = Clock::now();
  drain.reset();
  EXPECT_LT(seconds_since(start), 0.5);
  const pid_t escaped = static_cast<pid_t>(std::stol(lines[0]));
  ASSERT_GT(escaped, 1);
  ::kill(escaped, SIGKILL);
}

TEST(LiveSubprocessExecutor, CanLaunchAsksOnlyAsFarAsTheAnswerIsOpen) {
  struct Case {
    std::vector<std::string> programs;
    bool can;
    int lookups;
  };
  const Case cases[] = {
      {{"ros2", "colcon", "ign"}, true, 5},
      {{"ros2", "colcon", "gz"}, true, 3},
      {{"ros2", "gz"}, false, 2},
      {{"colcon", "gz"}, false, 1},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    for (const std::string& p : c.programs) write_program(dir / p, "exit 0");
    testing::ScopedEnv path("PATH", dir.path().string());
    LiveSubprocessExecutor ex(true);  // the flag is not consulted
    EXPECT_EQ(ex.can_launch(), c.can) << c.programs.size();
    EXPECT_EQ(ex.path_lookups(), c.lookups) << c.programs.size();
    EXPECT_EQ(ex.launcher(), &ex);
  }
}

TEST(LiveSubprocessExecutor, BagRecordingNeverTouchesAnExistingEntry) {
  FakeRos2Host host;
  LiveSubprocessExecutor ex;
  const EnvOverlay domain{{"ROS_DOMAIN_ID", "9"}};
  fs::create_directories(host.ws() / "taken_dir");
  std::ofstream(host.ws() / "taken_file") << "x";
  fs::create_symlink(host.ws() / "taken_file", host.ws() / "taken_link");
  for (const char* taken : {"taken_dir", "taken_file", "taken_link"}) {
    EXPECT_EQ(ex.start_bag_recording(host.ws(), host.ws() / taken, domain), nullptr) << taken;
  }
  EXPECT_TRUE(fs::is_empty(host.ws() / "taken_dir"));

  // Missing levels above the folder are made; the folder is the recorder's.
  const fs::path bag = host.ws() / "a b" / "it's" / "bag";
  auto recorder = ex.start_bag_recording(host.ws(), bag, domain);
  ASSERT_NE(recorder, nullptr);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!fs::exists(bag) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::is_directory(bag));
  terminate(*recorder, 5.0, 5.0);
  EXPECT_EQ(recorder->exit_code(), 0);
  EXPECT_TRUE(fs::is_regular_file(bag / "metadata.yaml"));  // finished on the interrupt
  EXPECT_EQ(host.calls(), (std::vector<std::string>{"ros2 bag 9"}));

  // Without ros2 on PATH: nothing is started and no parent is made.
  testing::ScopedEnv bare("PATH", (host.dir() / "bin").string());
  LiveSubprocessExecutor no_ros;
  EXPECT_EQ(no_ros.start_bag_recording(host.ws(), host.ws() / "new" / "bag", domain), nullptr);
  EXPECT_FALSE(fs::exists(host.ws() / "new"));
}

TEST(LiveSubprocessExecutor, SurvivingLaunchIsProbedObservedRecordedAndTornDown) {
  FakeRos2Host host(kGraphScript);
  LiveSubprocessExecutor ex = quick_executor(7);
  const std::vector<std::string> args = {"use_sim_time:=true", "two words", "it's", "say \"hi\"", "line\nbreak",
                                         "$(touch pwned)", "`touch pwned`", ""};
  // The recorder runs while the observer does: a second is ample for it to start.
  const LiveBringupResult r = ex.launch_and_observe(host.ws(), "alive_bringup", kSettle, 1.0, args);

  EXPECT_TRUE(r.launched);
  EXPECT_TRUE(r.survived_settle);
  EXPECT_EQ(r.ros_domain_id, 7);
  EXPECT_EQ(r.node_names, (std::vector<std::string>{"/robot_state_publisher", "/controller_manager"}));
  EXPECT_EQ(dump_json(r.controllers, JsonStyle::Compact),
            R"({"joint_state_broadcaster":"active","diff_drive_controller":"inactive"})");
  EXPECT_EQ(r.tf_edges, (std::vector<TfEdge>{{"base_link", "lidar"}, {"odom", "base_link"}}));
  ASSERT_EQ(r.joint_states.size(), 2u);
  EXPECT_EQ(r.joint_states["left_wheel"].get<double>(), 0.5);
  EXPECT_TRUE(std::isnan(r.joint_states["right_wheel"].get<double>()));  // written as NaN, read back as NaN
  ASSERT_TRUE(r.mission_evidence.has_value());
  EXPECT_EQ(r.mission_evidence->final_pose, (PlanarPoint{1.5, -2.0}));
  EXPECT_EQ(r.mission_evidence->visited_waypoints.size(), 0u);
  EXPECT_EQ(dump_json(r.costmap, JsonStyle::Compact),
            R"({"width":3,"height":2,"unknown":2,"free":2,"lethal":2,"total":6})");
  EXPECT_EQ(r.observer_error, std::nullopt);

  // The output as lines; every argument one word; the shutdown text is not
  // in the log (taken before the stop).
  const std::vector<std::string> log = lines_of(r.launch_log);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "\x1b[INFO] [launch]: All log files can be found below /tmp/log\x1b[0m");
  EXPECT_NE(r.launch_log.find("\narg=<use_sim_time:=true>\narg=<two words>\narg=<it's>\narg=<say \"hi\">\n"
                              "arg=<line\nbreak>\narg=<$(touch pwned)>\narg=<`touch pwned`>\narg=<>"),
            std::string::npos)
      << r.launch_log;
  EXPECT_EQ(r.launch_log.find("shutting down"), std::string::npos);
  EXPECT_EQ(r.launch_log.back(), '>');
  EXPECT_FALSE(fs::exists(host.ws() / "pwned"));
  EXPECT_FALSE(fs::exists(host.dir() / "pwned"));

  // One recording folder of this run, finished by the interrupt.
  ASSERT_EQ(r.recording_paths.size(), 1u);
  const fs::path bag = r.recording_paths["bag"].get<std::string>();
  EXPECT_EQ(bag.parent_path(), fs::absolute(host.ws()) / "verify_artifacts");
  EXPECT_TRUE(std::regex_match(bag.filename().string(), std::regex(R"(mission_bag_\d{8}T\d{6}\.\d{6}Z_domain7)")));
  EXPECT_TRUE(fs::is_regular_file(bag / "metadata.yaml"));

  // Every child of the call saw domain 7, the probes and the observer in
  // the call's order (the launch and the recorder run beside them, each
  // behind its login shell, so when they log is open).
  std::vector<std::string> verbs;
  int launches = 0, recorders = 0;
  for (const std::string& call : host.calls()) {
    EXPECT_EQ(call.substr(call.rfind(' ') + 1), "7") << call;
    if (call == "ros2 launch 7")
      ++launches;
    else if (call == "ros2 bag 7")
      ++recorders;
    else
      verbs.push_back(call.substr(0, call.rfind(' ')));
  }
  EXPECT_EQ(launches, 1);
  EXPECT_EQ(recorders, 1);
  EXPECT_EQ(verbs, (std::vector<std::string>{"ros2 node", "ros2 control", "rclpy init",
                                             "rclpy node kinemora_gate_observer",
                                             "rclpy subscribe /tf TFMessage 20",
                                             "rclpy subscribe /tf_static TFMessage 20/TRANSIENT_LOCAL",
                                             "rclpy subscribe /joint_states JointState 20",
                                             "rclpy subscribe /odom Odometry 10",
                                             "rclpy subscribe /global_costmap/costmap OccupancyGrid 1/TRANSIENT_LOCAL",
                                             "rclpy destroy", "rclpy shutdown"}));
  // Nothing of the launch's group is left.
  const pid_t leader = pid_in_log(r.launch_log);
  ASSERT_GT(leader, 1);
  EXPECT_TRUE(testing::group_gone_within(leader, 2.0));

  // A second run records beside the first, on a drawn domain.
  LiveSubprocessExecutor drawn = quick_executor();
  const LiveBringupResult again = drawn.launch_and_observe(host.ws(), "alive_bringup", kSettle, 1.0);
  EXPECT_GE(again.ros_domain_id, kRosDomainIdMin);
  EXPECT_LE(again.ros_domain_id, kRosDomainIdMax);
  ASSERT_TRUE(again.recording_paths.contains("bag"));
  EXPECT_NE(again.recording_paths["bag"], r.recording_paths["bag"]);
  EXPECT_TRUE(fs::is_directory(bag));
  EXPECT_EQ(std::distance(fs::directory_iterator(host.ws() / "verify_artifacts"), fs::directory_iterator()), 2);
}

TEST(LiveSubprocessExecutor, EarlyDeathKeepsItsExitTextAndProbesNothing) {
  FakeRos2Host host;
  LiveSubprocessExecutor ex = quick_executor(3);
  const auto start = Clock::now();
  const LiveBringupResult r = ex.launch_and_observe(host.ws(), "dying_bringup", 5.0, kObserve);
  EXPECT_LT(seconds_since(start), 2.0);  // noticed within a poll, not at the settle's end
  EXPECT_TRUE(r.launched);
  EXPECT_FALSE(r.survived_settle);
  EXPECT_EQ(r.launch_log,
            "[ERROR] [launch]: Caught exception in launch (see debug for traceback): package 'dying_bringup' not found");
  EXPECT_EQ(r.ros_domain_id, 3);
  EXPECT_TRUE(r.node_names.empty() && r.tf_edges.empty() && r.controllers.empty() && r.recording_paths.empty());
  EXPECT_EQ(r.observer_error, std::nullopt);
  EXPECT_EQ(host.calls(), (std::vector<std::string>{"ros2 launch 3"}));

  // A launch that dies leaving a member of its group behind: the member is
  // killed with the stop, so the drain ends at once and nothing is left.
  const auto stray_start = Clock::now();
  const LiveBringupResult stray = ex.launch_and_observe(host.ws(), "stray_bringup", 5.0, kObserve);
  EXPECT_LT(seconds_since(stray_start), 2.5);
  EXPECT_FALSE(stray.survived_settle);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(stray.launch_log, m, std::regex(R"(stray (\d+))"))) << stray.launch_log;
  const pid_t member = static_cast<pid_t>(std::stol(m[1]));
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (testing::process_runs(member) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(testing::process_runs(member));

  // No setup script: the shell's own complaint is the log.
  fs::remove(host.ws() / "install" / "setup.bash");
  const LiveBringupResult bare = ex.launch_and_observe(host.ws(), "alive_bringup", 5.0, kObserve);
  EXPECT_FALSE(bare.survived_settle);
  EXPECT_NE(bare.launch_log.find("install/setup.bash: No such file or directory"), std::string::npos) << bare.launch_log;

  // A workspace that does not exist cannot be launched at all.
  EXPECT_THROW(ex.launch_and_observe(host.dir() / "missing", "alive_bringup", 0.0, kObserve), std::system_error);
}

TEST(LiveSubprocessExecutor, ObserverFailuresLandInTheResult) {
  struct Case {
    const char* name;
    std::string python3;  // the shadowing python3's body; "$5" is the --out path
    std::string error;
    bool exact;  // else `error` begins the message
  };
  const std::string noisy(600, 'x');
  const Case cases[] = {
      {"outlives its time-out", "sleep 30", "observer produced no output (exit 124): \ntimed out after 1.1s", true},
      {"long output, no document", "printf '" + noisy + "y'; exit 3",
       "observer produced no output (exit 3): " + noisy.substr(0, 498) + "y\n", true},
      {"document cut short", "printf '{\"tf_edges\": [' > \"$5\"", "could not read observer output: invalid JSON", false},
      {"its own failure recorded",
       "printf '%s' '{\"tf_edges\": [], \"joint_states\": {}, \"node_names\": [\"/n\"], "
       "\"odom_pose\": null, \"costmap\": null, \"error\": \"ModuleNotFoundError: x\"}' > \"$5\"",
       "ModuleNotFoundError: x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRos2Host host;
    host.shadow("python3", c.python3);
    LiveSubprocessExecutor ex = quick_executor(5);
    ex.timings.observer_grace = 0.5;
    const LiveBringupResult r = ex.launch_and_observe(host.ws(), "alive_bringup", 0.3, kObserve);
    ASSERT_TRUE(r.survived_settle);
    ASSERT_TRUE(r.observer_error.has_value());
    if (c.exact)
      EXPECT_EQ(*r.observer_error, c.error);
    else
      EXPECT_EQ(r.observer_error->substr(0, c.error.size()), c.error) << *r.observer_error;
    EXPECT_TRUE(r.tf_edges.empty());
    EXPECT_EQ(r.mission_evidence, std::nullopt);
    EXPECT_EQ(r.node_names.size(), 2u);  // from the node list
  }
}

TEST(LiveSubprocessExecutor, ObserverDocumentFillsTheResult) {
  LiveBringupResult r;
  apply_observer_document(r, Json::parse(R"({"tf_edges": [["a", "b"]], "node_names": ["/x"], "costmap": null})"));
  EXPECT_EQ(r.tf_edges, (std::vector<TfEdge>{{"a", "b"}}));
  EXPECT_EQ(r.node_names, (std::vector<std::string>{"/x"}));
  EXPECT_EQ(r.joint_states, Json::object());
  EXPECT_EQ(r.mission_evidence, std::nullopt);
  EXPECT_TRUE(r.costmap.is_null());

  LiveBringupResult probed;
  probed.node_names = {"/from_probe"};
  apply_observer_document(probed, Json::parse(R"({"node_names": ["/x"], "odom_pose": {"x": 0, "y": 2.5}})"));
  EXPECT_EQ(probed.node_names, (std::vector<std::string>{"/from_probe"}));
  EXPECT_EQ(probed.mission_evidence, (MissionEvidence{.final_pose = PlanarPoint{0.0, 2.5}}));

  for (const char* bad : {R"([1])", R"({"tf_edges": [["a"]]})", R"({"tf_edges": [[1, 2]]})", R"({"odom_pose": {"x": 1}})",
                          R"({"joint_states": [1]})"}) {
    LiveBringupResult ignored;
    EXPECT_THROW(apply_observer_document(ignored, Json::parse(bad)), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace kinemora::ros2::verify
