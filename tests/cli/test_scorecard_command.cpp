// kinemora-scorecard and the `scorecard` command: the shipped STEP cases
// scored offline with both report files (the JSON read back by Python's json
// module), the harvest from a small catalog written in the test, the
// evaluation's buckets and rows, and the command's argument list.
#include <gtest/gtest.h>

#include "cli/bench_catalog.hpp"
#include "cli/cli_run.hpp"
#include "kinemora/cli/scorecard_command.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "support/box_mesh.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::ScopedEnv;

// argv holds the options alone, without a program name.
testing::Run scorecard(const std::vector<std::string>& argv) {
  return testing::capture([](const std::vector<std::string>& a, Console& c) { return scorecard_main(a, c); }, argv);
}

// The small catalog of bench_catalog.hpp in a working folder of its own.
class ScorecardProgram : public testing::CliFolderTest {
 protected:
  // Built from the inherited dir_, which exists by then because base classes are constructed
  // first. Its permissive robots are "gone", which fails to load, and "two", which can be scored.
  testing::BenchCatalog catalog_{dir_};
};

// Keeps the report's own order, so comparing the result checks the order of the rows as well as
// their names.
std::vector<std::string> row_names(const Json& doc) {
  std::vector<std::string> out;
  for (const Json& row : doc["per_robot"]) out.push_back(row["name"].get<std::string>());
  return out;
}

TEST_F(ScorecardProgram, ScoresTheStepCasesOfflineAndWritesBothReports) {
  // Neither out nor out/a exists yet, so the program has to create the parents of the report, and
  // the doubled slash must be gone from the path it prints.
  const auto r = scorecard({"--no-harvest", "--json", "out//a/s.json", "--md", "s.md"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string md = read_text_file("s.md");
  EXPECT_TRUE(md.starts_with("# kinemora accuracy scorecard\n\n| input | robots |")) << md;
  // Standard output is compared whole: the count, the same Markdown text that went to the file, a
  // blank line, and one line for each file written.
  EXPECT_EQ(r.out, "Scoring 8 case(s)...\n" + md + "\nWrote out/a/s.json\nWrote s.md\n");

  const std::string text = read_text_file("out/a/s.json");
  EXPECT_EQ(text.back(), '}');
  const Json doc = parse_json(text);
  EXPECT_EQ(row_names(doc), (std::vector<std::string>{"pin_00", "pin_01", "pin_02", "pin_03", "sld_00", "sld_01",
                                                      "sld_02", "sld_03"}));
  // With the harvest off, "step" must be the only bucket. An empty "mesh" bucket would fail here.
  EXPECT_EQ(doc["by_input_type"].size(), 1u);
  EXPECT_EQ(doc["by_input_type"]["step"]["robots"], 8);
  EXPECT_EQ(doc["per_robot"][0]["license"], "synthetic");

  // Python's json module reads it strictly and writes the same bytes back.
  const auto py = kinemora::testing::run_command(
      {"/usr/bin/python3", "-c",
       "import json,sys\n"
       "def bad(c): raise ValueError(c)\n"
       "t=open(sys.argv[1], encoding='ascii').read()\n"
       "d=json.loads(t, parse_constant=bad)\n"
       "assert json.dumps(d, indent=2)==t\n"
       "assert d['schema']=='kinemora.scorecard/1' and d['overall']['robots']==8\n"
       "print('ok')",
       "out/a/s.json"});
  // The script fails on any byte outside ASCII and on NaN or Infinity, which json.loads would
  // otherwise accept. Comparing with json.dumps at indent 2 also pins key order, spacing and the
  // way floats are printed. A failed assert makes the exit code nonzero.
  EXPECT_EQ(py.exit_code, 0);
  EXPECT_EQ(py.out, "ok\n");
}

TEST_F(ScorecardProgram, NothingToScoreWritesNothing) {
  // Both sources are switched off, so the message needs one clause for each, joined by a
  // semicolon.
  const auto r = scorecard({"--no-harvest", "--no-step", "--json", "s.json", "--md", "s.md"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No cases to score: --no-harvest skips the benchmark catalog; --no-step skips the synthetic STEP "
                   "cases.\n");
  EXPECT_FALSE(fs::exists("s.json"));
  EXPECT_FALSE(fs::exists("s.md"));
  // The command runs the program, not a placeholder.
  const auto cmd = testing::run_main({"scorecard", "--no-harvest", "--no-step"});
  // This goes through the main program's dispatch, and the same error text shows that it ends up
  // in the same code.
  EXPECT_EQ(cmd.code, 1);
  EXPECT_EQ(cmd.err, r.err);
}

// The hint names the option that emptied the harvest, never one not given.
TEST_F(ScorecardProgram, NothingToScoreSaysWhichSourceGaveNothing) {
  // Each row pairs the options with the clause they must produce. A limit of -5 drops the last
  // five of a shorter list, which leaves nothing.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--tags", "wheeled", "legged"}, "the benchmark catalog gave no robot tagged wheeled legged"},
      {{"--limit", "0"}, "the benchmark catalog gave no robot (--limit 0 takes none; try --all)"},
      {{"--limit", "-5"}, "the benchmark catalog gave no robot (--limit -5 leaves out the last 5; try --all)"},
  };
  for (const auto& [options, harvest] : cases) {
    std::vector<std::string> argv = options;
    // Without STEP cases the harvest is the only source left, so its being empty is enough to end
    // the run. Coming last, the option also closes the open-ended value list of --tags.
    argv.push_back("--no-step");
    const auto r = scorecard(argv);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.ends_with("No cases to score: " + harvest + "; --no-step skips the synthetic STEP cases.\n"))
        << r.err;
  }
}

TEST_F(ScorecardProgram, HarvestChoosesBeforeLoading) {
  // The permissive catalog, by name: gone, two.
  struct Case {
    // The options, the names expected in the report, and whether "gone" was tried, which shows as
    // a SKIP line.
    std::vector<std::string> argv;
    std::vector<std::string> scored;
    bool skip_line;
  };
  // The choice is made on the list [gone, two] before any robot is loaded. A limit of 1 and a
  // limit of -1 both leave [gone], which fails, so nothing is scored. A limit of 0 leaves nothing
  // to try and so no SKIP line, and --all overrides it. The tags arm and gripper pick "two" alone,
  // so "gone" is not touched.
  const Case cases[] = {
      {{"--all", "--limit", "0"}, {"two"}, true},
      {{}, {"two"}, true},
      {{"--limit", "1"}, {}, true},       // gone is tried and fails; nothing replaces it
      {{"--limit", "-1"}, {}, true},      // all but the last
      {{"--limit", "0"}, {}, false},
      {{"--tags", "arm", "gripper"}, {"two"}, false},
      {{"--tags", "wheeled"}, {}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.argv;
    argv.insert(argv.end(), {"--no-step", "--json", "s.json"});
    // The cases share one file name. A report left by an earlier case would break the check that a
    // failed run writes none.
    fs::remove("s.json");
    const auto r = scorecard(argv);
    // The leading :: is needed: inside this namespace, plain "testing" means
    // kinemora::cli::testing.
    const std::string label = ::testing::PrintToString(c.argv);
    // Comparing the position with 0 demands the SKIP line at the very start of the error text, and
    // demands its absence in the other cases.
    EXPECT_EQ(r.err.find("  SKIP gone: failed to load 'gone': ") == 0, c.skip_line) << label << r.err;
    if (c.scored.empty()) {
      EXPECT_EQ(r.code, 1) << label;
      EXPECT_FALSE(fs::exists("s.json")) << label;
      continue;
    }
    ASSERT_EQ(r.code, 0) << label << r.err;
    const Json doc = read_json_file("s.json");
    EXPECT_EQ(row_names(doc), c.scored) << label;
    EXPECT_EQ(doc["per_robot"][0]["input_type"], "mesh");
    EXPECT_EQ(doc["per_robot"][0]["license"], "MIT");
  }
  // An unreadable catalog is an error, not an empty harvest.
  ScopedEnv missing{"KINEMORA_BENCH_CATALOG", (dir_ / "nowhere.json").string()};
  // The variable names a file that does not exist, so the run must stop with an error and not go
  // on to the "No cases to score" hint.
  const auto r = scorecard({"--no-step"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
}

TEST_F(ScorecardProgram, StepCasesThatCannotBeReadLeaveTheHarvest) {
  dir_.write("data/benchmark/step_cases/cases.json",
             R"({"robots": [{"name": "pin_00", "input": "pin_00.step", "input_type": "step", "joints": []}]})");
  // The file opens like a STEP file but has no valid content, so the case list can be read and the
  // failure comes from the part itself.
  dir_.write("data/benchmark/step_cases/pin_00.step", "ISO-10303-21;\nnot really\n");
  ScopedEnv data{"KINEMORA_DATA_DIR", (dir_ / "data").string()};
  // One unusable source does not end the run: the harvest still gives "two", the exit code is 0
  // and the STEP failure becomes a note on standard error.
  auto r = scorecard({"--json", "s.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The note starts on a new line because the SKIP line for "gone" comes before it.
  EXPECT_NE(r.err.find("\n  (synthetic STEP cases unavailable: "), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with(")\n")) << r.err;
  EXPECT_EQ(row_names(read_json_file("s.json")), (std::vector<std::string>{"two"}));

  // Without the shipped cases there are none, and nothing is said.
  fs::remove_all(dir_ / "data/benchmark");
  // KINEMORA_DATA_DIR still points at the test's folder, so the shipped cases cannot step in for
  // the removed ones. Absent cases are reported differently from unreadable ones.
  r = scorecard({"--no-harvest"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "No cases to score: --no-harvest skips the benchmark catalog; no synthetic STEP cases are "
                   "installed (data/benchmark/step_cases).\n");
}

TEST(ScorecardEvaluation, BucketsRowsAndUnchangedCases) {
  // With no cases there is still an "overall" bucket, and it counts zero robots.
  EXPECT_EQ(evaluate_cases({}).to_dict()["overall"]["robots"], 0);

  // The two boxes meet face to face at z = 0.1, which gives the evaluation one contact to find a
  // joint on.
  std::vector<AssemblyPart> parts(2);
  parts[0].mesh = kinemora::testing::box_part_mesh("base", {0, 0, 0}, {0.1, 0.1, 0.1});
  parts[1].mesh = kinemora::testing::box_part_mesh("top", {0, 0, 0.1}, {0.1, 0.1, 0.2});
  benchmark::GroundTruthJoint joint{"base", "top", "revolute", Eigen::Vector3d(0, 0, 1), std::nullopt, std::nullopt,
                                    std::nullopt};
  // All three cases use the same parts. The two named "a" must stay separate rows and both count
  // as "mesh", which gives 2 mesh, 1 step and 3 overall. The last has no true joints.
  const std::vector<benchmark::ScorecardCase> cases = {
      {"a", "mesh", "MIT", parts, {joint}}, {"b", "step", "", parts, {joint}}, {"a", "mesh", "MIT", parts, {}}};
  const benchmark::Scorecard card = evaluate_cases(cases);
  const Json doc = card.to_dict();
  EXPECT_EQ(doc["by_input_type"]["mesh"]["robots"], 2);
  EXPECT_EQ(doc["by_input_type"]["step"]["robots"], 1);
  EXPECT_EQ(doc["overall"]["robots"], 3);
  ASSERT_EQ(doc["per_robot"].size(), 3u);
  EXPECT_EQ(doc["per_robot"][1]["name"], "b");
  // The dumped text is compared because 1 and 1.0 are equal as JSON numbers, while the report has
  // to print a float.
  EXPECT_EQ(doc["per_robot"][0]["structure_recall"].dump(), "1.0");  // the one joint sits on the contact
  const Json& no_truth = doc["per_robot"][2];
  EXPECT_EQ(no_truth["gt_joints"], 0);
  // With no true joints the recall has a zero denominator. It must come out as 0.0, not as NaN or
  // null.
  EXPECT_EQ(no_truth["structure_recall"].dump(), "0.0");
  EXPECT_EQ(no_truth["rotary_gt"], 0);
  // The rows' corrections are what the buckets average.
  EXPECT_EQ(doc["overall"]["corrections_per_robot"].get<double>(), doc["per_robot"][1]["corrections"].get<double>());
  // The evaluation must not write its result into the caller's parts, so the top box still has no
  // parent.
  for (const auto& c : cases) EXPECT_EQ(c.parts[1].parent_index, -1);
}

TEST(ScorecardCommand, ArgumentList) {
  const auto args = [](std::vector<std::string> argv) {
    // The parser expects the command name first. The helper then turns the parsed options back
    // into the argument list for the scorecard program.
    argv.insert(argv.begin(), "scorecard");
    return scorecard_arguments(testing::parse_ok(argv));
  };
  // The default limit of 8 is written out although it was not given, and the path is tidied.
  EXPECT_EQ(args({"--tags", "arm", "--json", "out//card.json"}),
            (std::vector<std::string>{"--tags", "arm", "--limit", "8", "--json", "out/card.json"}));
  // The output order is fixed, whatever order the options came in. An empty --json counts as not
  // given, and "./r/x.md/" loses its leading dot and its trailing slash.
  EXPECT_EQ(args({"--md", "./r/x.md/", "--no-harvest", "--all", "--no-step", "--limit", "3", "--json", ""}),
            (std::vector<std::string>{"--limit", "3", "--all", "--no-step", "--no-harvest", "--md", "r/x.md"}));
  // A value that begins with a dash is joined to its option by "=", because as an argument of its
  // own it could be taken for another option.
  EXPECT_EQ(args({"--limit=-2", "--json=-x.json"}), (std::vector<std::string>{"--limit=-2", "--json=-x.json"}));
  EXPECT_EQ(args({"--json", "/abs//a/"}), (std::vector<std::string>{"--limit", "8", "--json", "/abs/a"}));
}

}  // namespace
}  // namespace kinemora::cli
