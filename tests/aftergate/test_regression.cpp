// Regression baselines: the file read back by python3's json (PYJ), the
// reader's refusals, and replay through the real gate with a scripted
// executor on a generated workspace.
#include <gtest/gtest.h>

#include <algorithm>

#include "kinemora/aftergate/regression.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/gate/release_gate.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/generate/workspace.hpp"
#include "support/joint_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/workspace_consumers.hpp"

namespace kinemora::aftergate {
namespace {
namespace fs = std::filesystem;
using ros2::GateCheck;
using ros2::VerdictReport;

// Checks keep the order given, and a stage may occur more than once, which the baseline tests use
// for a build that is repeated.
VerdictReport verdict(std::vector<std::pair<std::string, bool>> outcomes, std::string robot = "rover") {
  VerdictReport v;
  v.robot_name = std::move(robot);
  for (auto& [stage, passed] : outcomes) v.checks.push_back(GateCheck{.stage = stage, .passed = passed});
  return v;
}

// json.load reads the file, json.dumps(indent=2) gives back its very bytes,
// and the document equals `expected`.
int python_reads(const fs::path& file, const Json& expected) {
  return testing::python_check(
      "import json, sys\n"
      "text = open(sys.argv[1], encoding='utf-8').read()\n"
      "doc = json.loads(text)\n"
      "assert json.dumps(doc, indent=2) == text, text\n"
      "assert list(doc) == ['robot_name', 'recorded_at', 'stage_results', 'overall_passed'], list(doc)\n"
      "assert doc == json.loads(sys.argv[2]), (doc, sys.argv[2])\n",
      {file.string(), expected.dump()});
}

TEST(RegressionBaselineFile, SavedVerdictsReadBackByPythonAndByUs) {
  struct Case {
    const char* label;
    VerdictReport verdict;
    Json stages;
    bool overall;
  };
  // A repeated stage keeps its last result, so build ends as true. The overall result is still
  // false there, so it cannot be derived by joining the stored stage results. A verdict without
  // checks counts as not passed.
  const Case cases[] = {
      {"no checks", verdict({}), Json::object(), false},
      {"build failed, then passed", verdict({{"static", true}, {"build", false}, {"build", true}}),
       Json{{"static", true}, {"build", true}}, false},
      {"all six passed",
       verdict({{"static", true}, {"build", true}, {"bringup", true}, {"physical", true}, {"control", true},
                {"mission", true}}),
       Json{{"static", true}, {"build", true}, {"bringup", true}, {"physical", true}, {"control", true}, {"mission", true}},
       true},
      {"robot name outside ASCII", verdict({{"static", false}}, "r\u00f6ver\U0001F916"), Json{{"static", false}}, false},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The folders are missing on the first pass, so saving must create them. Later passes write
    // over the same file, and the checks after the loop read what the last case left, so the robot
    // outside ASCII has to stay last.
    const fs::path out = dir / "deep/er/baseline.json";
    EXPECT_EQ(save_baseline(c.verdict, out), out);
    const std::string text = read_text_file(out);
    EXPECT_EQ(text.back(), '}');
    // The cast matters where char is signed: a byte from 0x80 up would be negative there and slip
    // through the comparison. The emoji U+1F916 needs two escapes: 0x1F916 - 0x10000 = 0xF916,
    // which splits into d83e and dd16.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
    const RegressionBaseline loaded = load_baseline(out);
    EXPECT_EQ(loaded.robot_name, c.verdict.robot_name);
    EXPECT_EQ(loaded.stage_results, c.stages);
    EXPECT_EQ(loaded.stage_results.dump(), c.stages.dump());  // in stage order
    EXPECT_EQ(loaded.overall_passed, c.overall);
    EXPECT_EQ(python_reads(out, loaded.to_dict()), 0);
  }
  // Saving again replaces the file; non-ASCII names travel as \u escapes.
  EXPECT_NE(read_text_file(dir / "deep/er/baseline.json").find("r\\u00f6ver\\ud83e\\udd16"), std::string::npos);
  EXPECT_NE(read_text_file(dir / "deep/er/baseline.json").find("  \"stage_results\": {\n    \"static\": false\n  },"),
            std::string::npos);
}

TEST(RegressionBaselineFile, RecordedAtIsUtcWithMicrosecondsOnlyWhenThereAreAny) {
  using namespace std::chrono;
  const sys_days day = year{2026} / 12 / 19;
  // The time is passed in, so the text can be compared exactly. Five microseconds are padded to
  // .000005, and with none the fraction is dropped, the way Python's datetime.isoformat writes it.
  const std::pair<system_clock::time_point, const char*> cases[] = {
      {day + hours{7} + minutes{5} + seconds{9}, "2026-12-19T07:05:09+00:00"},
      {day + seconds{9} + microseconds{5}, "2026-12-19T00:00:09.000005+00:00"},
      {day + hours{23} + microseconds{999999}, "2026-12-19T23:00:00.999999+00:00"},
  };
  for (const auto& [at, text] : cases) EXPECT_EQ(RegressionBaseline::from_verdict(verdict({}), at).recorded_at, text);
}

TEST(RegressionBaselineFile, ReadingRefusesWhatIsNoBaselineAndIgnoresExtraMembers) {
  testing::TempDir dir;
  // recorded_at is just "t" and still loads, so the reader does not insist on a date there.
  const Json good = {{"robot_name", "rover"}, {"recorded_at", "t"}, {"stage_results", {{"static", true}}},
                     {"overall_passed", false}, {"schema", "extra"}};
  EXPECT_EQ(load_baseline(dir.write("extra.json", good.dump())).stage_results, (Json{{"static", true}}));

  Json missing = good;
  missing.erase("stage_results");
  // A plain EXPECT_THROW could not look at the message, which has to name the missing key. An
  // exception of another type leaves the test body and fails it.
  try {
    load_baseline(dir.write("missing.json", missing.dump()));
    FAIL() << "a baseline without stage_results loaded";
  } catch (const ros2::MissingKeyError& e) {
    EXPECT_NE(std::string(e.what()).find("'stage_results'"), std::string::npos);
  }
  // Valid JSON of the wrong shape is an ArgumentError, both for the whole document and for
  // stage_results; text that breaks off is a JsonParseError. The byte 0xf6 followed by v is not
  // UTF-8 and is refused as well.
  EXPECT_THROW(load_baseline(dir.write("list.json", "[1]")), ros2::ArgumentError);
  EXPECT_THROW(load_baseline(dir.write("stages.json", R"({"robot_name":"r","recorded_at":"t","stage_results":[],"overall_passed":true})")),
               ros2::ArgumentError);
  EXPECT_THROW(load_baseline(dir.write("broken.json", "{\"robot_name\":")), JsonParseError);
  EXPECT_THROW(load_baseline(dir.write("latin1.json", "{\"robot_name\": \"r\xf6ver\"}")), std::runtime_error);
  EXPECT_THROW(load_baseline(dir / "absent.json"), std::runtime_error);
}

TEST(RegressionSummary, NamesRegressionsFirstAndOnlyChangedStages) {
  struct Case {
    std::vector<RegressionDiff> diffs;
    const char* summary;
    bool regressed;
  };
  // A stage that failed before and fails now is no change. In the third case static comes first in
  // the diffs, yet the summary puts the regressions build and bringup ahead of it.
  const Case cases[] = {
      {{}, "no change since baseline", false},
      {{{"static", true, true}, {"build", false, false}}, "no change since baseline", false},
      {{{"static", false, true}, {"build", true, false}, {"bringup", true, false}},
       "REGRESSED: build, bringup; improved: static", true},
      {{{"build", false, true}}, "improved: build", false},
  };
  for (const Case& c : cases) {
    const RegressionReport report{RegressionBaseline{}, VerdictReport{}, c.diffs};
    EXPECT_EQ(report.summary(), c.summary);
    EXPECT_EQ(report.regressed(), c.regressed);
    const Json d = report.to_dict();
    // Fourteen characters reach just past the quote that opens the first key inside baseline,
    // which shows that it is written as a filled object and comes first.
    EXPECT_EQ(d.dump().substr(0, 14), "{\"baseline\":{\"");
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"baseline", "current_passed", "diffs", "regressed", "summary"}));
    EXPECT_FALSE(d["current_passed"].get<bool>());
  }
  EXPECT_EQ(RegressionDiff({"build", true, false}).to_dict().dump(),
            R"({"stage":"build","was_passing":true,"now_passing":false,"is_regression":true,"is_improvement":false})");
}

// Colcon is "there" and every build ends as scripted; nothing can launch.
class ScriptedBuilds : public ros2::verify::Executor {
 public:
  int build_status = 0;
  int questions = 0;
  // The comma operator counts the question and then returns the comparison. The count lets a test
  // show that the gate was not entered.
  bool available(const std::string& tool) override { return ++questions, tool == "colcon"; }
  bool can_launch() override { return false; }
  // Command, folder, time limit and environment are ignored, so whatever is run ends with the same
  // scripted status.
  ros2::verify::ExecResult run(const std::vector<std::string>&, const fs::path&, double,
                               const std::optional<ros2::verify::EnvOverlay>&) override {
    return {build_status, "", build_status ? "CMake Error: something broke\n" : ""};
  }
};

class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    plan_.robot_name = "rover";
    plan_.launch_order = {"description", "gazebo", "control"};
    // This joint and the URDF below describe the same thing twice: j_arm, revolute, from base_link
    // to arm, with limits -1 to 1. A change to one belongs in the other too.
    const JointPrediction arm = testing::joint("base_link", "arm", JointKind::REVOLUTE).limits(-1.0, 1.0);
    const fs::path urdf = dir_.write(
        "in/rover.urdf",
        "<?xml version=\"1.0\"?>\n<robot name=\"rover\"><link name=\"base_link\"/><link name=\"arm\"/>"
        "<joint name=\"j_arm\" type=\"revolute\"><parent link=\"base_link\"/><child link=\"arm\"/>"
        "<axis xyz=\"0 0 1\"/><limit lower=\"-1\" upper=\"1\" effort=\"5\" velocity=\"1\"/></joint></robot>\n");
    ws_ = ros2::generate::generate_workspace(plan_, dir_ / "out", {.urdf_path = urdf, .joints = std::vector{arm}});
  }
  // The robot name differs from the plan's, and overall_passed is false whatever the stages say,
  // so a result that leaned on either would show. Each call writes over the same baseline.json.
  fs::path baseline(const Json& stages) {
    return dir_.write("baseline.json", Json{{"robot_name", "other_robot"}, {"recorded_at", "t"},
                                            {"stage_results", stages}, {"overall_passed", false}}.dump());
  }
  static std::vector<std::tuple<std::string, bool, bool>> rows(const RegressionReport& r) {
    std::vector<std::tuple<std::string, bool, bool>> out;
    for (const RegressionDiff& d : r.diffs) out.emplace_back(d.stage, d.was_passing, d.now_passing);
    return out;
  }
  // Members are built in the order declared, so this setting is in place before SetUp generates
  // the workspace, and it is destroyed after the others.
  testing::ScopedEnv no_llm_{"KINEMORA_USE_LLM_FALLBACK", std::nullopt};
  testing::TempDir dir_;
  ros2::StackPlan plan_;
  fs::path ws_;
  ScriptedBuilds ex_;
};

TEST_F(Replay, ALaterGateWithAFailingStageIsARegression) {
  // Recorded where the build passed (the launch cannot be judged here).
  const VerdictReport first = gate::run_gate(ws_, plan_, {.executor = &ex_});
  // The gate ends at bringup because the executor cannot launch, so the saved baseline holds
  // static, build and bringup, the last one as failed.
  ASSERT_EQ(first.checks.size(), 3u);
  const fs::path saved = save_baseline(first, dir_ / "saved/baseline.json");
  RegressionReport same = check_regression(ws_, plan_, saved, &ex_);
  // The extra brackets keep the commas in the braces from being read as macro arguments.
  EXPECT_EQ(rows(same), (decltype(rows(same)){{"static", true, true}, {"build", true, true}, {"bringup", false, false}}));
  EXPECT_EQ(same.summary(), "no change since baseline");
  EXPECT_FALSE(same.regressed());

  ex_.build_status = 2;
  const RegressionReport broken = check_regression(ws_, plan_, saved, &ex_);
  // The fresh run ends at build, yet bringup still has a row, since rows follow the baseline's
  // stages. It failed before and was not reached now, so it goes from false to false and is no
  // regression.
  EXPECT_EQ(rows(broken), (decltype(rows(broken)){{"static", true, true}, {"build", true, false}, {"bringup", false, false}}));
  EXPECT_TRUE(broken.regressed());
  EXPECT_EQ(broken.summary(), "REGRESSED: build");
  EXPECT_EQ(broken.current.checks.back().stage, "build");
}

TEST_F(Replay, StagesTheFreshRunDidNotReachCountAsFailedAndNewStagesFollow) {
  const fs::path launch = ws_ / "src/rover_bringup/launch/bringup.launch.py";
  const std::string good = read_text_file(launch);
  // Invalid Python makes the static stage fail and ends the gate there. The build was not reached,
  // but it passed in the baseline, so it counts as a regression too.
  write_text_atomic(launch, "def broken(:\n");
  const RegressionReport r = check_regression(ws_, plan_, baseline({{"static", true}, {"build", true}}), &ex_);
  EXPECT_EQ(rows(r), (decltype(rows(r)){{"static", true, false}, {"build", true, false}}));
  EXPECT_EQ(r.summary(), "REGRESSED: static, build");
  EXPECT_TRUE(r.regressed());
  EXPECT_EQ(r.baseline.robot_name, "other_robot");  // carried, never compared

  write_text_atomic(launch, good);
  // The baseline knows nothing of bringup, so that row is added after the recorded stages with
  // was_passing false. A new stage that fails is therefore not a regression.
  const RegressionReport better = check_regression(ws_, plan_, baseline({{"static", true}, {"build", false}}), &ex_);
  EXPECT_EQ(rows(better), (decltype(rows(better)){{"static", true, true}, {"build", false, true}, {"bringup", false, false}}));
  EXPECT_EQ(better.summary(), "improved: build");
  EXPECT_FALSE(better.regressed());
}

TEST_F(Replay, ABrokenBaselineFailsBeforeTheGateRuns) {
  EXPECT_THROW(check_regression(ws_, plan_, dir_.write("b.json", R"({"robot_name":"r","recorded_at":"t"})"), &ex_),
               ros2::MissingKeyError);
  EXPECT_THROW(check_regression(ws_, plan_, dir_ / "absent.json", &ex_), std::runtime_error);
  // The baseline has to be read before the gate starts: zero questions show that the executor was
  // not even asked for a tool.
  EXPECT_EQ(ex_.questions, 0);
}

}  // namespace
}  // namespace kinemora::aftergate
