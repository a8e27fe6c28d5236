// The host preflight over a scripted host (programs on PATH, answers of the
// commands, files), the rules over hand-made probes, and the ros2 command
// table with the readers of its answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "kinemora/ros2/verify/preflight.hpp"
#include "kinemora/ros2/verify/ros2_cli.hpp"

namespace kinemora::ros2::verify {
namespace {

// Exercises the preflight in two stages: gather_probe asks a HostAccess for programs, files and
// command output and fills an EnvironmentProbe, then evaluate_probe turns the probe and the
// StackPlan into a list of issues. check_environment runs both stages. Most gathering tests copy
// one healthy scripted host and alter a detail, while the rule tests skip gathering and write
// probes by hand. Scripted commands are looked up by their exact joined text, so a reworded
// command in the preflight silently becomes an unanswered one here. The last tests use the real
// process runner and the ros2 command helpers.
const char* const kTransportListing =
    "bash -lc ldconfig -p | grep -oE 'lib(gz|ignition)-transport[0-9]+\\.so' | sort -u";

// A host that answers commands from a script; an unscripted command did not
// complete (as a missing program or a time-out does).
struct FakeHost {
  std::set<std::string> path;
  std::map<std::string, ProcessResult> answers;  // by the words joined with blanks
  // Full path strings, compared exactly; nothing on the real disk is consulted.
  std::set<std::string> files;
  // Each command that was asked for, in order, including those with no scripted answer. Tests use
  // it to prove that a query was skipped.
  std::vector<std::string> ran;
  // Runs parallel to ran: envs[i] is the environment passed with ran[i].
  std::vector<Environment> envs;

  // The three callbacks capture this, so the FakeHost must stay alive and in place while the
  // returned HostAccess is in use. They read the fields at call time.
  HostAccess access() {
    HostAccess h;
    h.run = [this](const std::vector<std::string>& cmd, const Environment& env) -> std::optional<ProcessResult> {
      std::string key;
      // Joining with blanks loses the word boundaries: {"a b"} and {"a", "b"} give the same key.
      for (const auto& w : cmd) key += (key.empty() ? "" : " ") + w;
      // Logged before the lookup, so an unanswered command still shows up in ran and envs.
      ran.push_back(key);
      envs.push_back(env);
      const auto it = answers.find(key);
      if (it == answers.end()) return std::nullopt;
      return it->second;
    };
    // The set holds std::string with the default ordering, so the view has to be converted before
    // the lookup.
    h.on_path = [this](std::string_view p) { return path.count(std::string(p)) > 0; };
    h.is_file = [this](const std::filesystem::path& p) { return files.count(p.string()) > 0; };
    return h;
  }
  // Matches the whole joined command, not a prefix of it.
  bool has_run(const std::string& key) const { return std::find(ran.begin(), ran.end(), key) != ran.end(); }
};

// The defaults give one controller, which decides whether an unresolved plugin blocks. The distro
// shows up in the install hints; the healthy host answers with jazzy prefixes even for a humble
// plan, and that raises no issue.
StackPlan plan(const char* sim = "gz", const char* distro = "humble", bool controllers = true) {
  StackPlan p;
  p.robot_name = "bot";
  p.sim = sim;
  p.distro = distro;
  if (controllers) p.controllers.push_back({{"name", "diff_drive_controller"}});
  return p;
}

// A healthy Gazebo Sim host on jazzy.
FakeHost healthy_gz_host() {
  FakeHost h;
  h.path = {"gz", "ros2"};
  h.answers["gz sim --version"] = {0, "Gazebo Sim, version 8.6.0\n", ""};
  h.answers["ros2 pkg prefix gz_ros2_control"] = {0, "/opt/ros/jazzy\n", ""};
  h.answers[kTransportListing] = {0, "libgz-transport13.so\n", ""};
  // The padding is deliberate: the prefix must be trimmed before the bridge path is built from it,
  // or neither the file test nor the ldd key below would match.
  h.answers["ros2 pkg prefix ros_gz_bridge"] = {0, "  /opt/ros/jazzy \n", ""};
  // The bridge executable has to exist here, otherwise it is never passed to ldd.
  h.files = {"/opt/ros/jazzy/lib/ros_gz_bridge/parameter_bridge"};
  h.answers["ldd /opt/ros/jazzy/lib/ros_gz_bridge/parameter_bridge"] = {
      0, "\tlibgz-transport13.so.13 => /usr/lib/x86_64-linux-gnu/libgz-transport13.so.13 (0x1)\n", ""};
  // The library for gz is listed last, behind an ignition library and a gz-sim8 plugin library.
  // Picking the first line, or the first name starting with libgz-sim8, would lead to the wrong
  // file.
  h.answers["bash -lc ldconfig -p"] = {
      0,
      "\tlibignition-gazebo6.so.6 (libc6,x86-64) => /usr/lib/x86_64-linux-gnu/libignition-gazebo6.so.6\n"
      "\tlibgz-sim8-physics-system.so.8 (libc6,x86-64) => /usr/lib/x86_64-linux-gnu/libgz-sim8-physics.so\n"
      "\tlibgz-sim8.so.8 (libc6,x86-64) => /usr/lib/x86_64-linux-gnu/libgz-sim8.so.8\n",
      ""};
  h.answers["ldd /usr/lib/x86_64-linux-gnu/libgz-sim8.so.8"] = {
      0, "\tlibgz-transport13.so.13 => /usr/lib/x86_64-linux-gnu/libgz-transport13.so.13 (0x1)\n", ""};
  // The ignition library links transport 11 where the gz one links 13, so the probed major reveals
  // which library was chosen.
  h.answers["ldd /usr/lib/x86_64-linux-gnu/libignition-gazebo6.so.6"] = {
      0, "\tlibignition-transport11.so.11 => /usr/lib/libignition-transport11.so.11 (0x1)\n", ""};
  return h;
}

TEST(Preflight, AHealthyHostPassesEveryRule) {
  FakeHost h = healthy_gz_host();
  const EnvironmentProbe probe = gather_probe(plan("gz", "jazzy"), h.access());
  // The whole probe is compared. transport_majors keeps full library file names, while the bridge
  // and core majors drop the "lib" prefix and the ".so" ending. The version output keeps its
  // trailing newline.
  EXPECT_EQ(probe, (EnvironmentProbe{.sim_binary_on_path = true,
                                     .sim_version_check_ok = true,
                                     .sim_version_check_output = "Gazebo Sim, version 8.6.0\n",
                                     .ros2_on_path = true,
                                     .control_plugin_resolvable = true,
                                     .transport_majors = {"libgz-transport13.so"},
                                     .ros_gz_bridge_transport_major = "gz-transport13",
                                     .sim_core_transport_major = "gz-transport13",
                                     .control_plugin_package = "gz_ros2_control"}));
  EXPECT_TRUE(evaluate_probe(plan("gz", "jazzy"), probe).empty());
  // Only the version query changes the environment: the Fortress
  // configuration path emptied. One plugin query is enough.
  ASSERT_EQ(h.ran.front(), "gz sim --version");
  EXPECT_EQ(h.envs.front(), (Environment{{"IGN_CONFIG_PATH", ""}}));
  // Starts at 1 because entry 0 is the version query, the one call expected to carry a variable.
  for (std::size_t i = 1; i < h.envs.size(); ++i) EXPECT_TRUE(h.envs[i].empty()) << h.ran[i];
  // gz_ros2_control resolved, so the second candidate must not be queried.
  EXPECT_FALSE(h.has_run("ros2 pkg prefix ign_ros2_control"));
}

TEST(Preflight, ProgramChoiceAndSkippedQueries) {
  // Only ign: the Fortress program, its own query and environment, and the
  // core library named after it.
  FakeHost ign = healthy_gz_host();
  ign.path = {"ign", "ros2"};
  ign.answers["ign gazebo --version"] = {0, "Ignition Gazebo, version 6.16.0", ""};
  const EnvironmentProbe p = gather_probe(plan(), ign.access());
  EXPECT_EQ(ign.ran.front(), "ign gazebo --version");
  EXPECT_TRUE(ign.envs.front().empty());
  // Same library listing as on the healthy host, but with ign on PATH the ignition library is
  // read: core 11, while the bridge still reports 13.
  EXPECT_EQ(p.sim_core_transport_major, "ignition-transport11");
  EXPECT_EQ(p.ros_gz_bridge_transport_major, "gz-transport13");

  // Neither program: no version query, no core probe.
  FakeHost none = healthy_gz_host();
  none.path = {"ros2"};
  const EnvironmentProbe q = gather_probe(plan(), none.access());
  EXPECT_FALSE(q.sim_binary_on_path);
  // Unset, not false: the query was never made, which differs from a query that failed.
  EXPECT_EQ(q.sim_version_check_ok, std::nullopt);
  EXPECT_EQ(q.sim_version_check_output, "");
  EXPECT_EQ(q.sim_core_transport_major, std::nullopt);
  EXPECT_FALSE(none.has_run("bash -lc ldconfig -p"));

  // Classic: "gazebo", one plugin candidate, no generation probes, the
  // Transport listing still runs.
  FakeHost classic = healthy_gz_host();
  classic.path = {"gazebo", "ros2"};
  classic.answers["gazebo --version"] = {0, "Gazebo multi-robot simulator, version 11.14.0", ""};
  const EnvironmentProbe c = gather_probe(plan("classic"), classic.access());
  // The full command list is compared, so one extra query for Classic, or a changed order, fails
  // this test.
  EXPECT_EQ(classic.ran, (std::vector<std::string>{"gazebo --version", "ros2 pkg prefix gazebo_ros2_control",
                                                   kTransportListing}));
  // False here because the plugin query ran and got no answer. In the case without ros2 below, the
  // same field stays unset because nothing was asked.
  EXPECT_EQ(c.control_plugin_resolvable, false);
  EXPECT_EQ(c.ros_gz_bridge_transport_major, std::nullopt);
  EXPECT_EQ(c.sim_core_transport_major, std::nullopt);

  // No ros2: no package query and no bridge probe.
  FakeHost bare = healthy_gz_host();
  bare.path = {"gz"};
  const EnvironmentProbe b = gather_probe(plan(), bare.access());
  EXPECT_EQ(b.control_plugin_resolvable, std::nullopt);
  EXPECT_EQ(b.ros_gz_bridge_transport_major, std::nullopt);
  EXPECT_FALSE(bare.has_run("ros2 pkg prefix ros_gz_bridge"));

  // A bridge prefix without the executable: no ldd of it.
  FakeHost nobridge = healthy_gz_host();
  // The package prefix still resolves, so it is the missing file that stops the probe.
  nobridge.files.clear();
  EXPECT_EQ(gather_probe(plan(), nobridge.access()).ros_gz_bridge_transport_major, std::nullopt);
  EXPECT_FALSE(nobridge.has_run("ldd /opt/ros/jazzy/lib/ros_gz_bridge/parameter_bridge"));
}

TEST(Preflight, VersionQueryOutcomes) {
  struct Case {
    std::optional<ProcessResult> answer;
    bool ok;
    std::string output;
  };
  const std::string long_out(400, 'o');
  // On failure the output is stderr if there is any, otherwise stdout, cut to 300 characters: 400
  // in, 300 kept. With no result a fixed text stands in. Exit code 0 with no output still counts
  // as a pass.
  const Case cases[] = {
      {std::nullopt, false, "command did not complete"},
      {ProcessResult{1, long_out, ""}, false, std::string(300, 'o')},
      {ProcessResult{2, "out", "bad config"}, false, "bad config"},
      {ProcessResult{0, "", ""}, true, ""},
  };
  for (const Case& c : cases) {
    FakeHost h = healthy_gz_host();
    // The healthy host already has an answer for this command, so "did not complete" has to be
    // scripted by erasing it.
    if (c.answer) h.answers["gz sim --version"] = *c.answer;
    else h.answers.erase("gz sim --version");
    const EnvironmentProbe p = gather_probe(plan(), h.access());
    EXPECT_EQ(p.sim_version_check_ok, c.ok) << c.output;
    EXPECT_EQ(p.sim_version_check_output, c.output);
    const auto issues = evaluate_probe(plan(), p);
    if (!c.ok) {
      // Stops the test before issues[0] is read from an empty list.
      ASSERT_FALSE(issues.empty());
      EXPECT_EQ(issues[0], (PreflightIssue{"sim_launchable", true,
                                           "a Gazebo Sim/Classic version smoke test failed: " + c.output}));
    } else {
      EXPECT_TRUE(issues.empty());
    }
  }
}

TEST(Preflight, FortressPluginNameResolvesWithAWarningNamingBoth) {
  FakeHost h = healthy_gz_host();
  // With this answer gone the first candidate fails, and the lookup goes on to the ign name added
  // on the next line.
  h.answers.erase("ros2 pkg prefix gz_ros2_control");
  h.answers["ros2 pkg prefix ign_ros2_control"] = {0, "/opt/ros/humble\n", ""};
  const EnvironmentProbe p = gather_probe(plan(), h.access());
  EXPECT_TRUE(h.has_run("ros2 pkg prefix gz_ros2_control"));
  EXPECT_EQ(p.control_plugin_resolvable, true);
  EXPECT_EQ(p.control_plugin_package, "ign_ros2_control");
  const auto issues = evaluate_probe(plan(), p);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].check, "control_plugin");
  // A warning even though the plan has a controller; the same plan with neither package resolvable
  // gets a blocking issue.
  EXPECT_FALSE(issues[0].blocking);
  EXPECT_EQ(issues[0].message,
            "only ign_ros2_control (the Fortress-era name) resolves via `ros2 pkg prefix`, but the generated "
            "description loads its hardware plugin from gz_ros2_control -- controller_manager may not come up until "
            "gz_ros2_control is installed (`sudo apt install ros-humble-gz-ros2-control`) or the description is "
            "pointed at ign_ros2_control.");
  // A hand-made probe that does not say which package resolved raises nothing.
  EXPECT_TRUE(evaluate_probe(plan(), {.sim_binary_on_path = true, .control_plugin_resolvable = true}).empty());
}

TEST(Preflight, RulesOverHandMadeProbes) {
  // Shared by two rows that differ in whether the plan has controllers, so the text must not
  // depend on that; the blocking flag alone changes.
  const std::string plugin_jazzy =
      "the gz ros2_control hardware plugin (gz_ros2_control / ign_ros2_control) is not resolvable via `ros2 pkg "
      "prefix` -- controller_manager won't come up for a robot with movable joints, and the build gate reports this "
      "as 'missing dep/plugin'. Install it with `sudo apt install ros-jazzy-gz-ros2-control or "
      "ros-jazzy-ign-ros2-control`. If you have ALREADY installed it, this almost always means ROS 2 isn't sourced "
      "in the environment this app was launched from -- run `source /opt/ros/jazzy/setup.bash` (and your "
      "workspace's `install/setup.bash`) in the terminal you start the app from, then it will resolve.";
  // The install hint names humble because the rows using this text take the default plan.
  const std::string mismatch =
      "the installed ros_gz bridge is built against gz-transport13, but the gz sim on PATH is built against "
      "gz-transport14 -- different Gazebo Transport generations. Both sides will launch and LOOK fine, but "
      "ROS<->Gazebo topics (cmd_vel, odometry, clock, ...) silently fail to bridge -- the only symptom is 'Unknown "
      "message type [N]' spam buried in the bridge's own log, and e.g. a drone's motors never receive a command. "
      "Install the bridge built for this gz-sim generation: `sudo apt install ros-humble-ros-gzharmonic` (this "
      "REPLACES ros-humble-ros-gz, which is built for the older Fortress generation).";
  struct Case {
    // Printed when a row fails, since the compared structs alone would not say which case it was.
    const char* name;
    StackPlan plan;
    // Rows set just the fields they need; the rest keep their defaults, and an unset optional must
    // not raise an issue.
    EnvironmentProbe probe;
    // The complete expected list in order, so an unexpected extra issue fails the row too.
    std::vector<PreflightIssue> issues;
  };
  // A missing simulator hides the failed version check: the Classic row sets both and expects one
  // issue. Missing ros2 blocks even for a plan without controllers, while an unresolved plugin
  // blocks only with them. One transport library is fine, but two give a non-blocking warning. The
  // generation rule needs both majors present and different: 13 against nothing raises no issue,
  // 13 against 14 does.
  const Case cases[] = {
      {"version query absent", plan(), {.sim_binary_on_path = true}, {}},
      {"gz missing", plan(), {.sim_binary_on_path = false},
       {{"sim_launchable", true,
         "Gazebo Sim is not installed in this environment (no 'gz' -- or, for Gazebo Sim, 'ign' -- on PATH)."}}},
      {"classic missing", plan("classic"), {.sim_binary_on_path = false, .sim_version_check_ok = false},
       {{"sim_launchable", true,
         "Gazebo Classic is not installed in this environment (no 'gazebo' -- or, for Gazebo Sim, 'ign' -- on "
         "PATH)."}}},
      {"ros2 missing", plan("gz", "humble", false), {.sim_binary_on_path = true, .ros2_on_path = false},
       {{"control_plugin", true, "'ros2' is not on PATH -- cannot verify controller-plugin availability."}}},
      {"plugin unresolved, no controllers", plan("gz", "jazzy", false),
       {.sim_binary_on_path = true, .control_plugin_resolvable = false}, {{"control_plugin", false, plugin_jazzy}}},
      {"plugin unresolved, controllers", plan("gz", "jazzy", true),
       {.sim_binary_on_path = true, .control_plugin_resolvable = false}, {{"control_plugin", true, plugin_jazzy}}},
      {"one transport", plan(), {.sim_binary_on_path = true, .transport_majors = {"libgz-transport13.so"}}, {}},
      {"two transports", plan(),
       {.sim_binary_on_path = true, .transport_majors = {"libgz-transport13.so", "libignition-transport11.so"}},
       {{"transport_consistency", false,
         "multiple Gazebo Transport majors installed side by side (libgz-transport13.so, libignition-transport11.so) "
         "-- if entities never spawn (spawn tool stuck 'Requesting list of world names') despite the sim server "
         "itself launching cleanly, this cross-version mismatch is the likely cause (not fixable by generated launch "
         "files; a host install issue)."}}},
      {"equal majors", plan(),
       {.sim_binary_on_path = true, .ros_gz_bridge_transport_major = "gz-transport13",
        .sim_core_transport_major = "gz-transport13"},
       {}},
      {"one major absent", plan(), {.sim_binary_on_path = true, .ros_gz_bridge_transport_major = "gz-transport13"}, {}},
      {"different majors", plan(),
       {.sim_binary_on_path = true, .ros_gz_bridge_transport_major = "gz-transport13",
        .sim_core_transport_major = "gz-transport14"},
       {{"ros_gz_generation_match", false, mismatch}}},
  };
  for (const Case& c : cases) EXPECT_EQ(evaluate_probe(c.plan, c.probe), c.issues) << c.name;
  EXPECT_EQ(dump_json(PreflightIssue{"sim_launchable", true, "m"}.to_dict(), JsonStyle::Compact),
            R"({"check":"sim_launchable","blocking":true,"message":"m"})");
}

TEST(Preflight, InjectedLinkerOutputRaisesTheTransportMismatch) {
  FakeHost h = healthy_gz_host();
  // Replaces only the simulator's linker answer: the core now says 14 while the bridge still says
  // 13.
  h.answers["ldd /usr/lib/x86_64-linux-gnu/libgz-sim8.so.8"] = {
      0, "\tlibgz-transport14.so.14 => /usr/lib/x86_64-linux-gnu/libgz-transport14.so.14 (0x1)\n", ""};
  // The blank line and the padding must be dropped, leaving two names. Kept as they are, they
  // would spoil the joined list checked below.
  h.answers[kTransportListing] = {0, "libgz-transport13.so\n\n  libgz-transport14.so  \n", ""};
  const auto issues = check_environment(plan(), h.access());
  // Both rules fire independently, with the side-by-side warning ahead of the generation mismatch.
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].check, "transport_consistency");
  EXPECT_NE(issues[0].message.find("(libgz-transport13.so, libgz-transport14.so)"), std::string::npos);
  EXPECT_EQ(issues[1].check, "ros_gz_generation_match");
  // rfind with position 0 is a starts-with test. The rest of the message is compared in full in
  // the table of hand-made probes.
  EXPECT_EQ(issues[1].message.rfind("the installed ros_gz bridge is built against gz-transport13, but the gz sim on "
                                    "PATH is built against gz-transport14 -- ", 0),
            0u);
}

TEST(Preflight, ThisHostHasNeitherSimulatorNorRos2) {
  // The real host: the child-process runner, this PATH. Neither ROS 2 nor
  // Gazebo is installed on the machines the tests run on.
  const HostAccess host = real_host();
  // Skipping here also skips the process runner checks further down, not just the issue checks.
  if (host.on_path("gz") || host.on_path("ign") || host.on_path("ros2")) GTEST_SKIP() << "ROS 2 or Gazebo present";
  const auto issues = check_environment(plan());
  // A lower bound, because libraries found on the machine could add further issues after these
  // two.
  ASSERT_GE(issues.size(), 2u);
  EXPECT_EQ(issues[0].check, "sim_launchable");
  EXPECT_TRUE(issues[0].blocking);
  EXPECT_EQ(issues[1].check, "control_plugin");
  EXPECT_TRUE(issues[1].blocking);
  // Shows that the lookup does find programs, so the missing ones above are real misses.
  EXPECT_TRUE(host.on_path("sh"));
  // A name that is already a path comes back as it is.
  EXPECT_EQ(find_on_path("/bin/sh"), std::filesystem::path("/bin/sh"));
  EXPECT_EQ(find_on_path("kinemora-no-such-program"), std::nullopt);
  // A nonzero exit is still a completed command: code 3 is returned, with the two output streams
  // kept apart.
  const auto echoed = host.run({"sh", "-c", "echo out; echo err >&2; exit 3"}, {});
  ASSERT_TRUE(echoed);
  EXPECT_EQ(*echoed, (ProcessResult{3, "out\n", "err\n"}));
  // A program that cannot be found gives no result at all, which is what an unscripted command
  // gives in FakeHost.
  EXPECT_EQ(host.run({"kinemora-no-such-program"}, {}), std::nullopt);
  // ${PATH:+path} prints "path" only when PATH is set and not empty, so this shows that the given
  // variables are added to the inherited environment and do not replace it.
  const auto env = host.run({"sh", "-c", "echo \"$ADDED|${PATH:+path}\""}, Environment{{"ADDED", "this"}});
  ASSERT_TRUE(env);
  EXPECT_EQ(env->out, "this|path\n");
}

TEST(Ros2Cli, CommandTableAndAnswerReaders) {
  // The table key is split into separate words and the arguments follow. A key need not spell out
  // the command: "list_controllers" also gains the word "control".
  EXPECT_EQ(ros2_command("pkg prefix", {"gz_ros2_control"}),
            (std::vector<std::string>{"ros2", "pkg", "prefix", "gz_ros2_control"}));
  EXPECT_EQ(ros2_command("list_controllers"), (std::vector<std::string>{"ros2", "control", "list_controllers"}));
  // A key outside the table is an error, not a command passed through.
  EXPECT_THROW(ros2_command("topic echo"), std::invalid_argument);
  EXPECT_EQ(read_pkg_prefix("  /opt/ros/jazzy\n"), "/opt/ros/jazzy");
  // Blank lines are dropped, and the padding and the carriage return are trimmed from the names.
  EXPECT_EQ(read_node_list("  /robot_state_publisher \n\n/controller_manager\r\n"),
            (std::vector<std::string>{"/robot_state_publisher", "/controller_manager"}));
  // Only sequences ending in m are removed, including the short form without numbers; the
  // erase-line sequence ending in K stays.
  EXPECT_EQ(strip_ansi_colours("\x1b[32mactive\x1b[0m \x1b[m\x1b[K"), "active \x1b[K");
  const std::string listing =
      "joint_state_broadcaster[joint_state_broadcaster/JointStateBroadcaster] \x1b[92mactive\x1b[0m\n"
      "diff_drive_controller [diff_drive_controller/DiffDriveController]   \x1b[33minactive\x1b[0m\n"
      "lonely\n"
      "two word name unconfigured\n"
      "diff_drive_controller[diff_drive_controller/DiffDriveController] active\n";
  // The last word is the state and what precedes it, without the bracketed type, is the name, so
  // names may contain blanks. "lonely" has no state and is dropped. diff_drive_controller is
  // listed twice: it keeps its first position but takes the later state, so inactive becomes
  // active.
  EXPECT_EQ(read_controller_list(listing), (std::vector<std::pair<std::string, std::string>>{
                                               {"joint_state_broadcaster", "active"},
                                               {"diff_drive_controller", "active"},
                                               {"two word name", "unconfigured"}}));
}

}  // namespace
}  // namespace kinemora::ros2::verify
