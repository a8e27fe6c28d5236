// The staged gate: every branch through a scripted fake executor on a real
// generated workspace, and the real road through colcon (COL).
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>

#include "kinemora/fs.hpp"
#include "kinemora/gate/release_gate.hpp"
#include "kinemora/ros2/generate/workspace.hpp"
#include "kinemora/ros2/verify/live.hpp"
#include "support/temp_dir.hpp"
#include "support/workspace_consumers.hpp"

namespace kinemora::gate {
namespace {
namespace fs = std::filesystem;
using namespace ros2;
using namespace ros2::verify;

// Drives run_gate over a workspace generated from this two-link rover and compares the ordered
// stages in its VerdictReport: static, build, bringup, physical, control, mission. The fixture
// generates the workspace before each test and passes a FakeExecutor, which replays scripted build
// results and one canned live observation. Its counters show how far a run got, since a stage that
// fails or is skipped is the last one reported. Builder settings and repaired files carry over
// between gate runs inside one test, so the order of steps there matters. The colcon tests run a
// real build in place of the script and skip themselves where colcon is absent.
const char* const kUrdf =
    "<?xml version=\"1.0\"?>\n<robot name=\"rover\">"
    "<link name=\"base_link\"><collision><geometry><box size=\"0.4 0.3 0.1\"/></geometry></collision>"
    "<inertial><mass value=\"1\"/><inertia ixx=\"0.01\" ixy=\"0\" ixz=\"0\" iyy=\"0.01\" iyz=\"0\" izz=\"0.01\"/>"
    "</inertial></link>"
    "<link name=\"arm\"><collision><geometry><box size=\"0.1 0.1 0.3\"/></geometry></collision>"
    "<inertial><mass value=\"0.5\"/><inertia ixx=\"0.01\" ixy=\"0\" ixz=\"0\" iyy=\"0.01\" iyz=\"0\" izz=\"0.01\"/>"
    "</inertial></link>"
    "<joint name=\"j_arm\" type=\"revolute\"><parent link=\"base_link\"/><child link=\"arm\"/>"
    "<axis xyz=\"0 0 1\"/><limit lower=\"-1\" upper=\"1\" effort=\"5\" velocity=\"1\"/></joint></robot>\n";

StackPlan rover_plan() {
  StackPlan plan;
  // The name becomes the prefix of the generated packages, so paths such as src/rover_bringup and
  // the expected bringup package name depend on it.
  plan.robot_name = "rover";
  plan.launch_order = {"description", "gazebo", "control"};
  return plan;
}

fs::path generated_workspace(const testing::TempDir& dir, const StackPlan& plan) {
  // Mirrors j_arm in kUrdf: same parent, child, axis and -1 to 1 limits. Change the two together,
  // or the prediction no longer describes the URDF it is generated with.
  JointPrediction arm;
  arm.parent = "base_link";
  arm.child = "arm";
  arm.kind = JointKind::REVOLUTE;
  arm.axis = Triple{0, 0, 1};
  arm.limits = std::pair{-1.0, 1.0};
  return generate::generate_workspace(plan, dir / "out",
                                      {.urdf_path = dir.write("in/rover.urdf", kUrdf), .joints = std::vector{arm}});
}

// Builds answer from a script; launching is offered when `live` is set.
class FakeExecutor : public Executor, public LiveLauncher {
 public:
  // Answers available("colcon"); any other tool is reported as absent.
  bool colcon = true;
  // Kept apart from offers_launcher so a test can have an executor that says it can launch but
  // returns a null launcher.
  bool launch = false;
  bool offers_launcher = true;
  // An empty queue means a clean build with exit code 0 and no output.
  std::deque<ExecResult> builds;  // the last one repeats
  // Must be set before a gate run that reaches the launch, because launch_and_observe dereferences
  // it without a check.
  std::optional<LiveBringupResult> live;
  int runs = 0, launches = 0;
  std::vector<std::string> last_launch_args;
  std::string last_bringup_pkg;

  bool available(const std::string& tool) override { return tool == "colcon" && colcon; }
  bool can_launch() override { return launch; }
  ExecResult run(const std::vector<std::string>& cmd, const fs::path&, double, const std::optional<EnvOverlay>&) override {
    // The command is pinned here, so every scripted build also checks the exact arguments the gate
    // passes.
    EXPECT_EQ(cmd, (std::vector<std::string>{"colcon", "build", "--symlink-install"}));
    ++runs;
    const ExecResult r = builds.empty() ? ExecResult{0, "", ""} : builds.front();
    // Popping stops at one entry, so a script of A, B, C answers A, B, C, C and so on. The result
    // was copied above, before its entry is removed.
    if (builds.size() > 1) builds.pop_front();
    return r;
  }
  // Hands out the executor itself, not a new object, so launches and the last arguments are
  // recorded where the test can read them.
  LiveLauncher* launcher() override { return offers_launcher ? this : nullptr; }
  LiveBringupResult launch_and_observe(const fs::path&, const std::string& bringup_pkg, double, double,
                                       const std::vector<std::string>& launch_args) override {
    ++launches;
    last_bringup_pkg = bringup_pkg;
    last_launch_args = launch_args;
    return *live;
  }
};

// A healthy launch of the rover: both nodes, its TF, its joint, the broadcaster.
LiveBringupResult healthy() {
  LiveBringupResult r;
  r.launched = r.survived_settle = true;
  r.launch_log = "[INFO] [robot_state_publisher]: up\n";
  // Bringup depends on these names: the "no controller manager" case drops the second one and the
  // run ends at that stage.
  r.node_names = {"/robot_state_publisher", "/controller_manager"};
  // base_link has to appear here because it is the root link of the URDF; the physical stage fails
  // when the edges name another root.
  r.tf_edges = {{"odom", "base_link"}, {"base_link", "arm"}};
  // j_arm is the rover's one movable joint. The control stage fails if it is not reported.
  r.joint_states = Json{{"j_arm", 0.1}};
  r.controllers = Json{{"joint_state_broadcaster", "active"}};
  r.recording_paths = Json{{"bag", "/tmp/rover_bag"}};
  return r;
}

class GateBranches : public ::testing::Test {
 protected:
  // A new workspace for each test matters because some tests break its files and the gate's
  // repairs edit its manifests.
  void SetUp() override { ws_ = generated_workspace(dir_, plan_); }
  // Overwrites the executor and turns the LLM fallback off whatever the caller passed. A test that
  // needs the fallback has to call run_gate directly.
  VerdictReport gate(GateOptions options = {}) {
    options.executor = &ex_;
    options.use_llm_fallback = false;
    return run_gate(ws_, plan_, options);
  }
  // Reduces a report to its stage names in order, so one comparison shows both which stages ran
  // and where the gate stopped.
  std::vector<std::string> stages(const VerdictReport& r) {
    std::vector<std::string> s;
    for (const auto& c : r.checks) s.push_back(c.stage);
    return s;
  }
  testing::TempDir dir_;
  StackPlan plan_ = rover_plan();
  fs::path ws_;
  FakeExecutor ex_;
};

TEST_F(GateBranches, StaticFailureStopsBeforeAnyBuild) {
  // The stray colon in the parameter list is a Python syntax error, which the static stage finds
  // without running the file.
  write_text_atomic(ws_ / "src/rover_bringup/launch/bringup.launch.py", "def broken(:\n");
  const VerdictReport r = gate();
  EXPECT_EQ(stages(r), (std::vector<std::string>{"static"}));
  EXPECT_EQ(r.checks[0].taxonomy_class, "xacro/parse");
  EXPECT_EQ(ex_.runs, 0);
  // Nothing was launched, so there are no recordings, and the report holds an empty object here.
  EXPECT_EQ(r.recording_paths, Json::object());
}

TEST_F(GateBranches, NoColconAndNoLaunchAreSkipChecks) {
  ex_.colcon = false;
  VerdictReport r = gate();
  // A missing colcon ends the run at the build stage; bringup gets no check of its own.
  EXPECT_EQ(stages(r), (std::vector<std::string>{"static", "build"}));
  EXPECT_EQ(r.checks[1].message, "skipped: 'colcon' not found on PATH in this environment (no ROS 2 install)");
  EXPECT_EQ(ex_.runs, 0);

  ex_.colcon = true;
  for (const bool can : {false, true}) {  // cannot launch; or can but offers no launch
    ex_.launch = can;
    ex_.offers_launcher = false;
    r = gate();
    ASSERT_EQ(stages(r), (std::vector<std::string>{"static", "build", "bringup"}));
    EXPECT_EQ(r.checks[1].message, "colcon build clean");
    EXPECT_EQ(r.checks[1].evidence, Json::object());
    // A skip counts as not passed, so a gate that could not launch cannot give a passing verdict.
    EXPECT_FALSE(r.checks[2].passed);
    EXPECT_EQ(r.checks[2].message,
              "skipped: this executor cannot launch a live simulation (no Gazebo/ROS 2 runtime wired up in this "
              "environment)");
    EXPECT_EQ(r.checks[2].evidence, Json::object());
    EXPECT_EQ(r.checks[2].taxonomy_class, std::nullopt);
    EXPECT_FALSE(r.passed());
  }
  EXPECT_EQ(ex_.launches, 0);
}

TEST_F(GateBranches, BuildLoopBudgetAndRepairOutcomes) {
  // Exit code, stdout, stderr. The expected tail "weird\nboom" shows that the two streams are
  // joined by a newline, stdout first.
  const ExecResult unclassified{2, "weird", "boom"};
  // Budget 0: no attempt, the budget message.
  ex_.builds = {unclassified};
  VerdictReport r = gate({.repair_budget = 0});
  EXPECT_EQ(ex_.runs, 1);
  EXPECT_EQ(r.checks.back().message, "build failed (unclassified); repair budget exhausted");
  EXPECT_EQ(r.checks.back().evidence, (Json{{"repairs_attempted", Json::array()}, {"build_log_tail", "weird\nboom"}}));

  // An unrepairable class with the fallback off: one build, message 1.
  ex_.runs = 0;
  // The single scripted failure is still queued and would repeat, so one run shows that the gate
  // does not rebuild when no repair was applied.
  r = gate();
  EXPECT_EQ(ex_.runs, 1);
  EXPECT_EQ(r.checks.back().message, "build failed (unclassified); no automated repair applied");

  // A proposal ends the stage at once and is never applied or logged.
  GateOptions with_llm{.executor = &ex_, .use_llm_fallback = true,
                       .propose = [](std::string_view) { return Json{{"diagnosis", "d"}, {"confidence", 0.85},
                                                                     {"patch_description", "p"}}; }};
  // Calls run_gate directly because gate() would switch the fallback off again.
  ex_.runs = 0;
  r = run_gate(ws_, plan_, with_llm);
  EXPECT_EQ(ex_.runs, 1);
  EXPECT_EQ(r.checks.back().message,
            "build failed; LLM fallback diagnosis (confidence=0.85): d -- proposed fix (not auto-applied): p");
  // An empty proposal still gives a full message, with each absent field printed as None.
  with_llm.propose = [](std::string_view) { return Json::object(); };
  EXPECT_EQ(run_gate(ws_, plan_, with_llm).checks.back().message,
            "build failed; LLM fallback diagnosis (confidence=None): None -- proposed fix (not auto-applied): None");
}

TEST_F(GateBranches, AppliedRepairsRebuildUntilTheBudgetAndAreReported) {
  // Each failure names a package that is not declared yet, so every repair applies.
  const auto missing = [](const std::string& pkg) {
    // Worded like CMake's own find_package error, since the gate takes both the failure class and
    // the package name from the log text.
    return ExecResult{1, "", "CMake Error: Could not find a package configuration file provided by \"" + pkg +
                                 "\" with any of the following names:\n  " + pkg + "Config.cmake\n"};
  };
  // Traced with the default budget: build one fails and gate_one is declared, build two fails and
  // gate_two is declared, build three fails with the budget spent. That makes three runs but two
  // repairs, and gate_three is never declared.
  ex_.builds = {missing("gate_one"), missing("gate_two"), missing("gate_three")};
  VerdictReport r = gate();
  EXPECT_EQ(ex_.runs, 3);
  // Refers into r.checks, so it must not be used after r is reassigned further down.
  const GateCheck& failed = r.checks.back();
  EXPECT_EQ(failed.taxonomy_class, "missing dep/plugin");
  EXPECT_EQ(failed.message, "build failed (missing dep/plugin); repair budget exhausted");
  ASSERT_EQ(failed.evidence["repairs_attempted"].size(), 2u);
  EXPECT_EQ(failed.evidence["repairs_attempted"][0]["target"], "gate_one");
  EXPECT_EQ(failed.evidence["repairs_attempted"][1]["target"], "gate_two");
  EXPECT_TRUE(failed.evidence["repairs_attempted"][1]["applied"].get<bool>());
  // Reads the manifest from disk, which shows that the repair really edited the bringup package
  // and was not just listed in the evidence.
  EXPECT_NE(read_text_file(ws_ / "src/rover_bringup/package.xml").find("<exec_depend>gate_two</exec_depend>"),
            std::string::npos);

  // Repaired, then clean: the passing check says which repair made it.
  ex_.runs = 0;
  // Uses a new name because gate_one and gate_two are already declared in this workspace by the
  // run above.
  ex_.builds = {missing("gate_four"), ExecResult{0, "", ""}};
  r = gate();
  EXPECT_EQ(ex_.runs, 2);
  const GateCheck& built = r.checks[1];
  EXPECT_TRUE(built.passed);
  EXPECT_EQ(built.message, "colcon build clean");
  EXPECT_EQ(built.repair_applied, "repair_missing_dependency (gate_four)");
  ASSERT_EQ(built.evidence["repairs_attempted"].size(), 1u);

  // Long logs keep their last 4000 code points.
  ex_.builds = {ExecResult{1, std::string(9000, 'a'), std::string(999, 'b') + "\xC3\xA9"}};
  r = gate({.repair_budget = 0});
  const std::string tail = r.checks.back().evidence["build_log_tail"].get<std::string>();
  EXPECT_EQ(tail, std::string(2999, 'a') + "\n" + std::string(999, 'b') + "\xC3\xA9");
}

TEST_F(GateBranches, PreflightRunsForSubprocessExecutorsOnly) {
  // Deriving from SubprocessExecutor is what brings the preflight in. The overrides below answer
  // in place of real processes, so no build or simulator starts.
  struct LiveSubprocess : SubprocessExecutor, LiveLauncher {
    LiveSubprocess() : SubprocessExecutor(true) {}
    bool available(const std::string&) override { return true; }
    ExecResult run(const std::vector<std::string>&, const fs::path&, double, const std::optional<EnvOverlay>&) override {
      return {0, "", ""};
    }
    LiveLauncher* launcher() override { return this; }
    LiveBringupResult launch_and_observe(const fs::path&, const std::string&, double, double,
                                         const std::vector<std::string>&) override {
      ++launches;
      // A healthy result means that a launch, had it happened, would not explain the failure; the
      // preflight has to be the cause.
      return healthy();
    }
    int launches = 0;
  } live;
  // A host with nothing on it: the simulator is missing (blocking).
  HostAccess bare{.run = [](const std::vector<std::string>&, const Environment&) { return std::optional<ProcessResult>{}; },
                  .on_path = [](std::string_view) { return false; },
                  .is_file = [](const fs::path&) { return false; }};
  const VerdictReport r = run_gate(ws_, plan_, {.executor = &live, .use_llm_fallback = false, .preflight_host = bare});
  const GateCheck& c = r.checks.back();
  EXPECT_EQ(c.stage, "bringup");
  EXPECT_EQ(c.taxonomy_class, "missing dep/plugin");
  // rfind with position 0 matches at the start of the string or not at all, so this is a prefix
  // test.
  EXPECT_EQ(c.message.rfind("environment preflight failed: ", 0), 0u) << c.message;
  EXPECT_GE(c.evidence["preflight_issues"].size(), 1u);
  // The blocking issue has to stop the gate before the launch, not merely be added to its
  // evidence.
  EXPECT_EQ(live.launches, 0);
  EXPECT_EQ(r.recording_paths, Json::object());

  // Another kind of executor gets no preflight.
  ex_.launch = true;
  ex_.live = healthy();
  // Passes the same bare host as above. The run still passes, with no warnings, so the host was
  // not consulted for this executor.
  const VerdictReport fake = gate({.launch_args = std::vector<std::string>{"gz_args:=-s"}, .preflight_host = bare});
  EXPECT_TRUE(fake.passed()) << dump_json(fake.to_dict());
  EXPECT_EQ(fake.checks[2].evidence["preflight_warnings"], Json::array());
  EXPECT_EQ(ex_.last_launch_args, (std::vector<std::string>{"gz_args:=-s"}));
  EXPECT_EQ(ex_.last_bringup_pkg, "rover_bringup");
}

TEST_F(GateBranches, LiveStagesFromOneLaunch) {
  ex_.launch = true;
  // One row changes one thing in a healthy launch and names the stage where the gate should then
  // stop. An empty message means that the text is not compared.
  struct Case {
    const char* name;
    std::function<void(LiveBringupResult&)> edit;
    std::vector<std::string> stages;
    bool passed;
    std::string message;  // of the last check
  };
  const std::vector<Case> cases = {
      {"healthy", [](LiveBringupResult&) {}, {"static", "build", "bringup", "physical", "control", "mission"}, true,
       "no mission checks defined for a bare StackPlan (needs a TaskSpec from a MissionSpec, doc 08)"},
      {"died", [](LiveBringupResult& l) { l.survived_settle = false; l.launch_log = std::string(5000, 'x'); },
       {"static", "build", "bringup"}, false, "bringup.launch.py died during startup (unclassified)"},
      {"error line", [](LiveBringupResult& l) { l.launch_log += "[ERROR] [spawner]: boom\n"; },
       {"static", "build", "bringup"}, false, "1 error/fatal line(s); all nodes active"},
      {"no controller manager", [](LiveBringupResult& l) { l.node_names = {"/robot_state_publisher"}; },
       {"static", "build", "bringup"}, false, ""},
      {"observer error", [](LiveBringupResult& l) { l.observer_error = "no tf"; },
       {"static", "build", "bringup", "physical"}, false, "skipped: TF/joint-state observer failed: no tf"},
      {"root link missing", [](LiveBringupResult& l) { l.tf_edges = {{"odom", "chassis"}}; },
       {"static", "build", "bringup", "physical"}, false, ""},
      {"joint not reported", [](LiveBringupResult& l) { l.joint_states = Json{{"other", 0.0}}; },
       {"static", "build", "bringup", "physical", "control"}, false, ""},
      {"broadcaster not listed", [](LiveBringupResult& l) { l.controllers = Json::object(); },
       {"static", "build", "bringup", "physical", "control"}, false,
       "all finite; controllers={}; controllers not active: ['joint_state_broadcaster']"},
      {"inactive", [](LiveBringupResult& l) { l.controllers["joint_state_broadcaster"] = "inactive"; },
       {"static", "build", "bringup", "physical", "control"}, false,
       "all finite; controllers={'joint_state_broadcaster': 'inactive'}; controllers not active: "
       "['joint_state_broadcaster']"},
      {"all-lethal costmap is evidence only",
       [](LiveBringupResult& l) {
         // Both cells are lethal, yet the run goes on to the mission stage and passes.
         l.costmap = Json{{"width", 2}, {"height", 1}, {"unknown", 0}, {"free", 0}, {"lethal", 2}, {"total", 2}};
       },
       {"static", "build", "bringup", "physical", "control", "mission"}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row so that one row's edit cannot leak into the next.
    LiveBringupResult l = healthy();
    c.edit(l);
    ex_.live = l;
    // The fixture is shared by all rows, so launches keeps growing and the difference is what
    // counts: the live stages must share a single launch.
    const int before = ex_.launches;
    const VerdictReport r = gate();
    EXPECT_EQ(ex_.launches, before + 1);
    EXPECT_EQ(stages(r), c.stages);
    EXPECT_EQ(r.passed(), c.passed);
    if (!c.message.empty()) {
      EXPECT_EQ(r.checks.back().message, c.message);
    }
    // Holds for the failing rows too: once a launch has happened, its recordings are reported
    // whatever the verdict.
    EXPECT_EQ(r.recording_paths, (Json{{"bag", "/tmp/rover_bag"}}));
  }
  // The died launch keeps only the log's last 4000 characters.
  LiveBringupResult died = healthy();
  died.survived_settle = false;
  // 4100 characters in total, so the cut removes exactly the 100 a's and leaves only z's.
  died.launch_log = std::string(100, 'a') + std::string(4000, 'z');
  ex_.live = died;
  EXPECT_EQ(gate().checks.back().evidence, (Json{{"launch_log_tail", std::string(4000, 'z')}}));
  // The physical check carries the TF evidence and the edges.
  ex_.live = healthy();
  const VerdictReport ok = gate();
  // Checks are indexed by stage order: 3 is physical and 4 is control. Each edge is reported as a
  // parent, child array.
  EXPECT_EQ(ok.checks[3].evidence["tf_edges"], (Json::array({Json::array({"odom", "base_link"}), Json::array({"base_link", "arm"})})));
  EXPECT_TRUE(ok.checks[3].evidence.contains("roots"));
  // The costmap entry is present although healthy() sets no costmap.
  EXPECT_EQ(ok.checks[4].evidence["costmap"]["check"], "costmap_sane");
}

TEST_F(GateBranches, MissionWithATask) {
  ex_.launch = true;
  LiveBringupResult l = healthy();
  TaskSpec task;
  task.kind = "goto";
  task.success = "reach the door";
  task.waypoints = {Json{{"x", 1.0}, {"y", 0.0}}};
  ex_.live = l;
  // Having a task turns the mission stage into a real check, so missing evidence fails here, while
  // a run without a task passes it.
  VerdictReport r = gate({.task = task});  // no mission evidence: not observed, a failure
  EXPECT_EQ(r.checks.back().stage, "mission");
  EXPECT_FALSE(r.checks.back().passed);
  EXPECT_EQ(r.checks.back().taxonomy_class, "goal unreached");
  // The final pose is 0.1 from the waypoint at (1, 0), which is close enough to count as reached.
  l.mission_evidence = MissionEvidence{.final_pose = PlanarPoint{1.1, 0.0}};
  ex_.live = l;
  r = gate({.task = task});
  EXPECT_TRUE(r.checks.back().passed) << r.checks.back().message;
  EXPECT_EQ(r.checks.back().taxonomy_class, std::nullopt);
}

// The system's own python3 first on PATH for colcon's ament templates (a
// user-level interpreter lacks their modules), restored afterwards.
class SystemPythonFirst {
 public:
  // Copies the value into a string because the pointer from getenv may stop being valid once
  // setenv changes the variable. The change applies to the whole process, and child processes
  // inherit it.
  SystemPythonFirst() : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", ("/usr/bin:" + old_).c_str(), 1);
  }
  // Restoring in the destructor also covers a test that returns early from a failed ASSERT.
  ~SystemPythonFirst() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// COL: the default executor on a clean generated workspace builds for real
// and stops at the bringup skip.
TEST(ReleaseGateColcon, CleanWorkspaceBuildsAndEndsWithTheBringupSkip) {
  if (!testing::colcon_installed()) GTEST_SKIP() << "colcon is not installed (scripts/install-deps)";
  testing::TempDir dir;
  const StackPlan plan = rover_plan();
  const fs::path ws = generated_workspace(dir, plan);
  // Has to be a named object that lives past run_gate; an unnamed temporary would restore PATH at
  // the end of its own statement, before the build.
  const SystemPythonFirst system_python;
  SubprocessExecutor ex;
  const VerdictReport r = run_gate(ws, plan, {.executor = &ex, .use_llm_fallback = false});
  // An ASSERT, because the lines below index the checks up to 2.
  ASSERT_EQ(r.checks.size(), 3u) << dump_json(r.to_dict());
  EXPECT_TRUE(r.checks[0].passed);
  EXPECT_TRUE(r.checks[1].passed) << dump_json(r.checks[1].to_dict());
  EXPECT_EQ(r.checks[2].message.rfind("skipped: this executor cannot launch", 0), 0u);
  // Looks for the installed package on disk, evidence beyond the report that colcon really built
  // the workspace.
  EXPECT_TRUE(fs::is_directory(ws / "install/rover_bringup"));
}

// COL: a package that needs a missing one fails the real build; the repair
// declares it, the rebuild still fails, and the check lists the repairs.
TEST(ReleaseGateColcon, MissingPackageEndsWithTheRepairsAttempted) {
  if (!testing::colcon_installed()) GTEST_SKIP() << "colcon is not installed (scripts/install-deps)";
  testing::TempDir dir;
  const StackPlan plan = rover_plan();
  const fs::path ws = generated_workspace(dir, plan);
  const fs::path cmake = ws / "src/rover_control/CMakeLists.txt";
  std::string text = read_text_file(cmake);
  // Replacing zero characters inserts the text in front of ament_package(), so CMake meets the
  // missing package before that call. If the marker were absent, replace would throw instead of
  // leaving the file unchanged.
  text.replace(text.find("ament_package()"), 0, "find_package(kinemora_missing_pkg REQUIRED)\n");
  write_text_atomic(cmake, text);
  const SystemPythonFirst system_python;
  // Names no executor, so the gate falls back to its default one.
  const VerdictReport r = run_gate(ws, plan, {.use_llm_fallback = false});
  const GateCheck& c = r.checks.back();
  EXPECT_EQ(c.stage, "build");
  EXPECT_EQ(c.taxonomy_class, "missing dep/plugin") << c.message;
  ASSERT_TRUE(c.evidence.contains("repairs_attempted"));
  ASSERT_GE(c.evidence["repairs_attempted"].size(), 1u);
  // The name comes out of real CMake output here, which checks the log parsing that the scripted
  // tests only imitate.
  EXPECT_EQ(c.evidence["repairs_attempted"][0]["target"], "kinemora_missing_pkg") << dump_json(c.to_dict());
  EXPECT_NE(c.evidence["build_log_tail"].get<std::string>().find("kinemora_missing_pkg"), std::string::npos);
}

TEST(ExpectedLiveShape, RootAndMovableJointsOfTheDescription) {
  testing::TempDir dir;
  const fs::path ws = generated_workspace(dir, rover_plan());
  const ExpectedLiveShape shape = expected_live_shape(ws, "rover");
  // base_link is the root because no joint has it as a child.
  EXPECT_EQ(shape.root_link, "base_link");
  EXPECT_EQ(shape.movable_joints.size(), 1u);
  // A workspace that does not exist gives a shape without a root link, not an exception.
  EXPECT_FALSE(expected_live_shape(dir / "nowhere", "rover").root_link);
}

}  // namespace
}  // namespace kinemora::gate
