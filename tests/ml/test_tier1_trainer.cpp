// The tier-1 trainer: examples reader, robot split, command line, reports,
// and the files it writes read back by XGBoost's and CPython's own readers.
#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "kinemora/cli/train_command.hpp"
#include "kinemora/ml/tier1_trainer.hpp"
#include "ml/tier1_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ml {
namespace {

using kinemora::testing::TempDir;
using namespace ml::testing;

struct TrainRun {
  int status;
  std::string out;
  std::string err;
};

TrainRun run_train(const std::vector<std::string>& argv) {
  std::ostringstream out, err;
  cli::Console console{out, err};
  const int status = cli::train_main(argv, console);
  return {status, out.str(), err.str()};
}

std::string feature_object(const std::string& first_value) {
  std::string s = "{";
  for (std::size_t i = 0; i < FEATURE_NAMES.size(); ++i) {
    s += (i ? ", \"" : "\"") + std::string(FEATURE_NAMES[i]) + "\": " + (i == 0 ? first_value : std::to_string(i));
  }
  return s + "}";
}

TEST(Tier1Examples, BlankLinesAndNonFiniteValues) {
  TempDir dir;
  const std::string row_a = R"({"features": )" + feature_object("NaN") + R"(, "type": "fixed", "robot": "a"})";
  const std::string row_b = R"({"features": )" + feature_object("-Infinity") +
                            R"(, "type": "revolute", "axis_canonical": "+Z", "robot": 7})";
  const std::string row_c = R"({"features": )" + feature_object("null") +
                            R"(, "type": "prismatic", "axis_canonical": "up", "robot": "a"})";
  const ExampleSet clean = load_examples(dir.write("clean.jsonl", row_a + "\n" + row_b + "\n" + row_c + "\n"));
  const ExampleSet spaced =
      load_examples(dir.write("spaced.jsonl", "\n  \n" + row_a + "\r\n\t\n" + row_b + "\n\n" + row_c));
  ASSERT_EQ(clean.size(), 3u);
  EXPECT_EQ(spaced.features, clean.features);
  EXPECT_EQ(spaced.types, clean.types);
  EXPECT_EQ(spaced.groups, clean.groups);
  for (std::size_t r = 0; r < 3; ++r) EXPECT_EQ(clean.features[r * FEATURE_NAMES.size()], 0.0);
  EXPECT_EQ(clean.features[1], 1.0);
  EXPECT_EQ(clean.axes[0], std::nullopt);
  EXPECT_EQ(clean.axes[1], "+Z");
  EXPECT_EQ(clean.groups[0], clean.groups[2]);
  EXPECT_NE(clean.groups[0], clean.groups[1]);
}

TEST(Tier1Examples, MalformedRowsStopTheRun) {
  TempDir dir;
  const std::string features = feature_object("1");
  const struct {
    const char* what;
    std::string line;
    const char* message;
  } cases[] = {
      {"not JSON", "{\"features\": ", "line 2 is not JSON"},
      {"no type", R"({"features": )" + features + R"(, "robot": "a"})", "no \"type\""},
      {"no robot", R"({"features": )" + features + R"(, "type": "fixed"})", "no \"robot\""},
      {"missing feature", R"({"features": {"log_volume": 1}, "type": "fixed", "robot": "a"})",
       "feature 'compactness' is missing"},
      {"text feature", R"({"features": )" + feature_object("\"big\"") + R"(, "type": "fixed", "robot": "a"})",
       "'log_volume' is not a number"},
  };
  const std::string good = R"({"features": )" + features + R"(, "type": "fixed", "robot": "a"})";
  for (const auto& c : cases) {
    try {
      load_examples(dir.write("bad.jsonl", good + "\n" + c.line + "\n"));
      ADD_FAILURE() << c.what;
    } catch (const TrainingError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  EXPECT_THROW(load_examples(dir.write("latin1.jsonl", "\xe9\n")), TrainingError);
  EXPECT_THROW(load_examples(dir / "missing.jsonl"), std::exception);
}

TEST(Tier1Split, HoldsOutWholeRobots) {
  for (const auto& [n_robots, n_test] : std::vector<std::pair<int, std::size_t>>{{2, 1}, {3, 1}, {4, 1}, {5, 2}, {9, 3}}) {
    std::vector<std::string> groups;
    for (int row = 0; row < 40; ++row) groups.push_back("r" + std::to_string((row * 7) % n_robots));
    const auto [train_rows, test_rows] = group_split(groups);
    std::set<std::string> train_robots, test_robots;
    for (auto i : train_rows) train_robots.insert(groups[i]);
    for (auto i : test_rows) test_robots.insert(groups[i]);
    EXPECT_EQ(test_robots.size(), n_test) << n_robots;
    EXPECT_EQ(train_robots.size() + test_robots.size(), static_cast<std::size_t>(n_robots));
    for (const auto& r : test_robots) EXPECT_FALSE(train_robots.count(r)) << r;
    EXPECT_TRUE(std::is_sorted(train_rows.begin(), train_rows.end()));
    EXPECT_TRUE(std::is_sorted(test_rows.begin(), test_rows.end()));
    EXPECT_EQ(group_split(groups), (std::pair{train_rows, test_rows}));  // same file, same split
  }
  EXPECT_THROW(group_split({"solo", "solo"}), TrainingError);
  EXPECT_THROW(group_split({}), TrainingError);
}

TEST(Tier1Trainer, TrainsReportsAndWritesFilesOthersRead) {
  TempDir dir;
  const auto examples = dir.write("examples.jsonl", examples_text(5));
  const std::string out_arg = (dir / "corpus").string() + "/";
  const TrainRun run = run_train({"--examples", examples.string(), "--out", out_arg});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  // 5 robots of 18 rows: 2 held out; 12 of each robot's rows carry an axis.
  const std::regex report(
      "\n=== JOINT TYPE \\(train=54 test=36\\) ===\n"
      "  accuracy: \\d\\.\\d{3}  macro-F1: \\d\\.\\d{3}\n"
      "(    (fixed      |revolute   |prismatic  ) P=\\d\\.\\d\\d R=\\d\\.\\d\\d F1=\\d\\.\\d\\d n=12\n){3}"
      "\n=== AXIS \\(articulated\\) \\(train=36 test=24\\) ===\n"
      "  accuracy: \\d\\.\\d{3}  macro-F1: \\d\\.\\d{3}\n"
      "(    (\\+X|\\+Z)          P=\\d\\.\\d\\d R=\\d\\.\\d\\d F1=\\d\\.\\d\\d n=12\n){2}"
      "\n\\[OK\\] models saved to .*/corpus//models/\n");
  EXPECT_TRUE(std::regex_match(run.out, report)) << run.out;

  const auto models = dir / "corpus" / "models";
  const Json metrics = read_json_file(models / kMetricsFile);
  EXPECT_EQ(metrics["n_examples"], 90);
  EXPECT_EQ(metrics["n_robots"], 5);
  EXPECT_EQ(metrics["type"]["labels"], Json::parse(R"(["fixed", "revolute", "prismatic"])"));
  EXPECT_EQ(metrics["axis"]["labels"], Json::parse(R"(["+X", "+Z"])"));
  EXPECT_GT(metrics["type"]["accuracy"].get<double>(), 0.9);  // the shapes separate cleanly
  EXPECT_GT(metrics["axis"]["accuracy"].get<double>(), 0.9);
  EXPECT_TRUE(metrics["type"]["report"].contains("accuracy"));

  // Our probabilities for a few rows, checked by XGBoost's own reader.
  for (const char* file : {kJointTypeModelFile, kJointAxisModelFile}) {
    const auto model = BoostedClassifier::load(models / file);
    Json rows = Json::array(), proba = Json::array();
    for (const Candidate& c : generated_candidates(11)) {
      const std::vector<double> row = feature_row(joint_features(c.parent, c.child, c.interface_xyz));
      rows.push_back(row);
      proba.push_back(model->predict_proba(row));
    }
    Json attributes = Json::object();
    attributes["classes"] = dump_json(Json(model->classes()), JsonStyle::Compact);
    attributes["features"] = dump_json(Json(feature_names()), JsonStyle::Compact);
    Json expect = Json::object();
    expect["model"] = (models / file).string();
    expect["attributes"] = attributes;
    expect["rows"] = rows;
    expect["proba"] = proba;
    expect["metrics"] = (models / kMetricsFile).string();
    const auto expect_file = dir.write("expect.json", dump_json(expect));
    const std::string script =
        (std::filesystem::path(KINEMORA_TEST_FIXTURES).parent_path() / "ml" / "xgb_consumer.py").string();
    const std::string command = "/usr/bin/python3 '" + script + "' '" + expect_file.string() + "' 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, pipe)) output += buf;
      EXPECT_EQ(::pclose(pipe), 0) << output;
    }
    EXPECT_EQ(output, "ok\n") << file;
  }
  EXPECT_EQ(BoostedClassifier::load(models / kJointTypeModelFile)->classes(),
            (std::vector<std::string>{"fixed", "prismatic", "revolute"}));

  // The same examples give the same files.
  ASSERT_EQ(run_train({"--examples", examples.string(), "--out", (dir / "again").string()}).status, 0);
  for (const char* file : {kJointTypeModelFile, kJointAxisModelFile, kMetricsFile})
    EXPECT_TRUE(read_text_file(models / file) == read_text_file(dir / "again/models" / file)) << file;
}

// Leaving one robot out: every robot is scored once by models that never saw
// it, beside the majority answer; the check set is scored by models fitted
// on everything.
TEST(Tier1HeldOut, LeavesEachRobotOutAndBeatsTheMajorityOnSeparableShapes) {
  TempDir dir;
  const ExampleSet set = load_examples(dir.write("examples.jsonl", examples_text(4)));
  const ExampleSet check = load_examples(dir.write("check.jsonl", examples_text(1)));
  std::ostringstream log;
  const Json scores = held_out_scores(set, "", &check, log);
  const Json& loro = scores["loro"];
  EXPECT_EQ(loro["robots"], 4);
  EXPECT_EQ(loro["rows"], 72);
  EXPECT_EQ(loro["predictions"].size(), 72u);
  std::set<std::int64_t> scored;
  for (const Json& p : loro["predictions"]) {
    scored.insert(p[0].get<std::int64_t>());
    // The answer's probability: never below a third with three kinds to choose from.
    EXPECT_GE(p[3].get<double>(), 1.0 / 3.0 - 1e-9);
    EXPECT_LE(p[3].get<double>(), 1.0);
  }
  EXPECT_EQ(scored.size(), 72u);  // each row once
  // A third of the rows per kind: the majority answer is right a third of the time.
  EXPECT_NEAR(loro["type"]["baseline"].get<double>(), 1.0 / 3.0, 1e-9);
  EXPECT_GT(loro["type"]["accuracy"].get<double>(), 0.9);
  EXPECT_GT(loro["axis"]["accuracy"].get<double>(), 0.9);
  EXPECT_EQ(loro["type"]["recall"]["prismatic"]["n"], 24);
  EXPECT_EQ(scores["check"]["rows"], 18);
  EXPECT_GT(scores["check"]["type"]["accuracy"].get<double>(), 0.9);
  // Rows of another source are trained on but never scored.
  EXPECT_EQ(held_out_scores(set, "robots", nullptr, log)["loro"]["rows"], 0);
}

// Evidence columns reach the model: two kinds with the same shapes that only
// the rules' verdict tells apart are separated with it and not without it;
// fitting every row alike gives the majority its due weight.
TEST(Tier1HeldOut, EvidenceColumnsAndWeightingReachTheModel) {
  std::string text;
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 12; ++k) {
      // Every shape twice, once turning and once fixed.
      const bool moves = k % 2 == 0;
      const Candidate c = generated_candidates(r)[static_cast<std::size_t>(k / 2)];
      Json row = Json::object();
      row["features"] = feature_json(joint_features(c.parent, c.child, c.interface_xyz));
      if (k != 1) {  // one fixed row per robot carries no evidence: it reads as 0
        Json evidence = Json::object();
        evidence["rule_turns"] = moves ? 1.0 : 0.0;
        row["evidence"] = evidence;
      }
      row["type"] = moves ? "revolute" : "fixed";
      row["robot"] = "robot_" + std::to_string(r);
      text += dump_json(row, JsonStyle::Compact) + "\n";
    }
  TempDir dir;
  const auto path = dir.write("examples.jsonl", text);
  const ExampleSet plain = load_examples(path);
  const ExampleSet with = load_examples(path, {"rule_turns"});
  ASSERT_EQ(with.columns.size(), FEATURE_NAMES.size() + 1);
  EXPECT_EQ(with.columns.back(), "rule_turns");
  EXPECT_EQ(with.features[FEATURE_NAMES.size()], 1.0);         // k = 0: turns
  EXPECT_EQ(with.features[2 * with.columns.size() - 1], 0.0);  // k = 1: no evidence
  EXPECT_EQ(with.features[4 * with.columns.size() - 1], 0.0);  // k = 3: fixed
  std::ostringstream log;
  HeldOutOptions options;
  options.balanced = false;
  const double seen = held_out_scores(with, "", nullptr, log, options)["loro"]["type"]["accuracy"].get<double>();
  const double blind = held_out_scores(plain, "", nullptr, log, options)["loro"]["type"]["accuracy"].get<double>();
  EXPECT_GT(seen, 0.9);
  EXPECT_LT(blind, seen - 0.15);
  EXPECT_THROW(held_out_scores(with, "", &plain, log), TrainingError);  // the check rows lack the column
}

// Beside the model, the rules' own answer on the same rows, read from their
// evidence: a type (a knuckle line turns too), its kind of motion and the
// line of their axis within 18 degrees; axes scored as lines drop the sign.
TEST(Tier1HeldOut, RulesOwnAnswerAndAxisLines) {
  struct Row {
    const char* robot;
    const char* type;
    const char* axis;  // "" for none
    double turns, knuckle, ax, ay, az;
  };
  const Row rows[] = {{"a", "revolute", "-Z", 1, 0, 0, 0, 1},    // type and line right
                      {"a", "fixed", "", 0, 0, 0, 0, 0},         // right
                      {"b", "revolute", "+X", 0, 1, 0, 0, 0},    // knuckle: type right, no line
                      {"b", "continuous", "+Z", 1, 0, 0.1, 0, 1}};  // kind of motion right; line 6 degrees off
  std::string text;
  for (const Row& r : rows) {
    text += std::string("{\"robot\": \"") + r.robot + "\", \"type\": \"" + r.type + "\", \"axis_canonical\": " +
            (*r.axis ? std::string("\"") + r.axis + "\"" : std::string("null")) + ", \"features\": " +
            feature_object("0") + ", \"evidence\": {\"rule_turns\": " + std::to_string(r.turns) +
            ", \"rule_slides\": 0, \"knuckle_line\": " + std::to_string(r.knuckle) + ", \"rule_axis_x\": " +
            std::to_string(r.ax) + ", \"rule_axis_y\": " + std::to_string(r.ay) + ", \"rule_axis_z\": " +
            std::to_string(r.az) + "}}\n";
  }
  TempDir dir;
  const auto path = dir.write("examples.jsonl", text);
  const ExampleSet set =
      load_examples(path, {"rule_turns", "rule_slides", "knuckle_line", "rule_axis_x", "rule_axis_y", "rule_axis_z"});
  std::ostringstream log;
  HeldOutOptions options;
  options.axis_lines = true;
  const Json loro = held_out_scores(set, "", &set, log, options)["loro"];
  EXPECT_DOUBLE_EQ(loro["type"]["rules"].get<double>(), 0.75);
  EXPECT_DOUBLE_EQ(loro["type"]["rules_family"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(loro["axis"]["rules_line"].get<double>(), 2.0 / 3.0);
  for (const Json& p : loro["predictions"]) {
    if (!p[2].is_null()) {
      EXPECT_TRUE(p[2] == "X" || p[2] == "Z") << p.dump();
    }
  }
  // Without the evidence columns there is no rules' answer to give.
  EXPECT_FALSE(held_out_scores(load_examples(path), "", nullptr, log)["loro"]["type"].contains("rules"));
}

// Weighing robots alike: one robot of many rows no longer outvotes several
// small ones that answer otherwise on the same shapes.
TEST(Tier1HeldOut, RobotsAlikeWeighsEachRobotAsOne) {
  std::string text;
  const auto row = [&](const std::string& robot, const char* type) {
    text += "{\"robot\": \"" + robot + "\", \"type\": \"" + type + "\", \"features\": " + feature_object("1") + "}\n";
  };
  for (int i = 0; i < 20; ++i) row("big", "fixed");
  for (const char* small : {"s1", "s2", "s3"})
    for (int i = 0; i < 2; ++i) row(small, "revolute");
  TempDir dir;
  const ExampleSet set = load_examples(dir.write("examples.jsonl", text));
  const ExampleSet probe = load_examples(dir.write("probe.jsonl", "{\"robot\": \"p\", \"type\": \"revolute\", "
                                                                  "\"features\": " + feature_object("1") + "}\n"));
  std::ostringstream log;
  HeldOutOptions options;
  options.balanced = false;
  options.boosting.rounds = 10;
  options.boosting.max_depth = 1;
  EXPECT_EQ(held_out_scores(set, "-", &probe, log, options)["check"]["predictions"][0][1], "fixed");
  options.robots_alike = true;
  EXPECT_EQ(held_out_scores(set, "-", &probe, log, options)["check"]["predictions"][0][1], "revolute");
}

TEST(Tier1Trainer, SkippedAxisModelKeepsTheOlderFile) {
  TempDir dir;
  // Only robot 0's rows carry axes; with two robots one of them is held out,
  // so either the training or the test side has no axis row.
  const std::string text = examples_text(2);
  std::string stripped;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    Json row = Json::parse(line);
    if (row["robot"] == "robot_1") row["axis_canonical"] = nullptr;
    stripped += dump_json(row, JsonStyle::Compact) + "\n";
  }
  const auto examples = dir.write("examples.jsonl", stripped);
  dir.write("corpus/models/joint_axis.xgb.json", "older");
  const TrainRun run = run_train({"--examples", examples.string(), "--out", (dir / "corpus").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("AXIS"), std::string::npos) << run.out;
  EXPECT_EQ(read_json_file(dir / "corpus/models/metrics.json")["axis"], Json::object());
  EXPECT_EQ(read_text_file(dir / "corpus/models/joint_axis.xgb.json"), "older");
  EXPECT_TRUE(std::filesystem::exists(dir / "corpus/models/joint_type.xgb.json"));
}

TEST(Tier1Trainer, OutsideLabelsAreLearntButNotReported) {
  TempDir dir;
  std::string text;
  std::istringstream in(examples_text(4));
  for (std::string line; std::getline(in, line);) {
    Json row = Json::parse(line);
    if (row["type"] == "fixed") row["type"] = "spherical";
    text += dump_json(row, JsonStyle::Compact) + "\n";
  }
  const TrainRun run = run_train({"--examples", dir.write("e.jsonl", text).string(), "--out", dir.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json metrics = read_json_file(dir / "models/metrics.json");
  EXPECT_EQ(metrics["type"]["labels"], Json::parse(R"(["revolute", "prismatic"])"));
  EXPECT_EQ(metrics["type"]["confusion"].size(), 2u);
  EXPECT_TRUE(metrics["type"]["report"].contains("micro avg"));
  EXPECT_GT(metrics["type"]["accuracy"].get<double>(), 0.9);  // spherical rows count, and are right
  EXPECT_EQ(BoostedClassifier::load(dir / "models/joint_type.xgb.json")->classes(),
            (std::vector<std::string>{"prismatic", "revolute", "spherical"}));
}

TEST(Tier1Trainer, FailuresAndUsage) {
  TempDir dir;
  TrainRun run = run_train({"--bogus"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind("usage: kinemora-train", 0), 0u) << run.err;

  run = run_train({"--examples", (dir / "missing.jsonl").string(), "--out", (dir / "a").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err, "");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/models"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "a/models"));

  std::string one_robot;
  std::istringstream in(examples_text(1));
  for (std::string line; std::getline(in, line);) one_robot += line + "\n";
  run = run_train({"--examples", dir.write("one.jsonl", one_robot).string(), "--out", (dir / "b").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("at least two"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir / "b/models"));
}

}  // namespace
}  // namespace kinemora::ml
