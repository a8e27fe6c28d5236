// The retraining chain driven with stub steps, the scheduler's decision,
// staging and promotion, and tarvell-urdf retrain on inputs it refuses.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "cli_run.hpp"
#include "kinemora/cli/retrain.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/number_format.hpp"
#include "support/run_command.hpp"

namespace kinemora::cli::retrain {
namespace {
namespace fs = std::filesystem;
using cli::testing::capture;
using cli::testing::CliFolderTest;

// A step that writes each of `files` (relative to the folder after "--out")
// holding `text`, or fails with `rc`.
StepEntry writer(std::vector<std::pair<std::string, std::string>> files, int rc = 0) {
  // The lambda copies files and rc because it runs after writer has returned. A failing stub
  // returns before touching the disk, so it leaves no output behind. argv.at(0) is the output
  // folder, and a step called without arguments throws instead of writing somewhere else.
  return [files, rc](const std::vector<std::string>& argv, Console&) {
    if (rc != 0) return rc;
    const fs::path out = argv.at(0);
    for (const auto& [name, text] : files) {
      // Names such as models/metrics.json contain a folder, which does not exist in a new output
      // folder and has to be made before the write.
      fs::create_directories((out / name).parent_path());
      write_text_atomic(out / name, text);
    }
    return 0;
  };
}

// shortest_repr writes a double so that it reads back as the same value, which the comparisons
// close to the promotion tolerance depend on. Tier-1 metrics keep the accuracy nested under type,
// while the graph network's file has a flat type_accuracy, so the score reader must handle both
// shapes.
std::string metrics(double tier1) { return R"({"n_examples": 4, "type": {"accuracy": )" + shortest_repr(tier1) + "}}"; }
std::string gnn_metrics(double acc) { return R"({"type_accuracy": )" + shortest_repr(acc) + "}"; }

// A chain of stubs shaped like the real one: sets, priors, trainers.
StepTable stub_table(double tier1, double gnn, const std::string& failing = "") {
  return [=](const ChainSettings& s) {
    // Makes one ChainStep from a name and the files it writes. The declared outputs are taken from
    // the same list, so a stub cannot fail the missing-output check by mistake; only the step
    // whose name equals failing gets the return code 1.
    const auto step = [&](const std::string& name, std::vector<std::pair<std::string, std::string>> files,
                          std::vector<std::string> inputs = {}) {
      ChainStep st{name, writer(files, name == failing ? 1 : 0), {s.out}, std::move(inputs), {}};
      for (const auto& f : files) st.outputs.push_back(f.first);
      return st;
    };
    return std::vector<ChainStep>{
        step("sets", {{"examples.jsonl", "{}\n"}, {"graphs.npz", "g"}}),
        step("priors", {{"models/joint_priors.json", "{\"tokens\": {}}"}, {"models/motion_priors.json", "{}"}}),
        step("tier-1", {{"models/joint_type.xgb.json", "t1"}, {"models/metrics.json", metrics(tier1)}},
             {"examples.jsonl"}),
        step("gnn", {{"models/joint_gnn.pt", "gnn"}, {"models/gnn_metrics.json", gnn_metrics(gnn)}}, {"graphs.npz"}),
    };
  };
}

RetrainFn stub_chain(double tier1, double gnn, const std::string& failing = "") {
  // Only the step table is replaced: argument parsing and the chain runner are those of
  // retrain_main. The output folder that the scheduler passes therefore reaches the stubs through
  // ChainSettings, as it would reach real steps.
  return [=](const std::vector<std::string>& argv, Console& c) {
    return retrain_main(argv, c, stub_table(tier1, gnn, failing));
  };
}

TEST(RetrainChain, StopsAtTheFirstFailingStepAndSaysWhy) {
  struct Case {
    const char* what;
    ChainStep bad;
    const char* message;
  };
  // The return type is written out because the body only throws; without it the lambda would
  // return void and would not fit a step entry that has to return int.
  const auto throwing = [](const std::vector<std::string>&, Console&) -> int {
    throw std::runtime_error("corpus unreadable");
  };
  // Each row fails in a different place: the step returns 3, throws, lacks a file it reads, or
  // returns 0 without writing a file it declared. The last one shows that a zero return code alone
  // does not count as success.
  const std::vector<Case> cases{
      {"exit code", {"bad", writer({}, 3), {}, {}, {}}, "FAILED (rc=3)"},
      {"thrown error", {"bad", throwing, {}, {}, {}}, "FAILED (error: corpus unreadable)"},
      {"missing input", {"bad", writer({}), {}, {"nowhere.jsonl"}, {}}, "FAILED (missing input nowhere.jsonl)"},
      {"missing output",
       {"bad", writer({}), {}, {}, {"models/metrics.json"}},
       "FAILED (did not write models/metrics.json)"},
  };
  for (const Case& c : cases) {
    kinemora::testing::TempDir dir;
    int later_runs = 0;
    ChainStep first{"first", writer({{"a.txt", "a"}}), {dir.path().string()}, {}, {"a.txt"}};
    ChainStep bad = c.bad;
    // The folder differs for each case, so the argument is filled in here. The writer stub reads
    // argv.at(0) even with no files to write, and without this line the missing-output case would
    // report a thrown error instead.
    bad.argv = {dir.path().string()};
    // The comma expression counts the run and returns 0. The counter has to stay at 0, because a
    // step after the failed one would work on incomplete data.
    ChainStep later{"later", [&](const std::vector<std::string>&, Console&) { return ++later_runs, 0; }, {}, {}, {}};
    const auto r = capture(
        [&](const auto&, Console& con) {
          return run_chain({first, bad, later}, dir.path(), con);
        },
        {});
    // The chain's own exit code is 1 for each kind of failure, even when the step returned 3; the
    // step's code appears only in the message.
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("[failed] retrain stopped at bad"), std::string::npos) << c.what;
    EXPECT_EQ(later_runs, 0) << c.what;
  }
}

// Every file a step of the real table reads is made by an earlier step (or
// is the caller's input), and the prior tables land in the staged models.
TEST(RetrainChain, StandardTableReadsOnlyWhatEarlierStepsWrote) {
  ChainSettings s;
  s.datasets = "corpus";
  s.out = "stage";
  // With the corrections, uploads and segments switched on, the table holds its optional steps
  // too, so their inputs are checked as well.
  s.with_corrections = s.with_uploads = s.with_segments = true;
  const auto steps = standard_steps(s);
  std::set<std::string> made;
  std::vector<std::string> names;
  for (const auto& st : steps) {
    // Inputs are checked before the outputs of the same step are added to made. A step that reads
    // its own output, or one placed ahead of the step that writes its input, therefore fails.
    for (const auto& in : st.inputs) EXPECT_TRUE(made.count(in)) << st.name << " reads " << in;
    for (const auto& o : st.outputs) made.insert(o);
    names.push_back(st.name);
    EXPECT_TRUE(st.entry) << st.name;
  }
  for (const char* f : {"models/joint_priors.json", "models/motion_priors.json", "models/metrics.json",
                        "models/gnn_metrics.json", "models/pointnet_metrics.json", "models/segment_metrics.json"})
    EXPECT_TRUE(made.count(f)) << f;
  // Tier-1 trains on the merged rows, which hold the harvested rows first.
  const auto merge =
      std::find_if(steps.begin(), steps.end(), [](const auto& st) { return st.name == "merge Tier-1 rows"; });
  ASSERT_NE(merge, steps.end());
  EXPECT_EQ(merge->inputs,
            (std::vector<std::string>{"examples.jsonl", "correction_examples.jsonl", "upload_examples.jsonl"}));
  const auto tier1 = std::find_if(steps.begin(), steps.end(), [](const auto& st) { return st.name == "train Tier-1"; });
  ASSERT_NE(tier1, steps.end());
  // The trainer's second argument must be the merged file inside the output folder. Passing
  // examples.jsonl would still train, but without the correction and upload rows.
  EXPECT_EQ(tier1->argv.at(1), (fs::path("stage") / "examples_all.jsonl").string());

  // Reusing an earlier run's sets: only the trainers run, on what OUT holds.
  s.skip_build = true;
  // The two harvest switches go off with the build, while with_segments stays on from above, which
  // is why the segment trainer is still in the expected list.
  s.with_corrections = s.with_uploads = false;
  names.clear();
  for (const auto& st : standard_steps(s)) names.push_back(st.name);
  EXPECT_EQ(names, (std::vector<std::string>{"train Tier-1", "train Tier-2 PointNet", "train Tier-3 GNN",
                                             "train Segment GNN"}));
  s.skip_tier1 = s.skip_tier2 = s.skip_tier3 = true;
  s.with_segments = false;
  EXPECT_TRUE(standard_steps(s).empty());
}

TEST(RetrainSchedule, DecidesByCountThenFirstRunThenAge) {
  // now is a fixed moment 1,000 days after zero, and it is passed to should_retrain, so no case
  // depends on the clock. A last_run of 0 means that no run has happened yet.
  const double day = 86400.0, now = 1'000 * day;
  struct Case {
    double last_run;
    std::int64_t consumed, corrections;
    long long min_new;
    bool fire;
    const char* reason;
  };
  // New corrections are the available ones minus the consumed ones. The count is tested first, so
  // 30 against 25 fires even without an earlier run; then a first run needs at least one
  // correction; then the age must reach 30 days with something new. Exactly 30 days with 11 - 10 =
  // 1 fires, while 31 days with nothing new does not. Fewer corrections than consumed give -1 and
  // do not fire.
  const std::vector<Case> cases{
      {0, 0, 4, 25, true, "never trained; 4 corrections available"},
      {0, 0, 30, 25, true, "30 new corrections (>= 25)"},
      {0, 0, 0, 25, false, "only 0 new correction(s); infd old \u2014 not due"},
      {now - 31 * day, 10, 12, 25, true, "31d since last run with 2 new correction(s)"},
      {now - 31 * day, 10, 10, 25, false, "only 0 new correction(s); 31d old \u2014 not due"},
      {now - 30 * day, 10, 11, 25, true, "30d since last run with 1 new correction(s)"},
      {now - 30.5 * day, 10, 9, 25, false, "only -1 new correction(s); 30d old \u2014 not due"},
      {now - 1 * day, 10, 35, 25, true, "25 new corrections (>= 25)"},
      {now - 1 * day, 10, 10, 0, true, "0 new corrections (>= 0)"},
  };
  for (const Case& c : cases) {
    RetrainState st;
    st.last_run = c.last_run;
    st.corrections_consumed = c.consumed;
    const Decision d = should_retrain(st, c.corrections, c.min_new, 30.0, now);
    EXPECT_EQ(d.fire, c.fire) << c.reason;
    EXPECT_EQ(d.reason, c.reason);
  }
}

TEST(RetrainSchedule, StateFileRoundTripsAndKeepsTheLastTwentyRuns) {
  kinemora::testing::TempDir dir;
  RetrainState st;
  st.last_run = 12.5;
  st.corrections_consumed = 7;
  st.score = 0.75;
  st.scores["metrics.json"] = 0.5;
  // Saves 21 entries numbered 0 to 20 against a limit of 20. Entry 0 is the one dropped, which is
  // why the first entry read back has ts 1.
  for (int i = 0; i < 21; ++i) st.history.push_back(Json{{"ts", i}});
  // The dash is outside ASCII. Python's json.dumps writes it as an escape by default, so the byte
  // comparison below also checks that the saver escapes it in the same way.
  st.history.back()["reason"] = "only 0 new correction(s); 3d old \u2014 not due";
  const fs::path file = save_state(st, dir / "dataset" / "retrain_state.json");
  // Python's json reads it and writes the same bytes back.
  const auto py = kinemora::testing::run_command({"/usr/bin/python3", "-c",
                                                  "import json, sys\n"
                                                  "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                                  "assert len(d['history']) == 20 and d['score'] == 0.75, d\n"
                                                  "sys.stdout.write(json.dumps(d, indent=2))\n",
                                                  file.string()});
  EXPECT_EQ(py.exit_code, 0);
  // Python's output is the file parsed and dumped again with an indent of 2. Equal bytes mean that
  // number format, key order, spacing and the end of the file agree with Python's, so either
  // program can rewrite the file without changes.
  EXPECT_EQ(py.out, read_text_file(file));
  const RetrainState back = load_state(file);
  EXPECT_EQ(back.last_run, 12.5);
  EXPECT_EQ(back.corrections_consumed, 7);
  EXPECT_EQ(back.score, 0.75);
  EXPECT_EQ(back.scores.at("metrics.json"), 0.5);
  ASSERT_EQ(back.history.size(), 20u);
  EXPECT_EQ(back.history.front()["ts"], 1);
  // A value that does not convert makes the whole state fresh.
  write_text_atomic(file, R"({"last_run": null, "corrections_consumed": 3, "history": [{}]})");
  // last_run is null, which is no number. The valid corrections_consumed of 3 is dropped with it,
  // because a state that is half read could make the scheduler count from a wrong base.
  const RetrainState fresh = load_state(file);
  EXPECT_EQ(fresh.corrections_consumed, 0);
  EXPECT_TRUE(fresh.history.empty());
  // Blank lines are not corrections; a broken line is.
  write_text_atomic(dir / "c.jsonl", "{}\n\n   \nnot json\r\n{}");
  // The text has five lines: two objects, an empty line, one of blanks and one that is not JSON.
  // Leaving out the two blank ones gives 3, and the last line counts although no line break ends
  // it. An absent file gives 0 instead of an error.
  EXPECT_EQ(count_corrections(dir / "c.jsonl"), 3);
  EXPECT_EQ(count_corrections(dir / "absent.jsonl"), 0);
}

// Runs the scheduler in a test folder with relative paths. For the datasets folder corpus and no
// explicit output, the live models are in out/corpus/models and a run is staged in
// out/corpus_staging. options sets force, so these tests reach the training part without being
// due.
struct ScheduleTest : CliFolderTest {
  fs::path live = fs::path("out/corpus/models");
  RunOptions options(RetrainFn fn) {
    RunOptions o;
    o.datasets = "corpus";
    o.force = true;
    o.retrain_fn = std::move(fn);
    return o;
  }
  RetrainResult go(const RunOptions& o) {
    std::ostringstream out, err;
    Console c{out, err};
    return run(o, c);
  }
};

TEST_F(ScheduleTest, PromotesOnlyThisRunsFilesPriorTablesIncluded) {
  fs::create_directories(live);
  // The stub chain writes no pointnet model, so this file and the README check that promotion adds
  // to the live folder and replaces files by name instead of swapping in the staged folder alone.
  write_text_atomic(live / "joint_pointnet.pt", "old pointnet");
  write_text_atomic(live / "README.md", "kept");
  // A file an earlier run left in staging is never promoted.
  fs::create_directories("out/corpus_staging/models");
  write_text_atomic("out/corpus_staging/models/segment_gnn.pt", "stale");

  kinemora::testing::TempDir data;
  // Shipping writes to the data root. Pointing the variable at a temporary folder for this test
  // keeps the release away from real data.
  kinemora::testing::ScopedEnv data_root{"KINEMORA_DATA_DIR", data.path().string()};
  RunOptions o = options(stub_chain(0.5, 0.6));
  o.ship = true;
  const RetrainResult r = go(o);
  ASSERT_TRUE(r.error.empty()) << r.error;
  // A release: the models to the data root's models/, the prior tables to joints/.
  EXPECT_EQ(read_text_file(data / "models/joint_gnn.pt"), "gnn");
  EXPECT_EQ(read_text_file(data / "joints/motion_priors.json"), "{}");
  EXPECT_FALSE(fs::exists(data / "models/joint_priors.json"));
  EXPECT_TRUE(r.ran && r.promoted);
  // The stubs write six files under models: two prior tables, two models and two metrics files.
  // examples.jsonl and graphs.npz lie outside that folder and are not counted. The new score 0.6
  // is the higher of 0.5 and 0.6.
  EXPECT_EQ(r.n_models, 6);
  EXPECT_EQ(r.new_score, 0.6);
  EXPECT_EQ(read_text_file(live / "joint_priors.json"), "{\"tokens\": {}}");
  EXPECT_EQ(read_text_file(live / "joint_gnn.pt"), "gnn");
  EXPECT_EQ(read_text_file(live / "joint_pointnet.pt"), "old pointnet");
  EXPECT_EQ(read_text_file(live / "README.md"), "kept");
  EXPECT_FALSE(fs::exists(live / "segment_gnn.pt"));
  // No promotion folder is left beside the live one.
  for (const auto& e : fs::directory_iterator(live.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".promote"), std::string::npos);
  const RetrainState st = load_state();
  EXPECT_EQ(st.score, 0.6);
  EXPECT_EQ(st.history.size(), 1u);
  EXPECT_EQ(st.scores.at("metrics.json"), 0.5);
}

TEST_F(ScheduleTest, AFailingStepPromotesNothingAndLeavesTheStateAlone) {
  fs::create_directories(live);
  write_text_atomic(live / "joint_gnn.pt", "live");
  fs::create_directories("dataset");
  write_text_atomic("dataset/retrain_state.json", "{\"last_run\": 5.0}");
  // The gnn step is the last of the chain, so the priors and the tier-1 model are already staged
  // when it fails. This is the case where promoting whatever is there would mix new and old
  // models.
  const RetrainResult r = go(options(stub_chain(0.9, 0.9, "gnn")));
  EXPECT_TRUE(r.ran);
  EXPECT_FALSE(r.promoted);
  EXPECT_EQ(r.error, "retrain rc=1");
  EXPECT_EQ(read_text_file(live / "joint_gnn.pt"), "live");
  EXPECT_FALSE(fs::exists(live / "joint_priors.json"));  // staged before the failure, never promoted
  // The state file keeps its exact bytes. Had the run been recorded, its corrections would count
  // as consumed and the next scheduled check could skip them.
  EXPECT_EQ(read_text_file("dataset/retrain_state.json"), "{\"last_run\": 5.0}");

  // An exception from the training function ends up in the result's error text instead of leaving
  // run, so callers have one place to look for failures.
  const auto thrown =
      go(options([](const std::vector<std::string>&, Console&) -> int { throw std::runtime_error("disk full"); }));
  EXPECT_EQ(thrown.error, "disk full");
}

// Each model source is compared with its own earlier score: a better graph
// network does not carry a worse tier-1 model in with it.
TEST_F(ScheduleTest, HoldsBackWhenAnySourceFalls) {
  struct Case {
    double tier1, gnn;
    bool promoted;
  };
  // The live scores are 0.8 and 0.6. In the first row tier-1 falls to 0.7 although the graph
  // network rises, and in the third 0.59 is below 0.6; both are held back. In the second tier-1 is
  // lower by only 5e-7, which the comparison tolerates.
  for (const Case& c : std::vector<Case>{{0.7, 0.9, false}, {0.8 - 5e-7, 0.6, true}, {0.9, 0.59, false}}) {
    fs::remove_all("out");
    // The saved state holds earlier scores, so it is removed with the models; otherwise one case
    // would be compared with the results of the one before.
    fs::remove_all("dataset");
    fs::create_directories(live);
    write_text_atomic(live / "metrics.json", metrics(0.8));
    write_text_atomic(live / "gnn_metrics.json", gnn_metrics(0.6));
    const RetrainResult r = go(options(stub_chain(c.tier1, c.gnn)));
    ASSERT_TRUE(r.error.empty());
    EXPECT_EQ(r.promoted, c.promoted) << c.tier1 << " " << c.gnn;
    EXPECT_EQ(read_text_file(live / "metrics.json"), metrics(c.promoted ? c.tier1 : 0.8));
    const RetrainState st = load_state();
    EXPECT_EQ(st.history.size(), 1u);  // a held-back run is still a completed one
    EXPECT_EQ(st.score.has_value(), c.promoted);
  }
  // With no live model of a kind, the fallback (shipped) model's score counts.
  fs::remove_all("out");
  kinemora::testing::TempDir shipped;
  write_text_atomic(shipped / "metrics.json", metrics(0.8));
  // Tier-1 scores 0.7 against the shipped 0.8 and is the only source listed as regressed. The
  // shipped folder has no graph network metrics, so 0.9 has nothing to fall below.
  RunOptions o = options(stub_chain(0.7, 0.9));
  o.fallback_models = shipped.path();
  const RetrainResult r = go(o);
  EXPECT_FALSE(r.promoted);
  EXPECT_EQ(r.regressed, std::vector<std::string>{"metrics.json"});
  EXPECT_FALSE(fs::exists(live));
}

TEST_F(ScheduleTest, NotDueWritesNothingAndPassesExtraArguments) {
  RunOptions o = options([](const std::vector<std::string>&, Console&) { return 0; });
  // Without force the decision is made from the folder: there is no corrections file and no
  // earlier run, so 0 corrections are available and the run is not due.
  o.force = false;
  const RetrainResult idle = go(o);
  EXPECT_FALSE(idle.ran);
  EXPECT_FALSE(fs::exists("dataset/retrain_state.json"));

  std::vector<std::string> seen;
  o.force = true;
  o.out = "work/corpus";
  o.retrain_argv = {"--skip-tier1"};
  // Records the arguments and returns 0 without writing a file. The run then counts as completed
  // and enters the history, but there is nothing to promote. The expected list shows that the
  // staging folder is the chosen output with _staging added, and that extra arguments come last.
  o.retrain_fn = [&](const std::vector<std::string>& argv, Console&) { return seen = argv, 0; };
  const RetrainResult r = go(o);
  EXPECT_EQ(seen, (std::vector<std::string>{"--datasets", "corpus", "--out", "work/corpus_staging",
                                            "--with-corrections", "--skip-tier1"}));
  EXPECT_FALSE(r.promoted);  // nothing staged
  EXPECT_EQ(load_state().history.size(), 1u);
}

TEST_F(ScheduleTest, RefusesHeldOutBenchmarkRobotsAsTrainingInput) {
  // A robot of the real-robot benchmark: its mesh assembly beside the answer key.
  kinemora::testing::TempDir robots;
  robots.write("arm/joints.json", "{}");
  robots.write("arm/assembly.obj.xz", "");
  robots.write("arm/meshes/x.stl", "");
  // The roots are the folder above the robot, the robot's own folder and its mesh folder. The
  // check therefore has to look below the given path as well as above it; testing only the path
  // itself would let two of the three through.
  for (const fs::path& root : {robots.path(), robots / "arm", robots / "arm/meshes"}) {
    const auto r = cli::testing::run_main({"retrain", "--datasets", root.string(), "--out", "o"});
    EXPECT_EQ(r.code, 1) << root;
    EXPECT_NE(r.err.find("held-out robots are never training input"), std::string::npos) << r.err;
    // The refusal comes from inside the chain, which returns 1, and the command then adds its own
    // error line. Both must be on the error stream, the first to give the reason.
    EXPECT_NE(r.err.find("error: retrain failed: retrain rc=1"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists("o/models"));
  }
}

TEST_F(ScheduleTest, IfStaleSkipsWhenNotDue) {
  fs::create_directories("dataset");
  write_text_atomic("dataset/corrections.jsonl", "{}\n");
  RetrainState st;
  st.last_run = 1e12;  // in the future: age below any limit
  // One correction exists and one is consumed, so 0 are new. Together with the future last_run
  // neither the count nor the age can make the run due.
  st.corrections_consumed = 1;
  save_state(st);
  const auto r = cli::testing::run_main({"retrain", "--datasets", "corpus", "--if-stale"});
  EXPECT_EQ(r.code, 0);
  // rfind with position 0 is a test for a prefix. The rest of the line is left out because it
  // holds an age that depends on the current time.
  EXPECT_EQ(r.out.rfind("[skip] retrain not due: only 0 new correction(s); ", 0), 0u) << r.out;
  EXPECT_FALSE(fs::exists("out"));
}

}  // namespace
}  // namespace kinemora::cli::retrain
