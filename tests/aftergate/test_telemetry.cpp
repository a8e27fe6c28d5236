// Pass-rate telemetry over a folder: the worked example line for line,
// hostile entries counted as skipped without a trace in the counts, the
// fold rules and the percentages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "kinemora/aftergate/regression.hpp"
#include "kinemora/aftergate/telemetry.hpp"
#include "kinemora/ros2/contract.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::aftergate {
namespace {
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The summary puts "build" before "static" although "static" is counted first in the files; the
// dictionary form keeps the counting order instead.
const Lines kWorkedExample = {"2 report(s) scanned, 1 skipped (not a report)", "overall pass rate: 50% (1/2)",
                              "  build: 50% pass (1/2)",                         "  static: 100% pass (2/2)",
                              "failure classes (most frequent first):",         "  missing dep/plugin: 1"};

// Holds one report of each kind: a.json is a verdict, known by "checks", and b.json a baseline,
// known by "stage_results". c.json is valid JSON but a list, so it is the one file skipped.
// notes.txt lacks the .json ending and is not counted even as skipped.
void write_worked_example(const testing::TempDir& dir) {
  dir.write("r/a.json", R"({"robot_name": "rover", "passed": false, "checks": [
      {"stage": "static", "passed": true, "taxonomy_class": null},
      {"stage": "build", "passed": false, "taxonomy_class": "missing dep/plugin"}]})");
  dir.write("r/b.json", R"({"robot_name": "rover", "recorded_at": "t",
      "stage_results": {"static": true, "build": true}, "overall_passed": true})");
  dir.write("r/c.json", "[1, 2]");
  dir.write("r/notes.txt", "{}");
}

TEST(Telemetry, WorkedExamplePrintsItsSixLines) {
  testing::TempDir dir;
  write_worked_example(dir);
  const TelemetrySummary s = aggregate_telemetry(dir / "r");
  EXPECT_EQ(s.summary_lines(), kWorkedExample);
  // The rate is a plain fraction here, 0.5 where the text says 50%. "static" never failed, so it
  // has no entry among the fail counts rather than a zero.
  EXPECT_EQ(s.to_dict().dump(),
            R"({"reports_scanned":2,"skipped_files":1,"overall_pass_count":1,"overall_fail_count":1,)"
            R"("overall_pass_rate":0.5,"stage_pass_counts":{"static":2,"build":1},"stage_fail_counts":{"build":1},)"
            R"("taxonomy_class_counts":{"missing dep/plugin":1}})");
}

TEST(Telemetry, HostileEntriesAreSkippedAndLeaveNoCounts) {
  testing::TempDir dir;
  write_worked_example(dir);
  // Behind the byte order mark stands a valid verdict. Were it accepted, static would rise from 2
  // to 3.
  dir.write("r/bom.json", "\xEF\xBB\xBF{\"checks\": [{\"stage\": \"static\", \"passed\": true}]}");
  // The byte \xe4 is not valid UTF-8 at this place, so the file is skipped and no stage is counted
  // under a damaged name.
  dir.write("r/latin1.json", "{\"checks\": [{\"stage\": \"st\xe4ge\", \"passed\": true}]}");
  dir.write("r/.hidden.json", R"({"neither": 1})");
  dir.write("r/truncated.json", R"({"checks": [{"stage": "static")");
  // A directory with a .json name is counted as skipped, not entered.
  fs::create_directories(dir / "r/old.json");
  // A valid baseline, but in a subfolder. The scan does not descend, so it is neither a report nor
  // a skipped file.
  dir.write("r/sub/inner.json", R"({"stage_results": {"static": false}, "overall_passed": false})");
  // The ending is matched by case, so this otherwise valid baseline is ignored just like
  // notes.txt.
  dir.write("r/A.JSON", R"({"stage_results": {"static": false}})");
  ASSERT_EQ(::mkfifo((dir / "r/pipe.json").c_str(), 0600), 0);  // opening it would block
  // Recognised keys holding the wrong shapes, each after a countable part.
  dir.write("r/shape1.json", R"({"checks": 5})");
  // The first check is good and the second is not an object. Counting while reading would leave
  // one extra static pass behind.
  dir.write("r/shape2.json", R"({"checks": [{"stage": "static", "passed": true}, 1]})");
  dir.write("r/shape3.json", R"({"checks": [{"stage": "static", "passed": false, "taxonomy_class": ["x"]}]})");
  dir.write("r/shape4.json", R"({"checks": [{"stage": "static", "passed": true}, {"stage": 7, "passed": true}]})");
  // Stage results must be an object; a list of pairs is refused even though it carries the same
  // facts.
  dir.write("r/shape5.json", R"({"stage_results": [["static", true]], "overall_passed": true})");

  const TelemetrySummary s = aggregate_telemetry(dir / "r");
  Lines expected = kWorkedExample;
  // The twelve are c.json, the BOM, Latin-1, hidden and truncated files, the directory, the pipe
  // and the five shapes. The other lines of the summary must not change at all.
  expected[0] = "2 report(s) scanned, 12 skipped (not a report)";
  EXPECT_EQ(s.summary_lines(), expected);
  EXPECT_EQ(s.stage_pass_counts, (Json{{"static", 2}, {"build", 1}}));
}

TEST(Telemetry, FoldRules) {
  struct Case {
    const char* label;
    // Several documents go into one summary, which lets a case test how counts add up across
    // reports.
    std::vector<Json> documents;  // folded in order; a "checks" key marks a verdict
    Lines lines;
  };
  // An empty checks list counts neither as pass nor fail, so no rate is printed, while an empty
  // baseline does count. Without "passed" the checks decide. Values are read by truthiness: "yes"
  // passes and 0 fails. An empty stage name is a stage like any other, but an empty class is not
  // counted. In the last case zeta and alpha both reach 2, and zeta leads because it was counted
  // first.
  const Case cases[] = {
      {"a verdict with an empty checks list", {Json{{"checks", Json::array()}, {"passed", true}}}, {"1 report(s) scanned"}},
      {"passed decides over a failing check",
       {Json{{"passed", true}, {"checks", {{{"stage", "build"}, {"passed", false}, {"taxonomy_class", "x"}}}}}},
       {"1 report(s) scanned", "overall pass rate: 100% (1/1)", "  build: 0% pass (0/1)",
        "failure classes (most frequent first):", "  x: 1"}},
      {"a failing check without a stage fails the verdict and counts nowhere",
       {Json{{"checks", {{{"stage", "static"}, {"passed", true}}, {{"passed", false}, {"taxonomy_class", "x"}}}}}},
       {"1 report(s) scanned", "overall pass rate: 0% (0/1)", "  static: 100% pass (1/1)"}},
      {"null and empty classes are not counted",
       {Json{{"checks", {{{"stage", ""}, {"passed", 0}, {"taxonomy_class", nullptr}},
                         {{"stage", ""}, {"passed", false}, {"taxonomy_class", ""}}}}}},
       {"1 report(s) scanned", "overall pass rate: 0% (0/1)", "  : 0% pass (0/2)"}},
      {"both keys: folded once, as a verdict",
       {Json{{"checks", {{{"stage", "static"}, {"passed", true}}}}, {"stage_results", {{"static", false}}}}},
       {"1 report(s) scanned", "overall pass rate: 100% (1/1)", "  static: 100% pass (1/1)"}},
      {"an empty baseline still counts overall; a missing overall_passed is a fail",
       {Json{{"stage_results", Json::object()}, {"overall_passed", true}}, Json{{"stage_results", {{"mission", "yes"}}}}},
       {"2 report(s) scanned", "overall pass rate: 50% (1/2)", "  mission: 100% pass (1/1)"}},
      {"equal class counts keep their first-counted order",
       {Json{{"checks", {{{"stage", "build"}, {"passed", false}, {"taxonomy_class", "zeta"}}}}},
        Json{{"checks", {{{"stage", "build"}, {"passed", false}, {"taxonomy_class", "alpha"}},
                         {{"stage", "launch"}, {"passed", false}, {"taxonomy_class", "alpha"}}}}},
        Json{{"checks", {{{"stage", "build"}, {"passed", false}, {"taxonomy_class", "zeta"}},
                         {{"stage", "build"}, {"passed", false}, {"taxonomy_class", "beta"}}}}}},
       {"3 report(s) scanned", "overall pass rate: 0% (0/3)", "  build: 0% pass (0/4)", "  launch: 0% pass (0/1)",
        "failure classes (most frequent first):", "  zeta: 2", "  alpha: 2", "  beta: 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TelemetrySummary s;
    for (const Json& d : c.documents) {
      // The "checks" key is tested first, so a document with both keys is folded as a verdict and
      // its stage results are ignored.
      d.contains("checks") ? fold_verdict_report(s, d) : fold_regression_baseline(s, d);
      // Folding does not count the report itself; that is left to the caller, here and for any
      // other use of the two functions.
      ++s.reports_scanned;
    }
    EXPECT_EQ(s.summary_lines(), c.lines);
  }
  TelemetrySummary untouched;
  // The summary starts with a count so that a fold which clears it would be noticed too, not just
  // one that adds to it.
  untouched.stage_pass_counts = Json{{"static", 1}};
  const TelemetrySummary before = untouched;
  // The first check is countable and the second has a number for its stage. The fold must throw
  // before stage "a" gets into the summary.
  EXPECT_THROW(fold_verdict_report(untouched, Json{{"checks", {{{"stage", "a"}, {"passed", true}}, {{"stage", 1}}}}}),
               ros2::ArgumentError);
  EXPECT_EQ(untouched, before);
}

TEST(Telemetry, PercentagesRoundHalfToEven) {
  // 1/8 is 12.5% and goes down to 12, 3/8 is 37.5% and goes up to 38, and 1/200 is 0.5% and
  // becomes 0. Rounding halves upwards would give 13, 38 and 1.
  const std::tuple<int, int, const char*> cases[] = {{1, 8, "12% (1/8)"}, {3, 8, "38% (3/8)"}, {2, 3, "67% (2/3)"},
                                                     {1, 1, "100% (1/1)"}, {0, 4, "0% (0/4)"}, {1, 200, "0% (1/200)"}};
  for (const auto& [passes, total, text] : cases) {
    TelemetrySummary s;
    s.overall_pass_count = passes;
    s.overall_fail_count = total - passes;
    EXPECT_EQ(s.summary_lines().at(1), std::string("overall pass rate: ") + text);
  }
}

TEST(Telemetry, NothingToScan) {
  testing::TempDir dir;
  fs::create_directories(dir / "empty");
  // An empty folder, a missing one and a path to a regular file all give an empty summary without
  // an exception. The file is not read as a report, nor counted as skipped.
  for (const fs::path& p : {dir / "empty", dir / "missing", dir.write("file.json", "{}")}) {
    const TelemetrySummary s = aggregate_telemetry(p);
    EXPECT_EQ(s.summary_lines(), Lines{"0 report(s) scanned"});
    // With nothing counted the rate is null, not 0, which would look like a total failure.
    EXPECT_EQ(s.to_dict()["overall_pass_rate"], nullptr);
    EXPECT_FALSE(s.stage_pass_rate("static"));
  }
  // An object with neither key, a number and null are all valid JSON but no reports, so each adds
  // to the skipped count.
  dir.write("junk/a.json", "{}");
  dir.write("junk/b.json", "3");
  dir.write("junk/c.json", "null");
  EXPECT_EQ(aggregate_telemetry(dir / "junk").summary_lines(), Lines{"0 report(s) scanned, 3 skipped (not a report)"});
}

TEST(Telemetry, AVerdictAndItsSavedBaselineCountTwice) {
  testing::TempDir dir;
  ros2::VerdictReport v;
  v.robot_name = "rover";
  v.checks = {{.stage = "static", .passed = true}, {.stage = "build", .passed = false, .taxonomy_class = "compile"}};
  // The same run is stored in both forms in one folder, and nothing ties the two files together.
  // Both stages therefore reach 2, but the class "compile" stays at 1, since just the verdict
  // contributes it.
  dir.write("r/verdict.json", dump_json(v.to_dict()));
  save_baseline(v, dir / "r/baseline.json");
  const TelemetrySummary s = aggregate_telemetry(dir / "r");
  EXPECT_EQ(s.summary_lines(), (Lines{"2 report(s) scanned", "overall pass rate: 0% (0/2)", "  build: 0% pass (0/2)",
                                      "  static: 100% pass (2/2)", "failure classes (most frequent first):", "  compile: 1"}));
  EXPECT_EQ(*s.stage_pass_rate("static"), 1.0);
}

}  // namespace
}  // namespace kinemora::aftergate
