// The sim-to-real hand-off: the refusal of a mission that has not passed,
// the items a plan gives, the Markdown and JSON forms (python3's json reads
// the file back) and the stub written only with both joints and workspace.
#include <gtest/gtest.h>

#include "kinemora/aftergate/sim2real.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ros2/contract.hpp"
#include "support/temp_dir.hpp"
#include "support/workspace_consumers.hpp"

namespace kinemora::aftergate {
namespace {
namespace fs = std::filesystem;

// One passed check is enough for the gate here; a default-built report, with no checks in it, is
// refused below as "None".
ros2::VerdictReport passed_verdict() {
  ros2::VerdictReport v;
  v.robot_name = "rover";
  v.checks.push_back({.stage = "static", .passed = true});
  return v;
}

// With no perception, navigation, controllers or manipulation, this plan still gives one item, the
// sensor mounting. Tests add the sections they need, so whatever comes beyond that item can be
// traced to the section added.
ros2::StackPlan bare_plan() {
  ros2::StackPlan p;
  p.robot_name = "rover";
  return p;
}

// Keeps the report's order and any repeats but leaves the notes out, so the order tests don't
// depend on the wording of the advice.
std::vector<std::string> subjects(const Sim2RealReport& r) {
  std::vector<std::string> out;
  for (const Sim2RealItem& i : r.items) out.push_back(i.category + ":" + i.subject);
  return out;
}

// Follows the title directly: its two leading newlines end the title line and leave a blank one.
// It ends in a single newline, so a section after it has to bring its own blank line, which is why
// the expected sections below open with "\n##".
const std::string kIntro =
    "\n\nYour sim mission passed the release gate. This is the honest last mile to hardware --\n"
    "every item below is a **seeded starting point** to measure/tune on the real robot, not a\n"
    "guaranteed-correct value (docs/ros2-workflow/09 #3).\n";

TEST(Sim2RealBuilder, RefusesAVerdictThatHasNotPassedAndWritesNothing) {
  testing::TempDir dir;
  // The passed "static" check stays in the copy, so one passing stage must not be enough. The
  // message names the stage that blocked, with its class in brackets and its text after the colon.
  ros2::VerdictReport failed = passed_verdict();
  failed.checks.push_back({.stage = "build", .passed = false, .taxonomy_class = "missing dep/plugin", .message = "no pkg"});
  struct Case {
    std::string robot;
    ros2::VerdictReport verdict;
    std::string message;
  };
  // The name in the message comes from the plan, since these default verdicts are given none. It
  // is quoted as Python's repr would do it: single quotes normally, double quotes once the name
  // holds an apostrophe, so it's becomes "it's".
  const Case cases[] = {
      {"rover", ros2::VerdictReport{}, "sim2real report requires a passing VerdictReport for 'rover' -- got: None"},
      {"rover", failed,
       "sim2real report requires a passing VerdictReport for 'rover' -- got: blocked at 'build' (missing dep/plugin): no pkg"},
      {"it's", ros2::VerdictReport{}, "sim2real report requires a passing VerdictReport for \"it's\" -- got: None"},
  };
  for (const Case& c : cases) {
    ros2::StackPlan plan = bare_plan();
    plan.robot_name = c.robot;
    try {
      // Both a joint list and a workspace are passed, the combination that writes a stub for a
      // passed verdict. Without them the check after the loop could not show that the refusal
      // comes before any writing.
      build_reality_gap_report(plan, c.verdict, std::vector<JointPrediction>{}, dir / "ws");
      FAIL() << "refusal expected";
    } catch (const MissionNotPassedError& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.code(), "sim2real_requires_passing_verdict");
      EXPECT_EQ(e.http_status(), 409);
    }
  }
  // The workspace directory itself must be absent, not merely empty, after the three refusals.
  EXPECT_FALSE(fs::exists(dir / "ws"));
}

TEST(Sim2RealBuilder, ItemsFollowThePlanInTheirFixedOrder) {
  // The sensor mounting item does not depend on the plan having any sensors.
  EXPECT_EQ(subjects(build_reality_gap_report(bare_plan(), passed_verdict())),
            (std::vector<std::string>{"calibration:sensor mounting"}));

  ros2::StackPlan plan = bare_plan();
  // Seven entries give five items. The unknown "sonar" and the entry without a "sensor" key are
  // passed over without an error, while the second lidar_2d keeps an item of its own.
  plan.perception = {Json{{"sensor", "lidar_2d"}}, Json{{"sensor", "depth_camera"}}, Json{{"sensor", "lidar_2d"}},
                     Json{{"sensor", "sonar"}},    Json{{"mount", "top"}},             Json{{"sensor", "imu"}},
                     Json{{"sensor", "camera"}}};
  // The navigation item is filed under "controller" and comes before those of the plan's own
  // controllers.
  plan.navigation = Json{{"planner", "navfn"}, {"controller", "regulated_pure_pursuit"}, {"max_vel_x", 0.26}};
  // The broadcaster gives no item. "rear" shows that a drive controller is recognised by its type,
  // whatever its name; it lacks a wheel separation and has an integer radius, to test how the note
  // prints both.
  plan.controllers = {Json{{"name", "joint_state_broadcaster"}, {"type", "joint_state_broadcaster/JointStateBroadcaster"}},
                      Json{{"name", "diff_drive_controller"}, {"type", "diff_drive_controller/DiffDriveController"},
                           {"wheel_separation", 0.4}, {"wheel_radius", 0.1}},
                      Json{{"name", "rear"}, {"type", "diff_drive_controller/DiffDriveController"}, {"wheel_radius", 1}}};
  plan.manipulation = Json{{"planning_groups", {"arm"}}};
  const Sim2RealReport r = build_reality_gap_report(plan, passed_verdict());
  // Two drive controllers give two controller items but a single wheel odometry check. The IMU and
  // camera entries add one calibration item apiece at the end.
  EXPECT_EQ(subjects(r), (std::vector<std::string>{
                             "sensor:lidar_2d", "sensor:depth_camera", "sensor:lidar_2d", "sensor:imu", "sensor:camera",
                             "controller:nav2 controller_server", "controller:diff_drive_controller", "controller:rear",
                             "manipulation:MoveIt planning", "calibration:sensor mounting",
                             "calibration:wheel odometry", "calibration:IMU bias", "calibration:camera intrinsics"}));
  EXPECT_EQ(r.items[0].note, r.items[2].note);
  // Items 0 to 4 are the sensors and 5 is navigation, so 6 and 7 are the two drive controllers.
  EXPECT_TRUE(r.items[6].note.starts_with("wheel_separation=0.4/wheel_radius=0.1 are measured from the model"));
  // A missing dimension is printed as None instead of failing, and the integer 1 stays "1", not
  // "1.0".
  EXPECT_TRUE(r.items[7].note.starts_with("wheel_separation=None/wheel_radius=1 are measured"));
  EXPECT_EQ(r.robot_name, "rover");
  // Neither joints nor a workspace were passed, so no stub path is set.
  EXPECT_FALSE(r.hardware_stub_path);

  // A depth camera alone gives no intrinsics item; an Ackermann controller
  // still asks for the odometry check.
  ros2::StackPlan other = bare_plan();
  other.perception = {Json{{"sensor", "depth_camera"}}};
  // This type brings the calibration check but no "controller:" item of its own, unlike the
  // differential drive.
  other.controllers = {Json{{"name", "ackermann"}, {"type", "ackermann_steering_controller/AckermannSteeringController"}}};
  EXPECT_EQ(subjects(build_reality_gap_report(other, passed_verdict())),
            (std::vector<std::string>{"sensor:depth_camera", "calibration:sensor mounting", "calibration:wheel odometry"}));
}

TEST(Sim2RealBuilder, TheNavigationNoteQuotesThePlanInStrForm) {
  const std::string tail =
      " -- reduce speed ~20-30% and re-tune gains on real motors before trusting these numbers; real wheel "
      "slip/backlash shows up as tracking error costmap-based nav2 can't see coming.";
  // Numbers keep their JSON kind: 0 prints as "0" and 1.0 as "1.0". A speed of zero is still
  // quoted, while a null or absent speed drops the bracket. For the controller, null and absent
  // differ: null prints None, absent prints "the selected controller".
  const std::pair<Json, std::string> cases[] = {
      {Json{{"controller", "mppi"}, {"max_vel_x", 0.26}},
       "controller_server's mppi was tuned against sim's frictionless kinematics (desired_linear_vel=0.26 m/s)"},
      {Json{{"controller", "mppi"}, {"max_vel_x", 0}}, "controller_server's mppi was tuned against sim's frictionless kinematics (desired_linear_vel=0 m/s)"},
      {Json{{"controller", "mppi"}, {"max_vel_x", 1.0}}, "controller_server's mppi was tuned against sim's frictionless kinematics (desired_linear_vel=1.0 m/s)"},
      {Json{{"controller", "mppi"}, {"max_vel_x", nullptr}}, "controller_server's mppi was tuned against sim's frictionless kinematics"},
      {Json{{"planner", "navfn"}}, "controller_server's the selected controller was tuned against sim's frictionless kinematics"},
      {Json{{"controller", nullptr}}, "controller_server's None was tuned against sim's frictionless kinematics"},
  };
  for (const auto& [nav, head] : cases) {
    ros2::StackPlan plan = bare_plan();
    plan.navigation = nav;
    const Sim2RealReport r = build_reality_gap_report(plan, passed_verdict());
    // The navigation note comes first and the sensor mounting second. The assertion stops the test
    // before items[0] is read from a list of the wrong size.
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_EQ(r.items[0].note, head + tail);
  }
  ros2::StackPlan empty = bare_plan();
  // An empty navigation object counts as no navigation, so just the sensor mounting item is left.
  empty.navigation = Json::object();
  EXPECT_EQ(build_reality_gap_report(empty, passed_verdict()).items.size(), 1u);

  ros2::StackPlan nameless = bare_plan();
  // The type is one that gives an item, and that item needs the name as its subject. A missing
  // name is therefore an error, unlike a perception entry without a sensor, which is passed over.
  nameless.controllers = {Json{{"type", "diff_drive_controller/DiffDriveController"}}};
  EXPECT_THROW(build_reality_gap_report(nameless, passed_verdict()), ros2::MissingKeyError);
  // A controller that is a bare string instead of an object raises a different error from a
  // missing key.
  nameless.controllers = {Json("diff_drive_controller")};
  EXPECT_THROW(build_reality_gap_report(nameless, passed_verdict()), ros2::ArgumentError);
}

TEST(Sim2RealBuilder, TheStubIsWrittenOnlyWithBothJointsAndWorkspace) {
  testing::TempDir dir;
  // An empty joint list still counts as given: what matters is whether the optional holds a value,
  // not how many joints are in it.
  const Sim2RealReport both = build_reality_gap_report(bare_plan(), passed_verdict(), std::vector<JointPrediction>{}, dir / "ws");
  EXPECT_EQ(both.hardware_stub_path, dir / "ws/src/rover_hardware");
  EXPECT_TRUE(fs::is_regular_file(dir / "ws/src/rover_hardware/package.xml"));
  // Here the workspace is given but the joints are not, and the later check on ws2 shows that not
  // even the directory is made.
  EXPECT_FALSE(build_reality_gap_report(bare_plan(), passed_verdict(), std::nullopt, dir / "ws2").hardware_stub_path);
  EXPECT_FALSE(build_reality_gap_report(bare_plan(), passed_verdict(), std::vector<JointPrediction>{}).hardware_stub_path);
  EXPECT_FALSE(fs::exists(dir / "ws2"));
}

TEST(Sim2RealReportForms, MarkdownSectionsInTheirFixedOrder) {
  // With no items and no stub the document is just the title and the intro, without empty section
  // headings.
  EXPECT_EQ(Sim2RealReport{"rover"}.to_markdown(), "# Sim2Real handoff report -- rover" + kIntro);

  // The items are deliberately out of order. Markdown groups them by category, sensors before
  // calibration, and keeps the given order inside a group: imu, then camera. The "navigation"
  // category has no section, so its item is absent from the Markdown but still present in the
  // dictionary form.
  const Sim2RealReport mixed{"rover",
                             {{"calibration", "IMU bias", "c1"},
                              {"sensor", "imu", "s1 **bold**"},
                              {"navigation", "nav", "elsewhere"},
                              {"sensor", "camera", "s2"}}};
  EXPECT_EQ(mixed.to_markdown(), "# Sim2Real handoff report -- rover" + kIntro +
                                     "\n## Sensor noise & latency sim quietly assumes away\n\n"
                                     "- **imu**: s1 **bold**\n- **camera**: s2\n\n"
                                     "## Calibration checklist\n\n- **IMU bias**: c1\n");
  EXPECT_EQ(mixed.to_dict()["items"][2], (Json{{"category", "navigation"}, {"subject", "nav"}, {"note", "elsewhere"}}));

  // The path is relative and must appear in the text exactly as given.
  const std::string stub = Sim2RealReport{"rover", {}, fs::path("ws/src/rover_hardware")}.to_markdown();
  EXPECT_TRUE(stub.starts_with("# Sim2Real handoff report -- rover" + kIntro + "\n## Real hardware_interface driver stub\n\n"
                               "Generated at `ws/src/rover_hardware` -- a real, buildable "));
  EXPECT_TRUE(stub.ends_with("same `controllers.yaml`, same `controller_manager`, same everything else.\n"));
}

TEST(Sim2RealReportForms, SavedFilesReadBackAndAreReplaced) {
  testing::TempDir dir;
  // The name and the note hold a non-ASCII letter because the two files treat it differently: the
  // Markdown keeps the character, the JSON writes it as an escape.
  const Sim2RealReport report{"r\u00f6ver", {{"sensor", "imu", "n\u00f6te"}}, dir / "ws/src/r_hardware"};
  // None of the directories under "not" exist yet, so saving has to create them.
  const auto first = save_report(report, dir / "not/yet/ws");
  // Saving again returns the same two paths, and the contents checked below are those left by this
  // second call.
  const auto again = save_report(report, dir / "not/yet/ws");
  EXPECT_EQ(first, again);
  EXPECT_EQ(first.first, dir / "not/yet/ws/verify_artifacts/sim2real_report.md");
  EXPECT_EQ(first.second, dir / "not/yet/ws/verify_artifacts/sim2real_report.json");
  EXPECT_EQ(read_text_file(first.first), report.to_markdown());
  EXPECT_TRUE(read_text_file(first.first).starts_with("# Sim2Real handoff report -- r\u00f6ver\n"));
  const std::string json = read_text_file(first.second);
  EXPECT_NE(json.find("\"robot_name\": \"r\\u00f6ver\""), std::string::npos);
  // Python must load the file as pure ASCII and get the same text back from json.dumps with an
  // indent of 2, which also rules out a trailing newline. The second argument is the compact dump,
  // so both forms must hold the same data, and the key order is checked as well.
  EXPECT_EQ(testing::python_check("import json, sys\ntext = open(sys.argv[1], encoding='ascii').read()\n"
                                  "doc = json.loads(text)\nassert json.dumps(doc, indent=2) == text\n"
                                  "assert doc == json.loads(sys.argv[2])\n"
                                  "assert list(doc) == ['robot_name', 'items', 'hardware_stub_path']\n",
                                  {first.second.string(), report.to_dict().dump()}),
            0);
  // A missing stub path is written as null, so the key is there whether or not a stub was made.
  EXPECT_EQ(Sim2RealReport{"r"}.to_dict().dump(), R"({"robot_name":"r","items":[],"hardware_stub_path":null})");
  EXPECT_EQ(dump_json(Sim2RealReport{"r"}.to_dict(), JsonStyle::Indent2, true),
            "{\n  \"robot_name\": \"r\",\n  \"items\": [],\n  \"hardware_stub_path\": null\n}");
}

}  // namespace
}  // namespace kinemora::aftergate
