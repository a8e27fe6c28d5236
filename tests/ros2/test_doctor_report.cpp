// The doctor's report: its verdict, its summary line and its JSON file, read
// back by Python's json module.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kinemora/fs.hpp"
#include "kinemora/ros2/doctor/report.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ros2::doctor {
namespace {

// Fills in report objects by hand and checks what ok(), summary() and save() make of them, so no
// doctor run is involved. The verdict is tested as a table of findings and repairs, the summary as
// exact text, and the saved file first by searching its text and then by having a Python script
// parse it and write it again. The helper below builds the error findings these tables need,
// varying just the code and the target.
Finding error_on(const std::string& code, const std::string& target) {
  return {"error", "physical", code, target, "m"};
}

// An error stops counting against the verdict once an applied repair names the same target: a
// repair on "arm" leaves an error on "base" open. The code matters too. duplicate_joint passes
// with an unapplied proposal, while missing_limit and no_link fail even with an applied repair on
// their target.
TEST(DoctorReport, OkFollowsErrorsAndAppliedRepairs) {
  struct Case {
    const char* name;
    std::vector<Finding> findings;
    std::vector<RepairAction> repairs;
    // An empty message must give the same verdict as nullopt; a message with text fails the report
    // even with no findings.
    std::optional<std::string> xacro_error;
    bool ok;
  };
  const Finding warning{"warning", "physical", "missing_collision", "base", "m"};
  const std::vector<Case> cases = {
      {"fresh", {}, {}, std::nullopt, true},
      {"stopped early", {}, {}, "cannot read", false},
      {"empty stop message is no stop", {}, {}, "", true},
      {"warnings and infos",
       {warning, warning, {"info", "sim_readiness", "missing_dynamics", "j", "m"}},
       {},
       std::nullopt,
       true},
      {"error with an applied repair on its target",
       {error_on("missing_inertial", "base")},
       {{"base", "recompute_inertia", true, ""}},
       std::nullopt,
       true},
      {"the repair not applied",
       {error_on("missing_inertial", "base")},
       {{"base", "recompute_inertia", false, ""}},
       std::nullopt,
       false},
      {"applied on another target",
       {error_on("missing_inertial", "base")},
       {{"arm", "recompute_inertia", true, ""}},
       std::nullopt,
       false},
      {"kinematic meaning only proposed",
       {error_on("duplicate_joint", "j")},
       {{"j", "proposed:duplicate_joint", false, "m"}},
       std::nullopt,
       true},
      {"a joint without limit stays open",
       {error_on("missing_limit", "j")},
       {{"j", "proposed:missing_limit", false, "m"}, {"j", "add_dynamics_defaults", true, ""}},
       std::nullopt,
       false},
      {"so does a robot without links",
       {error_on("no_link", "<robot>")},
       {{"<robot>", "add_ros2_control", true, ""}},
       std::nullopt,
       false},
      {"absent targets match",
       {{"error", "structural", "bad_mass", std::nullopt, "m"}},
       {{std::nullopt, "recompute_inertia", true, ""}},
       std::nullopt,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoctorReport r{"in.urdf"};
    r.findings = c.findings;
    r.repairs = c.repairs;
    r.xacro_error = c.xacro_error;
    // Every row carries a failed physics check, so the rows expecting true also prove that
    // sim_check has no say in the verdict.
    r.sim_check = Json{{"available", false}, {"engine", "skipped-unsafe-structure"}, {"error", "x"}};
    EXPECT_EQ(r.ok(), c.ok);
  }
}

TEST(DoctorReport, SummaryCountsBySeverityAndApplied) {
  DoctorReport r{"in.urdf"};
  EXPECT_EQ(r.summary(), "0 finding(s) (0 error, 0 warning) -- 0 repair(s) applied, 0 proposed for human review");
  // The two infos enter the total but get no count of their own: 2 errors + 1 warning + 2 infos =
  // 5.
  r.findings = {error_on("a", "x"),
                error_on("b", "x"),
                {"warning", "c", "d", "x", "m"},
                {"info", "c", "d", "x", "m"},
                {"info", "c", "d", "x", "m"}};
  r.repairs = {{"x", "a", true, ""}, {"x", "b", true, ""}, {"x", "c", true, ""}, {"x", "proposed:d", false, ""}};
  EXPECT_EQ(r.summary(), "5 finding(s) (2 error, 1 warning) -- 3 repair(s) applied, 1 proposed for human review");
}

TEST(DoctorReport, SavedFileIsPythonJsonWithTenKeysInOrder) {
  kinemora::testing::TempDir dir;
  DoctorReport fresh{"in.urdf"};
  const auto fresh_path = fresh.save(dir / "fresh.json");
  const std::string fresh_text = read_text_file(fresh_path);
  // One contiguous match pins the key order, the two-space indent, empty lists kept on one line,
  // and unset optionals written as null.
  EXPECT_NE(fresh_text.find("\"findings\": [],\n  \"repairs\": [],\n  \"fixed_urdf_path\": null,\n"
                            "  \"sim_check\": null,"),
            std::string::npos)
      << fresh_text;

  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // b of "bot" would join \xb6.
  DoctorReport r{
      "caf\xc3\xa9/r\xc3\xb6"
      "bot.urdf"};
  r.robot_name =
      "r\xc3\xb6"
      "bot";
  r.findings = {{"warning", "structural", "orphan_link", std::nullopt, "link 'None' \xe2\x9c\x93"}};
  r.repairs = {{"<robot>", "add_ros2_control", true, "added"}};
  r.fixed_urdf_path = dir / "robot.fixed.urdf";
  r.sim_check = Json{{"available", false}, {"engine", "none"}, {"error", ""}, {"results", Json::array()}};
  const auto path = r.save(dir / "robot.doctor_report.json");
  EXPECT_EQ(path, dir / "robot.doctor_report.json");
  const std::string text = read_text_file(path);
  EXPECT_NE(text.find("\"r\\u00f6bot\""), std::string::npos);
  EXPECT_NE(text.find("\\u2713"), std::string::npos);
  // A trailing newline would break the script's comparison with json.dumps, which adds none.
  EXPECT_EQ(text.back(), '}');
  // Saving again reproduces the bytes.
  r.save(dir / "again.json");
  EXPECT_EQ(read_text_file(dir / "again.json"), text);

  // The skip comes after the C++ checks, so those still run on a machine without Python.
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 not installed";
  const auto script = dir.write("check.py", R"(import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
d = json.loads(text)
print(",".join(d.keys()))
print(d["ok"], d["summary"], d["robot_name"] == "r\u00f6bot", d["findings"][0]["target"])
print(json.dumps(d, indent=2) == text)
)");
  const auto out = kinemora::testing::run_command({"/usr/bin/python3", script.string(), path.string()});
  ASSERT_EQ(out.exit_code, 0);
  // The verdict is True because the sole finding is a warning, and its absent target reads back as
  // None.
  EXPECT_EQ(out.out,
            "source,robot_name,was_xacro,xacro_error,findings,repairs,fixed_urdf_path,sim_check,ok,summary\n"
            "True " +
                r.summary() + " True None\nTrue\n");
}

TEST(DoctorReport, SaveNeedsAnExistingFolder) {
  kinemora::testing::TempDir dir;
  // Neither "no" nor "such" exists, so save must throw instead of creating folders or failing
  // silently; the exception type is left open.
  EXPECT_ANY_THROW(DoctorReport{"in.urdf"}.save(dir / "no" / "such" / "r.json"));
}

}  // namespace
}  // namespace kinemora::ros2::doctor
