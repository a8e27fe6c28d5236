// The ROS 2 commands: their reports and exit codes over fake services, and
// one real road each through the generator, the gate, the after-gate tools,
// a fake docker and a fake ros2.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_run.hpp"
#include "kinemora/cli/py_values.hpp"
#include "kinemora/cli/ros2_commands.hpp"
#include "kinemora/escape.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/text.hpp"
#include "kinemora/ros2/compose/composer.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/planner.hpp"
#include "kinemora/workflow/intake.hpp"
#include "kinemora/workflow/review.hpp"
#include "support/temp_dir.hpp"
#include "support/workspace_consumers.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::ScopedEnv;
using ros2::GateCheck;
using ros2::StackPlan;
using ros2::VerdictReport;
using Result = testing::Run;
using testing::run_main;

// Base of the command tests. run calls one handler directly with services_, so a test can replace
// the workflow, the gate or the preflight with a fake; tests that call run_main instead go through
// the whole command line with the default services.
class Ros2Commands : public testing::CliFolderTest {
 protected:
  // Runs a handler on a parsed command line with `services`.
  template <typename Handler>
  Result run(Handler handler, const std::vector<std::string>& argv) {
    // Parsing goes through the real parser, so a handler sees the same defaults and types as on
    // the command line. The two streams are kept apart because several tests require one of them
    // to be empty.
    Namespace args = testing::parse_ok(argv);
    std::ostringstream out, err;
    Console console{out, err};
    Result r;
    r.code = handler(args, console, services_);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  fs::path script(const std::string& name, const std::string& body) {
    const fs::path p = dir_.write(name, "#!/bin/sh\n" + body);
    // A written file is not executable by itself. Without these permissions the shell would not
    // run the fake ros2 or docker found on PATH.
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }

  // Starts from the default services, so a test replaces only the members it needs. GoogleTest
  // makes a new fixture object for each test, which keeps a fake from reaching another test.
  Ros2CommandServices services_ = default_ros2_command_services();
};

VerdictReport verdict(std::vector<GateCheck> checks) {
  VerdictReport v;
  v.robot_name = "rover";
  v.checks = std::move(checks);
  return v;
}

// Makes one gate check. Without a class the taxonomy field stays empty, and a blocker built from
// such a check reads unclassified, as the sim2real test expects.
GateCheck check(const std::string& stage, bool passed, const std::string& message = "",
                std::optional<std::string> cls = std::nullopt) {
  GateCheck c;
  c.stage = stage;
  c.passed = passed;
  c.message = message;
  c.taxonomy_class = cls;
  return c;
}

// rover.json: the planner's plan for a two-wheeled rover, as a person would
// hand it to --plan.
void write_rover_plan(const kinemora::testing::TempDir& dir) {
  ros2::MissionSpec mission;
  mission.robot = ros2::RobotSpec::from_dict(Json{{"class", "diff_drive"}, {"drive", "diff_drive"}});
  mission.task.kind = "patrol";
  mission.task.success = "visits every aisle";
  ros2::PlanFacts facts;
  facts.joints = {JointPrediction{"base_link", "wheel_left", JointKind::CONTINUOUS},
                  JointPrediction{"base_link", "wheel_right", JointKind::CONTINUOUS}};
  // The wheel names repeat the child links of the two joints above, so the plan's drive data and
  // its joints describe the same rover.
  facts.diff_drive_wheels = ros2::DiffDriveWheels{{"wheel_left"}, {"wheel_right"}, 0.3, 0.05};
  dir.write("rover.json", dump_json(ros2::plan_from_mission(mission, "rover", facts).to_dict()));
}

// The system's own python3 first on PATH, for colcon's ament templates.
ScopedEnv system_python_first() {
  // getenv returns null when PATH is unset, and a null pointer must not be appended to a string.
  // The caller has to keep the returned object in a named variable, since the changed PATH is
  // meant to last for the whole test.
  const char* path = std::getenv("PATH");
  return ScopedEnv("PATH", std::string("/usr/bin:") + (path ? path : ""));
}

TEST(PyValues, ReportValuesAsPythonPrintsThem) {
  // Strings use single quotes unless they contain a single quote and no double one; with both, the
  // single quote is escaped. Control characters are escaped while the accented letter stays as its
  // UTF-8 bytes. A double keeps its .0, so 1.0 and 3 stay distinct, and null and booleans take
  // Python's names.
  const std::vector<std::pair<Json, std::string>> cases = {
      {"plain", "'plain'"},
      {"it's", "\"it's\""},
      {"both ' and \"", "'both \\' and \"'"},
      {"back\\slash\nline\ttab", "'back\\\\slash\\nline\\ttab'"},
      {"bell\x07 \xC3\xA9", "'bell\\x07 \xC3\xA9'"},
      {"", "''"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {3, "3"},
      {true, "True"},
      {nullptr, "None"},
      {Json::parse(R"({"planner": "nav2", "speed": 0.5, "gains": [1, 2.5], "off": null})"),
       "{'planner': 'nav2', 'speed': 0.5, 'gains': [1, 2.5], 'off': None}"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(py_repr(value), text) << value.dump();
  // py_str leaves a string on its own without quotes, but strings inside an object are still
  // quoted. This is the same difference as between Python's str and repr.
  EXPECT_EQ(py_str(Json("plain")), "plain");
  EXPECT_EQ(py_str(Json::parse(R"({"a": "b"})")), "{'a': 'b'}");
}

// ---- ros2

TEST_F(Ros2Commands, Ros2ExitTableAndReports) {
  const workflow::HitlReview bare{};
  // outcome either returns a result or throws, so one fake workflow can serve the successful rows
  // and the failing ones. code, out and err are what the command must make of it.
  struct Case {
    std::string name;
    std::function<workflow::WorkflowResult()> outcome;
    int code;
    std::string out, err;
  };
  workflow::WorkflowResult passed, failed;
  passed.ws_dir = "OUT/rover_ws";
  passed.verdict = verdict({check("static", true)});
  failed.ws_dir = "OUT/rover_ws";
  failed.verdict = verdict({check("static", true), check("build", false, "no colcon", "missing dep/plugin")});
  // A verdict without any checks must not count as a pass. It gives DRAFT with exit code 3 and
  // prints None as the blocker, because there is no failed check to name.
  workflow::WorkflowResult no_checks = failed;
  no_checks.verdict.checks.clear();
  // The exit codes are 0 for a pass, 3 for a draft, 4 when a person has to review, 2 for a refused
  // intake or schema and 1 for other errors. Drafts and reviews are results and go to the output
  // stream; only real errors go to the error stream. Scripts can branch on these numbers, so
  // changing one changes the command's contract.
  const std::vector<Case> cases = {
      {"pass", [&] { return passed; }, 0, "[OK] workspace: OUT/rover_ws\n  verdict: PASS\n", ""},
      {"draft", [&] { return failed; }, 3,
       "[OK] workspace: OUT/rover_ws\n  verdict: DRAFT\n  blocker: blocked at 'build' (missing dep/plugin): no colcon\n",
       ""},
      {"draft without checks", [&] { return no_checks; }, 3,
       "[OK] workspace: OUT/rover_ws\n  verdict: DRAFT\n  blocker: None\n", ""},
      {"review", [&]() -> workflow::WorkflowResult { throw workflow::ReviewRequiredError(bare); }, 4,
       "[REVIEW REQUIRED] human approval needed before generation (docs/ros2-workflow/08):\n"
       "  robot: class=unknown source=describe drive=none\n"
       "  task: goto -- ''\n"
       "  -- review the spec above, then re-run with --plan <edited StackPlan JSON> to proceed.\n",
       ""},
      {"intake", [&]() -> workflow::WorkflowResult { throw workflow::IntakeUnavailableError("no key"); }, 2, "",
       "error [intake_unavailable]: no key\n"},
      {"schema", [&]() -> workflow::WorkflowResult { throw ros2::SchemaValidationError("bad pair"); }, 2, "",
       "error [schema_validation_failed]: bad pair\n"},
      {"other", [&]() -> workflow::WorkflowResult { throw std::runtime_error("boom"); }, 1, "",
       "error: ros2 workflow failed: boom\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    services_.ros2_workflow = [&](const workflow::Mission& m, const fs::path& out, const workflow::ProgressCallback& cb) {
      seen.push_back(std::get<std::string>(m) + "|" + out.string());
      // The progress event is sent before the outcome is decided. Its line therefore opens the
      // output in every row, including those that throw, which shows that progress is printed at
      // once and not collected until the end.
      workflow::StageEvent e{"intake", "started", "parsing"};
      cb(e);
      return c.outcome();
    };
    const Result r = run(cmd_ros2, {"ros2", "a rover", "-o", "OUT"});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "  [intake] started: parsing\n" + c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(seen, std::vector<std::string>{"a rover|OUT"});
  }
}

TEST_F(Ros2Commands, Ros2PlanFileDecidesTheMission) {
  std::vector<std::string> seen;
  services_.ros2_workflow = [&](const workflow::Mission& m, const fs::path&, const workflow::ProgressCallback&) {
    // Index 2 of the Mission variant is the StackPlan. In the other case std::get throws unless
    // the mission is plain text, so a wrong kind of mission also makes the test fail.
    seen.push_back(m.index() == 2 ? "plan " + std::get<StackPlan>(m).robot_name : "text " + std::get<std::string>(m));
    workflow::WorkflowResult r;
    r.verdict = verdict({check("static", true)});
    return r;
  };
  dir_.write("rover.json", R"({"robot_name": "rover", "distro": "jazzy"})");
  EXPECT_EQ(run(cmd_ros2, {"ros2", "ignored", "--plan", "rover.json"}).code, 0);
  // An empty --plan value counts as no plan, and the words are used. With neither words nor plan
  // the workflow receives an empty text instead of the command refusing by itself.
  EXPECT_EQ(run(cmd_ros2, {"ros2", "words", "--plan", ""}).code, 0);
  EXPECT_EQ(run(cmd_ros2, {"ros2"}).code, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"plan rover", "text words", "text "}));

  // The bad files fail at different depths: one is broken JSON, others have an unknown key, an
  // empty name or an unsupported distro, and the last holds the single byte E9, which is not valid
  // UTF-8. The loop adds a file that does not exist.
  dir_.write("not_json.json", "{");
  dir_.write("unknown_key.json", R"({"robot_name": "r", "colour": "red"})");
  dir_.write("nameless.json", R"({"robot_name": ""})");
  dir_.write("bad_distro.json", R"({"robot_name": "r", "distro": "rolling"})");
  dir_.write("latin1.json", "{\"robot_name\": \"r\xE9\"}");
  for (const std::string file : {"missing.json", "not_json.json", "unknown_key.json", "nameless.json",
                                 "bad_distro.json", "latin1.json"}) {
    SCOPED_TRACE(file);
    const Result r = run(cmd_ros2, {"ros2", "--plan", file});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    // Only the start of the message is fixed, since the rest depends on the reason. All six files
    // must give the same prefix and exit code 2, with nothing on the output stream.
    EXPECT_EQ(r.err.rfind("error: invalid --plan file: ", 0), 0u) << r.err;
  }
  EXPECT_NE(run(cmd_ros2, {"ros2", "--plan", "nameless.json"}).err.find("robot_name must be non-empty"),
            std::string::npos);
  EXPECT_EQ(seen.size(), 3u);  // no failing file reached the workflow
}

TEST_F(Ros2Commands, Ros2PrintsTheWholeReviewBundle) {
  workflow::HitlReview review;
  review.intake.mission.robot.cls = "diff_drive";
  review.intake.mission.robot.source = "retrieved";
  review.intake.mission.robot.drive = "diff_drive";
  review.intake.mission.task.kind = "patrol";
  // The apostrophe makes the expected text switch to double quotes, because the success sentence
  // is printed in Python's notation.
  review.intake.mission.task.success = "visit the robot's two waypoints";
  // The second note has an empty text. Its line is still printed and ends in a colon and a blank,
  // so the count of 2 in the heading agrees with the lines below it.
  review.intake.notes = {{"robot.drive", "inferred", "two wheels"}, {"sensors", "ambiguous", ""}};
  StackPlan preview;
  preview.robot_name = "rover";
  preview.navigation = Json::parse(R"({"planner": "nav2_navfn_planner", "max_vel_x": 0.5, "inflation": 1.0})");
  preview.localization = "slam_toolbox";
  review.plan_preview = preview;
  review.blockers = {"no lidar", "no map"};
  services_.ros2_workflow = [&](const workflow::Mission&, const fs::path&,
                                const workflow::ProgressCallback&) -> workflow::WorkflowResult {
    // review is captured by reference and copied into the error on each call. The changes made to
    // it further down therefore show up in the second run without a new fake.
    throw workflow::ReviewRequiredError(review);
  };
  const Result r = run(cmd_ros2, {"ros2", "patrol"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out,
            "[REVIEW REQUIRED] human approval needed before generation (docs/ros2-workflow/08):\n"
            "  robot: class=diff_drive source=retrieved drive=diff_drive\n"
            "  task: patrol -- \"visit the robot's two waypoints\"\n"
            "  field notes (2):\n"
            "    [inferred] robot.drive: two wheels\n"
            "    [ambiguous] sensors: \n"
            "  StackPlan preview: navigation={'planner': 'nav2_navfn_planner', 'max_vel_x': 0.5, 'inflation': 1.0} "
            "localization=slam_toolbox\n"
            "  BLOCKER: no lidar\n"
            "  BLOCKER: no map\n"
            "  -- review the spec above, then re-run with --plan <edited StackPlan JSON> to proceed.\n");

  // A null navigation and an empty localization both print None. The notes and blockers are
  // cleared as well, and the search text begins and ends with a line break so that the preview has
  // to be a whole line.
  review.plan_preview->navigation = nullptr;
  review.plan_preview->localization.reset();
  review.intake.notes.clear();
  review.blockers.clear();
  EXPECT_NE(run(cmd_ros2, {"ros2", "patrol"}).out.find("\n  StackPlan preview: navigation=None localization=None\n"),
            std::string::npos);
}

// COL: the plan road through the real generator and gate.
TEST_F(Ros2Commands, Ros2PlanRoadGeneratesTheWorkspaceAndStopsAtTheGate) {
  write_rover_plan(dir_);
  const ScopedEnv path = system_python_first();
  const Result r = run_main({"ros2", "--plan", "rover.json", "-o", "OUT"});
  // A draft is the expected result here: the gate passes its early stages but cannot start the
  // robot's launch in a test, so exit code 3 with an empty error stream means that the road worked
  // as far as it can.
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.err, "");
  // The stage that stops the gate depends on the machine. With colcon installed the build succeeds
  // and the bringup fails; without it the build stage already fails. Both reports are accepted,
  // but each only on its own kind of machine.
  const std::string gate_end = kinemora::testing::colcon_installed() ? "blocked at 'bringup' (" : "blocked at 'build' (";
  EXPECT_EQ(r.out.rfind("  [intake] skipped: StackPlan supplied directly\n"
                        "  [model] skipped: StackPlan supplied directly\n"
                        "  [plan] skipped: StackPlan supplied directly\n"
                        "  [generate] started: emitting workspace for rover\n"
                        "  [generate] completed: OUT/rover_ws\n"
                        "  [verify] started: ",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("  [verify] failed: " + gate_end), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n[OK] workspace: OUT/rover_ws\n  verdict: DRAFT\n  blocker: " + gate_end), std::string::npos);
  // Words go to the language intake, which cannot run without a key here.
  const ScopedEnv no_key("ANTHROPIC_API_KEY", std::nullopt);
  // The stage line is printed before the missing key is noticed, so the output is not empty. No
  // workspace folder may exist afterwards, since generation comes after the intake.
  const Result prose = run_main({"ros2", "-o", "PROSE"});
  EXPECT_EQ(prose.code, 2);
  EXPECT_EQ(prose.out.rfind("  [intake] started: ", 0), 0u) << prose.out;
  EXPECT_EQ(prose.err.rfind("error [intake_unavailable]: Natural-language intake needs ANTHROPIC_API_KEY", 0), 0u)
      << prose.err;
  EXPECT_FALSE(fs::exists(dir_ / "PROSE"));

  // A plan alone gives the plan's packages (none named: the description), empty; the
  // gate's colcon build installed each.
  Json packages = read_json_file(dir_ / "rover.json")["packages"];
  if (packages.empty()) packages = {"rover_description"};
  for (const Json& pkg : packages) {
    EXPECT_TRUE(fs::is_regular_file(dir_ / "OUT/rover_ws/src" / pkg.get<std::string>() / "package.xml")) << pkg;
    if (kinemora::testing::colcon_installed()) {
      // The install folder exists for a package only after colcon has built it, so this is checked
      // only where colcon is present.
      EXPECT_TRUE(fs::exists(dir_ / "OUT/rover_ws/install" / pkg.get<std::string>())) << pkg;
    }
  }
}

// ---- describe

TEST_F(Ros2Commands, DescribeBuildsTheMissionFromOptionsOrText) {
  std::vector<ros2::MissionSpec> seen;
  services_.ros2_workflow = [&](const workflow::Mission& m, const fs::path&, const workflow::ProgressCallback&) {
    // describe must hand over a finished MissionSpec. std::get throws for the other kinds, so
    // passing the raw words on would fail the test here.
    seen.push_back(std::get<ros2::MissionSpec>(m));
    workflow::WorkflowResult r;
    r.ws_dir = "out/x_ws";
    r.verdict = verdict({check("static", true)});
    return r;
  };
  // One command line and what the mission must hold. dims says whether the dimensions are a JSON
  // object, which is so for the wheeled classes and not for the arm.
  struct Case {
    std::vector<std::string> argv;
    std::string cls, drive;
    bool dims;
    std::vector<std::string> sensors;
  };
  // A text of blanks counts as no text. An arm drops the requested drive, as it has no wheels to
  // drive. In the sensor list blanks are trimmed, the empty item goes, lidar becomes lidar_2d and
  // the repeated imu stays, so " lidar, ,camera,imu,imu" gives four sensors. An empty --sensors
  // means none, unlike leaving the switch out, which gives a lidar and a camera.
  const std::vector<Case> cases = {
      {{"describe"}, "ackermann", "ackermann", true, {"lidar_2d", "camera"}},
      {{"describe", "   ", "--drive", "none"}, "diff_drive", "none", true, {"lidar_2d", "camera"}},
      {{"describe", "--class", "arm", "--drive", "diff_drive"}, "arm", "none", false, {"lidar_2d", "camera"}},
      {{"describe", "--class", "diff_drive", "--drive", "diff_drive", "--sensors", " lidar, ,camera,imu,imu"},
       "diff_drive", "diff_drive", true, {"lidar_2d", "camera", "imu", "imu"}},
      {{"describe", "--sensors", ""}, "ackermann", "ackermann", true, {}},
      // A wheeled class without --drive keeps its own drivetrain.
      {{"describe", "--class", "diff_drive"}, "diff_drive", "diff_drive", true, {"lidar_2d", "camera"}},
      {{"describe", "--class", "ackermann"}, "ackermann", "ackermann", true, {"lidar_2d", "camera"}},
      {{"describe", "--class", "diff_drive", "--drive", "ackermann"}, "diff_drive", "ackermann", true,
       {"lidar_2d", "camera"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "defaults");
    seen.clear();
    const Result r = run(cmd_describe, c.argv);
    ASSERT_EQ(r.code, 0) << r.err;
    // Exactly one mission has to arrive before seen[0] is read. ASSERT ends the test here, because
    // reading an empty vector would be undefined behaviour.
    ASSERT_EQ(seen.size(), 1u);
    const ros2::MissionSpec& m = seen[0];
    EXPECT_EQ(m.robot.cls, c.cls);
    EXPECT_EQ(m.robot.source, "describe");
    EXPECT_EQ(m.robot.drive, c.drive);
    EXPECT_EQ(m.robot.dimensions.is_object(), c.dims);
    std::vector<std::string> types;
    for (const auto& s : m.sensors) {
      types.push_back(s.type.get<std::string>());
      EXPECT_EQ(s.rate_hz, 10.0);
    }
    EXPECT_EQ(types, c.sensors);
    // The success sentence is built from the class and the number of sensors after the list was
    // cleaned, so the last-but-three command with an empty list says 0 sensor(s).
    EXPECT_EQ(m.task.success, "spawn " + c.cls + " robot with " + std::to_string(c.sensors.size()) + " sensor(s)");
    EXPECT_EQ(r.out, "Composing " + c.cls + " robot (" + std::to_string(c.sensors.size()) +
                         " sensor(s)) -> ROS 2 package...\n\nPackage: out/x_ws\nVerdict: PASS\n");
  }
  // seen is cleared in each turn, so it now holds the mission of the last case, a diff_drive class
  // with an ackermann drive.
  EXPECT_EQ(seen[0].robot.dimensions,
            Json::parse(R"({"wheelbase_m": 0.7, "track_m": 0.5, "wheel_radius_m": 0.12})"));
  EXPECT_EQ(seen[0].targets.distro, "humble");
  EXPECT_EQ(seen[0].task.world_name, "empty");

  // Text decides class and sensors; the targets always come from the options.
  std::vector<std::string> texts;
  // The fake parser returns a mission as JSON and a label for the way it was found. The label goes
  // into the report, so a user can see when the simple method was used instead of the language
  // model.
  services_.spec_from_text = [&](const std::string& text) {
    texts.push_back(text);
    return std::pair<Json, std::string>(
        Json::parse(R"({"robot": {"class": "drone", "source": "describe", "drive": "none"},
                        "sensors": [{"type": "lidar_3d"}, {"type": "camera"}],
                        "targets": {"distro": "humble", "sim": "gz"}, "task": {"success": "fly"}})"),
        "heuristic (LLM unavailable)");
  };
  seen.clear();
  // Text and options disagree on purpose. The class drone from the text wins over --class arm, but
  // the distro jazzy from the options wins over the humble in the parsed mission. The text reaches
  // the parser with its outer blanks, so trimming is not done by the command.
  const Result r = run(cmd_describe, {"describe", " a drone ", "--class", "arm", "--distro", "jazzy"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(texts, std::vector<std::string>{" a drone "});
  EXPECT_EQ(r.out.rfind("Parsed description via heuristic (LLM unavailable): class=drone, sensors=['lidar_3d', "
                        "'camera']\nComposing drone robot (2 sensor(s)) -> ROS 2 package...\n",
                        0),
            0u)
      << r.out;
  EXPECT_EQ(seen.at(0).targets.distro, "jazzy");
  EXPECT_EQ(seen.at(0).targets.sim, "gz");
}

TEST_F(Ros2Commands, DescribeExitTable) {
  // outcome is captured by reference and set later, so the same fake serves the draft and the
  // error cases. It must be set before a command reaches the workflow, as calling an empty
  // std::function throws.
  std::function<workflow::WorkflowResult()> outcome;
  int calls = 0;
  services_.ros2_workflow = [&](const workflow::Mission&, const fs::path&, const workflow::ProgressCallback& cb) {
    ++calls;
    workflow::StageEvent e{"model", "started", "composing"};
    cb(e);
    return outcome();
  };
  // Sensor names are case sensitive: lidar is accepted, Lidar is not. The mission is checked
  // before the workflow starts, which is why calls is still 0 and not even the Composing line is
  // printed.
  const Result invalid = run(cmd_describe, {"describe", "--sensors", "Lidar"});
  EXPECT_EQ(invalid.code, 2);
  EXPECT_EQ(invalid.out, "");
  EXPECT_EQ(invalid.err.rfind("error: sensor.type='Lidar' is not one of (", 0), 0u) << invalid.err;
  EXPECT_EQ(calls, 0);

  // The verdict of a new WorkflowResult has no checks. As with the ros2 command this is a draft
  // with exit code 3, and the reason prints as None.
  outcome = [] {
    workflow::WorkflowResult r;
    r.ws_dir = "out/rover_ws";
    return r;
  };
  const Result draft = run(cmd_describe, {"describe"});
  EXPECT_EQ(draft.code, 3);
  EXPECT_EQ(draft.out,
            "Composing ackermann robot (2 sensor(s)) -> ROS 2 package...\n  [model] started: composing\n\n"
            "Package: out/rover_ws\nVerdict: DRAFT -- None\n");

  // Once composing has begun, errors are reported as a stopped workflow with exit code 1 and the
  // error's type. A SchemaValidationError gives 1 here but 2 in the ros2 command.
  // std::invalid_argument is shown under Python's name, ValueError.
  for (const auto& [thrower, type] : std::vector<std::pair<std::function<void()>, std::string>>{
           {[] { throw ros2::compose::ComposeError("no port"); }, "ComposeError"},
           {[] { throw ros2::SchemaValidationError("no pair"); }, "SchemaValidationError"},
           {[] { throw std::invalid_argument("bad value"); }, "ValueError"}}) {
    outcome = [&]() -> workflow::WorkflowResult {
      thrower();
      return {};
    };
    const Result failed = run(cmd_describe, {"describe"});
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.err.rfind("note: workflow stopped at verify (" + type + "): ", 0), 0u) << failed.err;
  }
}

// PYC, COL: the composition road through the real composer, generator and gate.
TEST_F(Ros2Commands, DescribeComposesGeneratesAndGates) {
  const ScopedEnv path = system_python_first();
  const Result r = run_main({"describe", "--class", "diff_drive", "-o", "OUT"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out.rfind("Composing diff_drive robot (2 sensor(s)) -> ROS 2 package...\n"
                        "  [intake] skipped: ",
                        0),
            0u)
      << r.out;
  // Only the start of the package path is checked, because the robot's name comes from the
  // composer and not from the command line.
  EXPECT_NE(r.out.find("\n\nPackage: OUT/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nVerdict: DRAFT -- blocked at '"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "OUT/_model/_composed/composed.urdf"));
  const std::vector<std::string> py = kinemora::testing::files_named(dir_ / "OUT", ".py");
  // An empty list would make the compile check below succeed without compiling anything, so the
  // test stops here unless Python files were generated.
  ASSERT_FALSE(py.empty());
  EXPECT_EQ(kinemora::testing::py_compile(py), 0);
  // The gate's own colcon build got past the build stage.
  if (kinemora::testing::colcon_installed()) {
    EXPECT_NE(r.out.find("\nVerdict: DRAFT -- blocked at 'bringup' ("), std::string::npos) << r.out;
  }
}

// ---- the preflight report and --live-native

TEST_F(Ros2Commands, PreflightReportAndLiveExecutorChoice) {
  using ros2::verify::PreflightIssue;
  std::vector<PreflightIssue> issues;
  int probes = 0;
  // The fake reads issues at the time of the call, so changing the vector changes the next probe's
  // answer. The counter shows whether the probe ran at all, which matters for a command that
  // should skip it.
  services_.check_environment = [&](const StackPlan&) {
    ++probes;
    return issues;
  };
  int made = 0;
  services_.make_live_executor = [&]() -> std::unique_ptr<ros2::verify::Executor> {
    ++made;
    return std::make_unique<ros2::verify::SubprocessExecutor>(true);
  };
  // Each call prints into new streams and returns only its own text. The blocking result goes back
  // through the reference, so one call gives both values that print_preflight produces.
  const auto report = [&](bool& blocking) {
    std::ostringstream out, err;
    Console console{out, err};
    blocking = print_preflight(StackPlan{"rover"}, console, services_);
    return out.str();
  };
  // Starts as true, the opposite of the expected result, so a print_preflight that fails to give a
  // value would be noticed.
  bool blocking = true;
  EXPECT_EQ(report(blocking), "  [preflight] OK -- ros2/colcon/Gazebo all resolvable\n");
  EXPECT_FALSE(blocking);
  // Only the second issue has its blocking flag set. One such issue is enough to make the result
  // blocking, while all three are printed in the order given.
  issues = {{"transport_consistency", false, "two majors"}, {"sim_launchable", true, "no gz"},
            {"ros_gz_generation_match", false, "mismatch"}};
  EXPECT_EQ(report(blocking),
            "  [preflight/warning] transport_consistency: two majors\n"
            "  [preflight/BLOCKING] sim_launchable: no gz\n"
            "  [preflight/warning] ros_gz_generation_match: mismatch\n");
  EXPECT_TRUE(blocking);
  // With the blocking issue gone two warnings remain. The host is then not blocked, but the OK
  // line must not appear either, since it claims that everything was found.
  issues.erase(issues.begin() + 1);
  EXPECT_EQ(report(blocking).find("OK"), std::string::npos);
  EXPECT_FALSE(blocking);

  issues = {{"sim_launchable", true, "no gz"}};
  probes = 0;
  std::ostringstream out, err;
  Console console{out, err};
  // Without --live-native no executor is made, and the gate gets a null pointer. The host is not
  // probed either, so a plain run prints no preflight lines about a simulator that it will not
  // start.
  EXPECT_EQ(live_executor_for_cli(testing::parse_ok({"ros2-regress", "ws", "--plan", "p"}), StackPlan{"r"}, console,
                                  services_),
            nullptr);
  EXPECT_EQ(live_executor_for_cli(testing::parse_ok({"ros2-portability", "--plan", "p"}), StackPlan{"r"}, console,
                                  services_),
            nullptr);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(probes + made, 0);
  // A blocking issue is reported, and the gate still gets its live executor.
  EXPECT_NE(live_executor_for_cli(testing::parse_ok({"ros2-sim2real", "ws", "--plan", "p", "--live-native"}),
                                  StackPlan{"r"}, console, services_),
            nullptr);
  EXPECT_EQ(out.str(), "  [preflight/BLOCKING] sim_launchable: no gz\n");
  EXPECT_EQ(probes, 1);
  // The blocking issue does not stop the executor from being made: here the report only informs,
  // and the gate's own stages then fail with their reasons. ros2-preview treats the same issue as
  // a refusal.
  EXPECT_EQ(made, 1);
}

// ---- ros2-preview

TEST(Ros2Preview, RobotNameOfTheWorkspacePath) {
  // Exactly one _ws is removed, so rover_ws_ws keeps the first. A trailing slash or a final /. is
  // ignored, a name without the ending stays as it is, and a lone dot gives an empty name, because
  // the path is taken as text and not resolved against the current folder.
  for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
           {"out/rover_ws", "rover"}, {"rover_ws_ws", "rover_ws"}, {"rover_ws/", "rover"}, {"plain", "plain"},
           {".", ""}, {"a/rover_ws/.", "rover"}, {"/abs/x_ws", "x"}})
    EXPECT_EQ(workspace_robot_name(path), name) << path;
}

TEST_F(Ros2Commands, PreviewLaunchesTheChosenPackageAndReturnsItsStatus) {
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  // The fake ros2 logs its working folder and then each argument on its own line, so an argument
  // that was split or joined by the shell shows in the log. It exits with 3, a value that the
  // command would not give for success, to prove that the launch's status is returned.
  script("bin/ros2", "printf '%s\\n' \"$PWD\" \"$@\" > \"$PREVIEW_LOG\"\nexit 3\n");
  // The blank and the apostrophe in the name test the quoting: the path goes through a shell,
  // where an unquoted apostrophe would open a string and a blank would split the name.
  const std::string ws = "my ws's_ws";
  // A login shell resets PATH: the workspace's setup puts ros2 back, as a sourced ROS 2 does.
  dir_.write(ws + "/install/setup.bash", "export PATH=" + shell_quote(bin.string()) + ":$PATH\n");
  const ScopedEnv log("PREVIEW_LOG", (dir_ / "launch.log").string());
  services_.check_environment = [](const StackPlan&) { return std::vector<ros2::verify::PreflightIssue>{}; };

  struct Case {
    std::vector<std::string> extra;
    std::string launch;
  };
  // Each mode picks its own package and launch file, and the moveit mode adds an argument. The
  // last row shows that --rviz-only takes precedence over the mode.
  for (const auto& c : std::vector<Case>{
           {{}, "my ws's_bringup\nbringup.launch.py"},
           {{"--mode", "moveit"}, "my ws's_moveit_config\ndemo.launch.py\nuse_rviz_sim:=true"},
           {{"--mode", "watch"}, "my ws's_description\nwatch_rviz.launch.py"},
           {{"--mode", "moveit", "--rviz-only"}, "my ws's_description\ndisplay.launch.py"}}) {
    std::vector<std::string> argv = {"ros2-preview", ws};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    SCOPED_TRACE(c.launch);
    const Result r = run(cmd_ros2_preview, argv);
    EXPECT_EQ(r.code, 3) << r.err;
    std::string shown = c.launch;
    // The log has one argument per line, the message has them on one line separated by blanks.
    // Both expectations come from the same text, so they cannot drift apart.
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    EXPECT_EQ(r.out, "  [preflight] OK -- ros2/colcon/Gazebo all resolvable\n[OK] launching: ros2 launch " + shown +
                         "  (Ctrl-C to stop)\n");
    // The launch must run inside the workspace. The expected folder is made canonical because the
    // shell's working folder may be shown with symbolic links resolved.
    EXPECT_EQ(read_text_file(dir_ / "launch.log"),
              fs::canonical(dir_ / ws).string() + "\nlaunch\n" + c.launch + "\n");
  }
}

TEST_F(Ros2Commands, PreviewLaunchSeesTheEnvironmentWithoutItsSecrets) {
  const fs::path bin = dir_ / "bin";
  // The shell form with a dash prints unset only when the variable does not exist. An API token
  // that was merely emptied would print nothing, so the expected kept|unset proves that it was
  // removed while the plain variable passed through.
  script("bin/ros2", "printf '%s|%s\\n' \"${PREVIEW_PLAIN-unset}\" \"${PREVIEW_API_TOKEN-unset}\" > \"$PREVIEW_LOG\"\n");
  dir_.write("rover_ws/install/setup.bash", "export PATH=" + shell_quote(bin.string()) + ":$PATH\n");
  const ScopedEnv log("PREVIEW_LOG", (dir_ / "launch.log").string());
  const ScopedEnv plain("PREVIEW_PLAIN", "kept");
  const ScopedEnv secret("PREVIEW_API_TOKEN", "s3cret");
  const Result r = run(cmd_ros2_preview, {"ros2-preview", "rover_ws", "--no-preflight"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_text_file(dir_ / "launch.log"), "kept|unset\n");
}

TEST_F(Ros2Commands, PreviewRefusesABlockedHostOrAnUnbuiltWorkspace) {
  int probes = 0;
  services_.check_environment = [&](const StackPlan& plan) {
    ++probes;
    // These checks run inside the fake: preview has no plan file, so it must build a plan from the
    // folder's name and the --distro option. rover_ws/ with its slash has to give rover.
    EXPECT_EQ(plan.robot_name, "rover");
    EXPECT_EQ(plan.distro, "jazzy");
    return std::vector<ros2::verify::PreflightIssue>{{"sim_launchable", true, "gz missing"}};
  };
  const Result blocked = run(cmd_ros2_preview, {"ros2-preview", "rover_ws/", "--distro", "jazzy"});
  EXPECT_EQ(blocked.code, 2);
  EXPECT_EQ(blocked.out, "  [preflight/BLOCKING] sim_launchable: gz missing\n");
  EXPECT_EQ(blocked.err, "error: environment preflight failed -- see BLOCKING issue(s) above\n");
  // --no-preflight skips the probe, and the missing setup file is then the reason for the refusal.
  // The message shows the path without the doubled slash that joining rover_ws/ could give.
  const Result unbuilt = run(cmd_ros2_preview, {"ros2-preview", "rover_ws/", "--no-preflight"});
  EXPECT_EQ(unbuilt.code, 2);
  EXPECT_EQ(unbuilt.out, "");
  EXPECT_EQ(unbuilt.err, "error: rover_ws/install/setup.bash not found -- build the workspace first (colcon build)\n");
  // Only the first command probed the host. A count of 2 would mean that --no-preflight hides the
  // report but still runs the checks.
  EXPECT_EQ(probes, 1);
}

// Once the launch has written its pid and the preview waits with its
// interrupt handler in place, interrupts both as the terminal would.
void interrupt_when_waiting(const fs::path& pid_file) {
  std::string pid;
  // Waits at most 1000 times 10 ms, about ten seconds, for the pid. The shell creates the file
  // before echo fills it, so an empty file counts as not ready and is read again.
  for (int i = 0; i < 1000 && pid.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid = fs::exists(pid_file) ? strip_ascii_whitespace(read_text_file(pid_file)) : "";
  }
  for (int i = 0; i < 500; ++i) {
    // Passing a null new action only reads the current one. Until preview has set its handler,
    // SIGINT would end the whole test program, so the loop waits up to about five seconds for the
    // disposition to change.
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    if (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // This process first: its handler has run when kill returns, before the
  // launch can end.
  ::kill(::getpid(), SIGINT);
  // When no pid was written in time, std::stoi would throw, and an exception that leaves a thread
  // ends the program. Skipping the signal lets the test report its own failure.
  if (!pid.empty()) ::kill(std::stoi(pid), SIGINT);
}

TEST_F(Ros2Commands, InterruptedPreviewEscalatesUntilTheLaunchIsGone) {
  struct sigaction before {};
  ::sigaction(SIGINT, nullptr, &before);
  // Short limits keep the test quick, and the waiting times below are derived from them: each
  // signal that is ignored costs 0.6 seconds before the next stronger one.
  services_.stop_limits = {0.6, 0.6, 0.6};
  const fs::path bin = dir_ / "bin", pid_file = dir_ / "launch.pid";
  dir_.write("rover_ws/install/setup.bash", "export PATH=" + shell_quote(bin.string()) + ":$PATH\n");
  const ScopedEnv pid_env("PREVIEW_PID", pid_file.string());
  struct Case {
    std::string name, traps;
    double at_least;
  };
  // The first launch ends on the interrupt. The second ignores it and ends on terminate after 0.6
  // seconds. The third ignores both, so it lasts 0.6 + 0.6 = 1.2 seconds until it is killed, which
  // a process cannot trap. The empty string in trap is what makes the shell ignore a signal.
  for (const auto& c : std::vector<Case>{{"obeys the interrupt", "trap 'exit 0' INT", 0.0},
                                         {"obeys terminate", "trap '' INT; trap 'exit 0' TERM", 0.6},
                                         {"obeys nothing", "trap '' INT TERM", 1.2}}) {
    SCOPED_TRACE(c.name);
    fs::remove(pid_file);
    // The pid is written after the traps are set. In the other order the interrupt could arrive
    // while the default action still holds, and the two stubborn cases would end too early.
    script("bin/ros2", c.traps + "\necho $$ > \"$PREVIEW_PID\"\nwhile :; do sleep 0.05; done\n");
    const auto start = std::chrono::steady_clock::now();
    // The handler blocks this thread until the launch has ended, so the interrupt has to come from
    // a second one. It is joined before any check, because destroying a thread that is still
    // joinable ends the program.
    std::thread interrupter(interrupt_when_waiting, pid_file);
    const Result r = run(cmd_ros2_preview, {"ros2-preview", "rover_ws", "--no-preflight"});
    interrupter.join();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "[OK] launching: ros2 launch rover_bringup bringup.launch.py  (Ctrl-C to stop)\n");
    // The lower bound shows that each limit was really waited for. The upper one is wide, five
    // seconds more, so a slow machine does not fail while a preview that hangs for longer does.
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.at_least + 5.0);
    // Signal 0 sends nothing and only tests whether the process exists. A child that has ended but
    // was not waited for still exists as a zombie and would give 0, so -1 proves both the end and
    // the reaping.
    EXPECT_EQ(::kill(std::stoi(read_text_file(pid_file)), 0), -1);  // ended and reaped
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, before.sa_handler);  // the disposition before the wait is back
  }
}

// ---- ros2-regress

TEST_F(Ros2Commands, RegressSavesAndChecksBaselines) {
  dir_.write("plan.json", R"({"robot_name": "rover"})");
  fs::create_directories(dir_ / "rover_ws");
  std::vector<std::string> calls;
  // Both fakes write to one list, so the last check of the test shows which service each form of
  // the command used. The word live would appear if an executor had been passed.
  services_.run_gate = [&](const fs::path& ws, const StackPlan& plan, ros2::verify::Executor* executor) {
    calls.push_back("gate " + ws.string() + " " + plan.robot_name + (executor ? " live" : ""));
    return verdict({check("static", true, "ok"), check("build", false, "")});
  };
  services_.check_regression = [&](const fs::path& ws, const StackPlan&, const fs::path& baseline,
                                   ros2::verify::Executor*) {
    calls.push_back("check " + ws.string() + " " + baseline.string());
    aftergate::RegressionReport report;
    // Each diff names a stage, whether it passed in the baseline and whether it passes now. The
    // three rows are one unchanged, one regressed and one improved stage.
    report.diffs = {{"static", true, true}, {"build", true, false}, {"bringup", false, true}};
    return report;
  };
  const Result saved = run(cmd_ros2_regress, {"ros2-regress", "rover_ws", "--plan", "plan.json", "--save", "--baseline",
                                           "deep/er/base.json"});
  // Saving succeeds with 0 although the build stage failed: a baseline records the present state,
  // good or bad. The folders deep/er do not exist before and have to be made by the command.
  EXPECT_EQ(saved.code, 0);
  EXPECT_EQ(saved.out, "  [static] passed=True ok\n  [build] passed=False \n[OK] saved baseline: deep/er/base.json\n");
  const Json baseline = read_json_file(dir_ / "deep/er/base.json");
  EXPECT_EQ(baseline["stage_results"], Json::parse(R"({"static": true, "build": false})"));

  const Result checked = run(cmd_ros2_regress, {"ros2-regress", "rover_ws", "--plan", "plan.json"});
  // One regressed stage decides the exit code, even though another one improved. The summary names
  // both, and the lines below it list all stages, including the unchanged one.
  EXPECT_EQ(checked.code, 1);
  EXPECT_EQ(checked.out,
            "  REGRESSED: build; improved: bringup\n"
            "    static: was_passing=True now_passing=True\n"
            "    build: was_passing=True now_passing=False\n"
            "    bringup: was_passing=False now_passing=True\n");
  // --save runs the gate and the plain form runs the comparison, each once. Without --baseline the
  // file name is baseline.json in the current folder.
  EXPECT_EQ(calls, (std::vector<std::string>{"gate rover_ws rover", "check rover_ws baseline.json"}));
}

// The real gate twice on a generated workspace: nothing changed.
TEST_F(Ros2Commands, RegressRealRoadFindsNoChange) {
  write_rover_plan(dir_);
  const ScopedEnv path = system_python_first();
  // The workspace has to be generated before the gate can check it. Exit code 3 is the normal
  // draft result here, and ASSERT stops the test if generation itself went wrong.
  ASSERT_EQ(run_main({"ros2", "--plan", "rover.json", "-o", "OUT"}).code, 3);
  const Result saved = run_main({"ros2-regress", "OUT/rover_ws", "--plan", "rover.json", "--save"});
  EXPECT_EQ(saved.code, 0) << saved.err;
  EXPECT_NE(saved.out.find("\n[OK] saved baseline: baseline.json\n"), std::string::npos) << saved.out;
  const Result checked = run_main({"ros2-regress", "OUT/rover_ws", "--plan", "rover.json"});
  // The gate's verdict is still a draft in both runs, yet the comparison returns 0, because only a
  // change from passing to failing counts as a regression.
  EXPECT_EQ(checked.code, 0) << checked.err;
  EXPECT_EQ(checked.out.rfind("  no change since baseline\n    static: was_passing=True now_passing=True\n", 0), 0u)
      << checked.out;
  // A missing baseline fails before the gate runs.
  EXPECT_THROW(run_main({"ros2-regress", "OUT/rover_ws", "--plan", "rover.json", "--baseline", "none/b.json"}),
               std::exception);
}

// ---- ros2-ci-gate

TEST_F(Ros2Commands, CiGateThroughAFakeDocker) {
  dir_.write("plan.json", R"({"robot_name": "rover"})");
  fs::create_directories(dir_ / "rover_ws");
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  // Replaces the docker script for each scene. Every version first appends its subcommand to
  // docker.calls, so the end of the test can tell whether docker was called at all.
  const auto fake_docker = [&](const std::string& body) {
    script("bin/docker", "echo \"$1\" >> \"" + (dir_ / "docker.calls").string() + "\"\n" + body);
  };
  // `docker run` copies the verdict named by verdict.src into the /out mount.
  const std::string run_writes =
      "case \"$1\" in\n"
      "  info|image|build) exit 0 ;;\n"
      "  run) prev=; for a; do [ \"$prev\" = -v ] && case \"$a\" in *:/out) out=${a%:/out} ;; esac; prev=$a; done\n"
      "       [ -f \"" + (dir_ / "verdict.src").string() + "\" ] && cp \"" + (dir_ / "verdict.src").string() +
      "\" \"$out/verdict.json\"\n"
      "       echo 'container said no' >&2; exit 1 ;;\n"
      "esac\n";
  // PATH holds only the fake's folder and the system folders. The fake does not exist yet at this
  // point, which gives the first scene its host without docker.
  const ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

  // No docker at all, then one whose daemon does not answer.
  const Result none = run_main({"ros2-ci-gate", "rover_ws", "--plan", "plan.json"});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.err, "error: docker is not available (not installed, or the daemon is unreachable)\n");
  EXPECT_EQ(none.out, "");
  // Now docker exists, but every call fails, like a client without a running daemon. The command
  // must give 2 here too, since installed does not mean usable.
  fake_docker("exit 1\n");
  EXPECT_EQ(run_main({"ros2-ci-gate", "rover_ws", "--plan", "plan.json"}).code, 2);

  fake_docker(run_writes);
  dir_.write("verdict.src", dump_json(verdict({check("static", true, "ok"), check("mission", true, "")}).to_dict()));
  const Result passed = run_main({"ros2-ci-gate", "rover_ws", "--plan", "plan.json"});
  // The container exits with 1 in this scene as well, yet the result is a pass: when a verdict
  // file was written, the file decides and not the container's status.
  EXPECT_EQ(passed.code, 0) << passed.err;
  EXPECT_EQ(passed.out, "  [static] passed=True ok\n  [mission] passed=True \n[OK] verdict: PASS\n");

  dir_.write("verdict.src",
             dump_json(verdict({check("static", true, "ok"), check("bringup", false, "no gz", "missing dep/plugin")})
                           .to_dict()));
  const Result failed = run_main({"ros2-ci-gate", "rover_ws", "--plan", "plan.json", "--distro", "jazzy"});
  EXPECT_EQ(failed.code, 3);
  EXPECT_EQ(failed.out,
            "  [static] passed=True ok\n  [bringup] passed=False no gz\n"
            "[DRAFT] verdict: blocked at 'bringup' (missing dep/plugin): no gz\n");

  // Without a source file the fake copies nothing. The command then makes a failed static check
  // out of the container's exit code and error text and returns 3, so a silent container cannot be
  // taken for a pass.
  fs::remove(dir_ / "verdict.src");
  const Result silent = run_main({"ros2-ci-gate", "rover_ws", "--plan", "plan.json", "--rebuild"});
  EXPECT_EQ(silent.code, 3);
  EXPECT_EQ(silent.out.rfind("  [static] passed=False docker run produced no verdict (exit 1): container said no\n\n"
                             "[DRAFT] verdict: blocked at 'static' (",
                             0),
            0u)
      << silent.out;

  // info succeeds, but image falls through to the final exit 1, as if the gate's image did not
  // exist, and build fails. The gate could not run at all, which is exit code 2 and not a draft.
  fake_docker("case \"$1\" in info) exit 0 ;; build) echo 'layer failed' >&2 ;; esac\nexit 1\n");
  const Result unbuilt = run_main({"ros2-ci-gate", "rover_ws", "--plan", "plan.json"});
  EXPECT_EQ(unbuilt.code, 2);
  EXPECT_EQ(unbuilt.err, "error [docker_runner_unavailable]: docker build failed for kinemora-ros2-gate:humble: "
                         "layer failed\n\n");

  // A distribution outside the known ones never reaches a file name; an
  // invalid plan never reaches docker.
  fs::remove(dir_ / "docker.calls");
  // The log was removed just before, so its absence at the end proves that neither the bad distro
  // nor the bad plan led to a docker call. The distro ../x would otherwise become part of a path.
  EXPECT_EQ(run_main({"ros2-ci-gate", "rover_ws", "--plan", "plan.json", "--distro", "../x"}).code, 2);
  dir_.write("bad.json", R"({"robot_name": ""})");
  EXPECT_THROW(run_main({"ros2-ci-gate", "rover_ws", "--plan", "bad.json"}), ros2::SchemaValidationError);
  EXPECT_FALSE(fs::exists(dir_ / "docker.calls"));
}

// A mistyped workspace path is refused before any gate, file or docker call.
TEST_F(Ros2Commands, GateCommandsRefuseAWorkspaceThatIsNoFolder) {
  dir_.write("plan.json", R"({"robot_name": "rover"})");
  // The URDF is valid on purpose. sim2real reads it before its gate, and a broken one would end
  // the command with a different error than the one about the workspace.
  dir_.write("rover.urdf", "<robot name=\"rover\"><link name=\"base\"/><link name=\"w\"/>"
                           "<joint name=\"j_w\" type=\"continuous\"><parent link=\"base\"/><child link=\"w\"/></joint></robot>");
  // A plain file with a workspace's name: the path exists, so a test for existence alone would
  // accept it.
  dir_.write("file_ws", "");
  const fs::path bin = dir_ / "bin";
  script("bin/docker", "echo \"$1\" >> \"" + (dir_ / "docker.calls").string() + "\"\n");
  const ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  int gates = 0;
  services_.run_gate = [&](const fs::path&, const StackPlan&, ros2::verify::Executor*) {
    ++gates;
    return verdict({check("static", true)});
  };
  for (const std::string ws : {"missing_ws", "file_ws"}) {
    // The three handlers share one signature, so they can be kept as function pointers beside
    // their arguments and must all give the same message and exit code 2.
    for (const auto& [handler, argv] : std::vector<std::pair<int (*)(Namespace&, Console&, const Ros2CommandServices&),
                                                             std::vector<std::string>>>{
             {cmd_ros2_regress, {"ros2-regress", ws, "--plan", "plan.json", "--save"}},
             {cmd_ros2_ci_gate, {"ros2-ci-gate", ws, "--plan", "plan.json"}},
             {cmd_ros2_sim2real, {"ros2-sim2real", ws, "--plan", "plan.json", "--urdf", "rover.urdf"}}}) {
      SCOPED_TRACE(argv[0] + " " + ws);
      const Result r = run(handler, argv);
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "error: workspace " + ws + " is not a folder -- generate it first (tarvell-urdf ros2)\n");
    }
  }
  // A refusal must leave no trace: no gate ran, --save wrote no baseline, docker was not called,
  // and the missing workspace was not created by a command preparing its output folders.
  EXPECT_EQ(gates, 0);
  EXPECT_FALSE(fs::exists(dir_ / "baseline.json"));
  EXPECT_FALSE(fs::exists(dir_ / "docker.calls"));
  EXPECT_FALSE(fs::exists(dir_ / "missing_ws"));
}

// ---- ros2-portability and ros2-telemetry

TEST_F(Ros2Commands, PortabilityAndTelemetryReports) {
  dir_.write("jazzy.json", R"({"robot_name": "rover", "distro": "jazzy"})");
  // The plan's own target, jazzy with gz, is left out of the list, and the other three are
  // compared with it. An unsupported target is part of the answer, so the exit code stays 0.
  const Result port = run_main({"ros2-portability", "--plan", "jazzy.json"});
  EXPECT_EQ(port.code, 0);
  EXPECT_EQ(port.out,
            "  humble/gz: supported\n"
            "    no changes needed\n"
            "  humble/classic: supported\n"
            "    sim_pkg: ros_gz_sim -> gazebo_ros\n"
            "    bridge_pkg: ros_gz_bridge -> None\n"
            "    spawn_executable: create -> spawn_entity.py\n"
            "    launch_pkg: ros_gz_sim -> gazebo_ros\n"
            "  jazzy/classic: NOT SUPPORTED\n"
            "    unsupported (distro='jazzy', sim='classic') combination \xE2\x80\x94 known targets: "
            "[('humble', 'classic'), ('humble', 'gz'), ('jazzy', 'gz')]\n");

  // A folder that does not exist gives a count of 0 instead of an error, and no pass rate is
  // printed, as there is nothing to divide by.
  EXPECT_EQ(run_main({"ros2-telemetry", "nowhere"}).out, "0 report(s) scanned\n");
  dir_.write("reports/a.json", dump_json(verdict({check("static", true)}).to_dict()));
  dir_.write("reports/b.json", dump_json(verdict({check("static", false, "x", "missing dep/plugin")}).to_dict()));
  dir_.write("reports/c.json", dump_json(verdict({check("static", true), check("build", false, "y", "cmake")}).to_dict()));
  // This file is valid JSON but an array and not a report. It is counted as skipped and stays out
  // of the rates.
  dir_.write("reports/notes.json", "[1, 2]");
  const Result tele = run_main({"ros2-telemetry", "reports"});
  EXPECT_EQ(tele.code, 0);
  // One of three reports passes as a whole, 33%; static passes in two of three, 67%, and build in
  // none of one. A stage is measured only over the reports that contain it. The stages come as
  // build, static, although static is met first. Both failure classes occur once.
  EXPECT_EQ(tele.out,
            "3 report(s) scanned, 1 skipped (not a report)\n"
            "overall pass rate: 33% (1/3)\n"
            "  build: 0% pass (0/1)\n"
            "  static: 67% pass (2/3)\n"
            "failure classes (most frequent first):\n"
            "  missing dep/plugin: 1\n"
            "  cmake: 1\n");
}

// ---- ros2-sim2real

const char* const kTwoJointUrdf = R"(<robot name="rover">
  <link name="base"/><link name="wl"/><link name="wr"/>
  <joint name="j_wl" type="continuous"><parent link="base"/><child link="wl"/><axis xyz="0 1 0"/></joint>
  <joint name="j_wr" type="continuous"><parent link="base"/><child link="wr"/><axis xyz="0 1 0"/></joint>
</robot>)";

TEST_F(Ros2Commands, Sim2RealWritesTheHandOffOnlyAfterAPassingGate) {
  // The camera entry gives the hand-off report something to list; the test expects a [sensor] line
  // to follow the driver stub's line.
  dir_.write("plan.json", R"({"robot_name": "rover", "perception": [{"sensor": "camera", "mount": "front", "rate_hz": 30}]})");
  dir_.write("rover.urdf", kTwoJointUrdf);
  dir_.write("bare.urdf", "<robot name=\"rover\"><link name=\"base\"/></robot>");
  dir_.write("broken.urdf", "<robot name=\"rover\">");
  fs::create_directories(dir_ / "rover_ws/src");
  bool pass = true;
  int gates = 0;
  // pass is read on each call, so the same fake serves the passing and the refused part. The
  // counter is used at the end to show that the gate was not reached.
  services_.run_gate = [&](const fs::path&, const StackPlan&, ros2::verify::Executor*) {
    ++gates;
    return pass ? verdict({check("static", true)}) : verdict({check("bringup", false, "skipped: no launch")});
  };
  const Result with_urdf = run(cmd_ros2_sim2real, {"ros2-sim2real", "rover_ws", "--plan", "plan.json", "--urdf", "rover.urdf"});
  ASSERT_EQ(with_urdf.code, 0) << with_urdf.err;
  EXPECT_EQ(with_urdf.out.rfind("[OK] sim2real report: rover_ws/verify_artifacts/sim2real_report.md\n"
                                "  hardware driver stub: rover_ws/src/rover_hardware\n  [sensor] ",
                                0),
            0u)
      << with_urdf.out;
  EXPECT_NE(with_urdf.out.find("  [calibration] "), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "rover_ws/verify_artifacts/sim2real_report.json"));
  EXPECT_TRUE(fs::is_directory(dir_ / "rover_ws/src/rover_hardware"));

  // The first run created the stub folder. It is removed so that the checks in the loop speak
  // about these runs and not about what was left behind.
  fs::remove_all(dir_ / "rover_ws/src/rover_hardware");
  // No URDF, a URDF without joints and an empty --urdf value all leave nothing to drive. The
  // report is still written with exit code 0, only the hardware stub is left out.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--urdf", "bare.urdf"}, {"--urdf", ""}}) {
    std::vector<std::string> argv = {"ros2-sim2real", "rover_ws", "--plan", "plan.json"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const Result r = run(cmd_ros2_sim2real, argv);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.find("hardware driver stub"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir_ / "rover_ws/src/rover_hardware"));
  }

  pass = false;
  // Earlier artifacts are cleared before the refused run, because the test then requires that the
  // folder does not exist. The refusal has to happen before anything is written.
  fs::remove_all(dir_ / "rover_ws/verify_artifacts");
  const Result refused = run(cmd_ros2_sim2real, {"ros2-sim2real", "rover_ws", "--plan", "plan.json", "--urdf", "rover.urdf"});
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err.rfind("error [sim2real_requires_passing_verdict]: sim2real report requires a passing "
                              "VerdictReport for ",
                              0),
            0u)
      << refused.err;
  EXPECT_NE(refused.err.find("blocked at 'bringup' (unclassified): skipped: no launch"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "rover_ws/verify_artifacts"));
  EXPECT_FALSE(fs::exists(dir_ / "rover_ws/src/rover_hardware"));

  // The URDF is read before the gate runs.
  const int before = gates;
  // broken.urdf lacks its closing tag and none.urdf does not exist. Both errors leave the handler
  // as exceptions, and the unchanged gate count shows that a bad file is found before the slow
  // gate is started.
  EXPECT_ANY_THROW(run(cmd_ros2_sim2real, {"ros2-sim2real", "rover_ws", "--plan", "plan.json", "--urdf", "broken.urdf"}));
  EXPECT_ANY_THROW(run(cmd_ros2_sim2real, {"ros2-sim2real", "rover_ws", "--plan", "plan.json", "--urdf", "none.urdf"}));
  EXPECT_EQ(gates, before);
}

// The real gate cannot launch here, so the hand-off is always refused.
TEST_F(Ros2Commands, Sim2RealRealRoadIsRefusedWithoutALaunch) {
  write_rover_plan(dir_);
  const ScopedEnv path = system_python_first();
  ASSERT_EQ(run_main({"ros2", "--plan", "rover.json", "-o", "OUT"}).code, 3);
  // The workspace is complete, but its verdict is a draft, since the launch cannot run in a test.
  // The command must therefore answer with 3 and write no report, the same as with the fake gate
  // that fails.
  const Result r = run_main({"ros2-sim2real", "OUT/rover_ws", "--plan", "rover.json"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("error [sim2real_requires_passing_verdict]: ", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "OUT/rover_ws/verify_artifacts/sim2real_report.md"));
}

}  // namespace
}  // namespace kinemora::cli
