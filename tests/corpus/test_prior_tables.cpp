// The two prior tables mined from corpus joint tables: counts, medians and
// buckets on small generated tables, the licence gate failing closed, only
// finite limits as samples, the errors that stop a build, and output bytes
// that do not depend on the order of the rows. Python's json module, with
// non-finite constants refused, reads every table written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "kinemora/corpus/joint_prior_table.hpp"
#include "kinemora/corpus/motion_prior_table.hpp"
#include "kinemora/corpus/prior_rows.hpp"
#include "kinemora/corpus/python_json.hpp"
#include "kinemora/fs.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::corpus {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// The text in between follows the newline of each row, the last one too, so "\n" puts a blank line
// after every row and "\n  \n" adds one of spaces. An empty list of rows gives an empty file.
fs::path write_rows(const TempDir& dir, const std::string& name, const std::vector<Json>& rows,
                    const std::string& between = "") {
  std::string text;
  for (const Json& r : rows) text += python_json(r) + "\n" + between;
  return dir.write(name, text);
}

// The table as written, read back by strict python3 json and dumped again
// with sorted keys and indent 1: the same bytes.
void expect_python_reads(const TempDir& dir, const Json& table) {
  const fs::path file = dir / "table.json";
  write_prior_table(file, table);
  // The script compares whole texts, so key order, indent, number spelling and a stray newline at
  // the end of the table all count. Opening as ASCII makes any raw non-ASCII byte fail as well,
  // and parse_constant turns NaN and the infinities into errors.
  const fs::path py = dir.write("check.py",
                                "import json,sys\n"
                                "def no(c): raise ValueError(c)\n"
                                "t=open(sys.argv[1], encoding='ascii').read()\n"
                                "assert json.dumps(json.loads(t, parse_constant=no), indent=1, sort_keys=True)==t\n");
  // A failed assertion or a refused constant ends python3 with a non-zero status, which reaches
  // the test as a non-zero result. The quotes keep a path with spaces in one piece; python3 has to
  // be on the PATH.
  EXPECT_EQ(std::system(("python3 '" + py.string() + "' '" + file.string() + "'").c_str()), 0);
}

// The marker "<absent>" leaves license_class out of the row, while a nullptr writes it as JSON
// null, so both forms can be fed to the gate. The repo is fixed to "kit", which is why the source
// texts below end in "kit" and a row count.
Json joint_row(const char* type, Json child, Json joint, Json limit, Json licence = "permissive") {
  Json r = {{"type", type}, {"child", child}, {"joint", joint}, {"limit", limit}, {"repo", "kit"}};
  if (!licence.is_string() || licence != "<absent>") r["license_class"] = licence;
  return r;
}

Json lim(double lo, double hi) { return Json{{"lower", lo}, {"upper", hi}}; }

TEST(JointPriorTable, TokensTypesAndMedianRanges) {
  TempDir dir;
  const fs::path joints = write_rows(
      dir, "joints.jsonl",
      {joint_row("revolute", "left_wheel_link", "wheel_joint", lim(-1.0, 1.0)),
       joint_row("revolute", "wheel", "j2", Json{{"lower", -3}, {"upper", 3}}),
       joint_row("continuous", "wheel_2", "axle", nullptr),
       joint_row("revolute", "axle", "", lim(0.5, 0.5)),  // no range: counted, no pair
       joint_row("prismatic", nullptr, "slide", Json{{"lower", 0.0}, {"upper", 1e308 * 10}}),
       joint_row("Revolute", "wheel", "x", lim(0, 1)), joint_row("floating", "wheel", "x", nullptr),
       Json{{"child", "wheel"}}},
      "\n  \n");
  const Json t = build_joint_priors(joints);
  EXPECT_EQ(t["version"], 2);
  // Eight rows go in and five count: "Revolute" fails on its capital, "floating" is no type of
  // this table, and the last row has no type at all.
  EXPECT_EQ(t["n_joints"], 5);
  EXPECT_EQ(t["n_tokens"], 3);
  // The first row names a wheel in both child and joint but adds one to n, so three joints give 3.
  // Only the two revolute rows carry a range: lowers -1 and -3 have the median -2, uppers 1 and 3
  // the median 2.
  EXPECT_EQ(t["tokens"]["wheel"].dump(),
            R"({"n":3,"types":{"continuous":1,"revolute":2},"limits":{"revolute":{"lower":-2.0,"upper":2.0,"n":2}}})");
  EXPECT_EQ(t["tokens"]["axle"].dump(), R"({"n":2,"types":{"continuous":1,"revolute":1}})");
  EXPECT_EQ(t["tokens"]["slide"].dump(), R"({"n":1,"types":{"prismatic":1}})");  // an infinite limit is none
  EXPECT_EQ(t["global_limits"].dump(), R"({"revolute":{"lower":-2.0,"upper":2.0,"n":2}})");
  EXPECT_EQ(t["source"], "harvested open robot-description corpus, all licences: kit 5");
  EXPECT_FALSE(t.contains("shapes"));
  EXPECT_FALSE(t.contains("seed"));
  expect_python_reads(dir, t);

  // With an even number of pairs the median is the mean of the middle two, here (2 + 3) / 2. The
  // next checks show rounding to six decimals and null, not a zero range, when there are no pairs.
  EXPECT_EQ(median_limit_range({{1, 0}, {2, 0}, {3, 0}, {10, 0}})["lower"], 2.5);
  EXPECT_EQ(median_limit_range({{0.123456789, 1.0}})["lower"], 0.123457);
  EXPECT_TRUE(median_limit_range({}).is_null());
}

TEST(JointPriorTable, LicenceGateFailsClosed) {
  TempDir dir;
  std::vector<Json> rows;
  // Only the exact text "permissive" passes the gate, so one row of five is left. A capital
  // letter, a null, an unknown value and a missing field are all refused; with the gate off the
  // same five rows all count.
  for (Json licence : {Json("permissive"), Json("<absent>"), Json("Permissive"), Json(nullptr), Json("unknown")})
    rows.push_back(joint_row("revolute", "elbow", "j", lim(-1, 1), licence));
  const fs::path joints = write_rows(dir, "joints.jsonl", rows);
  EXPECT_EQ(build_joint_priors(joints, {.permissive_only = true})["n_joints"], 1);
  EXPECT_EQ(build_joint_priors(joints, {.permissive_only = true})["source"],
            "harvested open robot-description corpus, permissive licences only: kit 1");
  EXPECT_EQ(build_joint_priors(joints)["n_joints"], 5);
}

TEST(JointPriorTable, ShapeBuckets) {
  TempDir dir;
  // rod|sym: extent_ratio_min 0.3, extent_ratio_mid 0.3, inertia gap 0.05.
  const Json rod = {{"extent_ratio_mid", 0.3}, {"extent_ratio_min", 0.3}, {"inertia_gap_min", 0.05}};
  const Json block = {{"extent_ratio_mid", 0.9}, {"extent_ratio_min", 0.8}, {"inertia_gap_min", 0.5}};
  const auto ex = [](const char* type, const Json& features, Json limits) {
    return Json{{"type", type}, {"features", features}, {"limits", limits}};
  };
  // Rows with a known type and full features count even if their limits are unusable. Equal ends,
  // reversed ends, three numbers, strings and null give no pair, which leaves (-1, 1) and (-3, 2).
  // "Revolute", the empty features and the prismatic row with a single feature are dropped whole.
  const fs::path examples = write_rows(
      dir, "shapes.jsonl",
      {ex("revolute", rod, {-1, 1}), ex("revolute", rod, {-3, 2}), ex("revolute", rod, {0, 0}),
       ex("revolute", rod, {1, -1}), ex("revolute", rod, {0, 1, 2}), ex("revolute", rod, {"0", "1"}),
       ex("revolute", rod, nullptr), ex("continuous", rod, {0, 1}), ex("fixed", block, {0, 1}),
       ex("Revolute", rod, {0, 1}), ex("revolute", Json::object(), {0, 1}),
       ex("prismatic", Json{{"extent_ratio_mid", 0.3}}, {0, 1})});
  const Json shapes = build_shape_buckets(examples);
  ASSERT_EQ(shapes.size(), 2u);
  const Json& r = shapes.at("rod|sym");
  // Seven revolute rows and one continuous make n 8, but the limits have their own n of 2: the
  // lower is the median of -1 and -3, the upper that of 1 and 2. The continuous row's limits are
  // not summarised.
  EXPECT_EQ(r.dump(), R"({"n":8,"types":{"continuous":1,"revolute":7},"limits":{"revolute":{"lower":-2.0,"upper":1.5,"n":2}}})");
  EXPECT_EQ(shapes["blocky|asym"].dump(), R"({"n":1,"types":{"fixed":1}})");

  // Beside the joint table by default; a given path alone, even a missing
  // one; the licence gate does not reach the examples.
  const fs::path joints = write_rows(dir, "joints.jsonl", {joint_row("fixed", "cover", "", nullptr, nullptr)});
  // The default lookup goes by this file name in the folder of the joint table, so the copy is
  // what makes the next build find the examples.
  fs::copy_file(examples, dir / "examples.jsonl");
  const Json beside = build_joint_priors(joints);
  EXPECT_EQ(beside["shapes"], shapes);
  EXPECT_EQ(beside["n_shape_examples"], 9);
  // The only joint row has a null licence and falls to the gate, yet the shapes stay the same.
  EXPECT_EQ(build_joint_priors(joints, {.permissive_only = true})["shapes"], shapes);
  EXPECT_FALSE(build_joint_priors(joints, {.shapes_from = dir / "none.jsonl"}).contains("shapes"));
  // A file of blank lines is still a file that was read: the table then holds an empty shapes
  // object and a count of 0, whereas a missing file leaves the key out.
  const Json empty = build_joint_priors(joints, {.shapes_from = dir.write("blank.jsonl", "\n \n")});
  EXPECT_EQ(empty["shapes"], Json::object());
  EXPECT_EQ(empty["n_shape_examples"], 0);
  expect_python_reads(dir, beside);
}

TEST(JointPriorTable, BrokenInputStopsTheBuild) {
  TempDir dir;
  // In order: a good row followed by a cut one, limits as a list where a joint row needs an
  // object, a child that is a number, a row that is a list, and a byte that is not UTF-8. The
  // first case shows that good rows before the damage do not save the build.
  const std::vector<std::string> broken = {
      R"({"type": "fixed", "child": "a"})" "\n{\"type\": \n",
      R"({"type": "revolute", "limit": [0, 1]})",
      R"({"type": "revolute", "child": 7})",
      R"([1, 2])",
      "{\"type\": \"fixed\", \"child\": \"\xff\"}",
  };
  for (const std::string& text : broken)
    EXPECT_ANY_THROW(build_joint_priors(dir.write("j.jsonl", text + "\n"))) << text;
  EXPECT_ANY_THROW(build_joint_priors(dir / "missing.jsonl"));
  const fs::path ok = dir.write("ok.jsonl", R"({"type": "fixed", "child": "a", "limit": 0})" "\n");
  // Here the damage is in the examples. A path that does not exist merely leaves the shapes out,
  // but one that exists and cannot be read as rows, be it cut JSON or a folder, has to stop the
  // build.
  EXPECT_ANY_THROW(build_joint_priors(ok, {.shapes_from = dir.write("bad.jsonl", "{\n")}));
  fs::create_directory(dir / "folder");
  EXPECT_ANY_THROW(build_joint_priors(ok, {.shapes_from = dir / "folder"}));
}

Json motion_row(const char* type, Json cls, Json tokens, Json limit, const char* licence = "permissive") {
  return Json{{"license_class", licence}, {"repo", "kit"}, {"robot_class", cls}, {"type", type},
              {"limit", limit}, {"tokens", tokens}};
}

TEST(MotionPriorTable, BucketsAndSummaries) {
  TempDir dir;
  std::vector<Json> rows;
  const double lowers[] = {-1.0, -2.0, -3.0, -1.5, -2.5, -0.5};
  const double efforts[] = {1, 2, 3, 0, 5, 7};
  for (int i = 0; i < 6; ++i) {
    // Each row lists "elbow" twice, yet it adds one to the token's count: these six rows and the
    // three after the loop give n 9, not 15.
    Json l = {{"lower", lowers[i]}, {"upper", -lowers[i]}, {"effort", efforts[i]}};
    if (i < 5) l["velocity"] = -1.0 - i;  // five velocities: no statistic
    rows.push_back(motion_row("revolute", "arm", {"elbow", "elbow"}, l));
  }
  rows.push_back(motion_row("revolute", "arm", {"elbow"}, {{"lower", 1}, {"upper", 1}, {"effort", 4}}));
  rows.push_back(motion_row("revolute", "arm", {"elbow"}, {{"lower", 2}, {"upper", 1}, {"effort", -2}}));
  rows.push_back(motion_row("revolute", "arm", {"elbow"}, {{"effort", 6}, {"lower", "x"}}));
  // Three rows with an empty class and three with "other" must land in one bucket, since neither
  // half reaches the six samples needed alone.
  for (int i = 0; i < 6; ++i) {
    rows.push_back(motion_row("continuous", i < 3 ? "" : "other", nullptr,
                              {{"lower", -1}, {"upper", 1}, {"velocity", 2.0 + i}}));
  }
  rows.push_back(motion_row("revolute", "arm", {"elbow"}, lim(-9, 9), "Permissive"));
  rows.push_back(motion_row("fixed", "arm", {"elbow"}, lim(-9, 9)));
  for (int i = 0; i < 5; ++i) rows.push_back(motion_row("prismatic", "gripper", {"finger"}, lim(0, 0.04)));

  const Json t = build_motion_priors(write_rows(dir, "joints.jsonl", rows, "\n"));
  // 6 + 3 + 6 + 5 rows count. The "Permissive" row falls to the gate and the fixed row to its
  // type; the five gripper rows are in this total although they are too few to form a bucket.
  EXPECT_EQ(t["n_rows"], 20);
  EXPECT_EQ(t["min_samples"], 6);
  EXPECT_EQ(t["source"], "harvested multi-format catalog (permissive): kit 20");
  const Json elbow = t["class_token"]["arm\telbow\trevolute"];
  // Seven of nine efforts are above zero, so the fraction is 7 / 9 = 0.778. The efforts in order
  // are -2, 0, 1, 2, 3, 4, 5, 6, 7, with 3 in the middle. Six rows have a range; for their sorted
  // lowers, -3 to -0.5, the tenth percentile sits at 0.1 * 5 = 0.5, halfway between -3 and -2.5.
  EXPECT_EQ(elbow.dump(), R"({"n":9,"actuated_frac":0.778,)"
                          R"("limits":{"revolute":{"lower":-1.75,"upper":1.75,"lower_p10":-2.75,"upper_p90":2.75,"n":6}},)"
                          R"("effort":{"revolute":3.0}})");
  EXPECT_EQ(t["token"]["elbow\trevolute"], elbow);
  EXPECT_EQ(t["class"]["arm\trevolute"], elbow);
  EXPECT_EQ(t["kind"]["revolute"], elbow);
  // Continuous rows: no limits; a missing class is "other"; no tokens reach
  // only the class and kind families.
  EXPECT_EQ(t["class"]["other\tcontinuous"].dump(), R"({"n":6,"actuated_frac":0.0,"velocity":{"continuous":4.5}})");
  EXPECT_EQ(t["kind"]["continuous"], t["class"]["other\tcontinuous"]);
  EXPECT_EQ(t["token"].size(), 1u);
  EXPECT_FALSE(t["kind"].contains("prismatic"));  // five rows
  expect_python_reads(dir, t);

  // Turning the gate off adds only the "Permissive" row; the fixed one stays out because of its
  // type.
  const Json all = build_motion_priors(dir / "joints.jsonl", false);
  EXPECT_EQ(all["n_rows"], 21);
  EXPECT_EQ(all["source"], "catalog (all): kit 21");
  const Json empty = build_motion_priors(dir.write("empty.jsonl", ""));
  EXPECT_EQ(python_json(empty), R"({"version": 1, "source": "harvested multi-format catalog (permissive): no rows", )"
                                R"("n_rows": 0, "min_samples": 6, "class_token": {}, "token": {}, "class": {}, "kind": {}})");
}

// Many generated rows in two orders (blank lines in one) give the same
// bytes for both tables.
TEST(PriorTables, OutputBytesDoNotDependOnRowOrder) {
  TempDir dir;
  // The seed fixes the generator, but distributions and shuffle may differ between standard
  // libraries. The checks therefore compare two builds with each other and hold no literal numbers
  // from the random rows.
  std::mt19937 rng(7);
  const std::vector<std::string> names = {"shoulder", "elbow", "wrist", "finger", "wheel", "base", "gripper_pad"};
  const std::vector<const char*> types = {"revolute", "prismatic", "continuous", "fixed"};
  const std::vector<const char*> classes = {"arm", "gripper", "", "leg"};
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  std::vector<Json> rows;
  for (int i = 0; i < 400; ++i) {
    const std::string child = names[rng() % names.size()] + "_link";
    const std::string joint = names[rng() % names.size()] + "_joint";
    const double a = u(rng), b = u(rng);
    Json row = {{"type", types[rng() % types.size()]}, {"child", child}, {"joint", joint},
                {"license_class", rng() % 5 ? "permissive" : "unknown"}, {"robot_class", classes[rng() % 4]},
                {"repo", rng() % 2 ? "alpha" : "beta"},
                {"limit", {{"lower", std::min(a, b)}, {"upper", std::max(a, b)}, {"effort", u(rng)}, {"velocity", u(rng)}}}};
    Json tokens = Json::array();
    // Cutting at the first underscore turns "gripper_pad_link" into "gripper". Child and joint can
    // draw the same name, so some rows may list one token twice.
    for (const std::string& n : {child, joint}) tokens.push_back(n.substr(0, n.find('_')));
    row["tokens"] = tokens;
    rows.push_back(row);
  }
  const fs::path in_order = write_rows(dir, "a/joints.jsonl", rows);
  std::shuffle(rows.begin(), rows.end(), rng);
  const fs::path shuffled = write_rows(dir, "b/joints.jsonl", rows, "\n");
  EXPECT_EQ(prior_table_text(build_joint_priors(in_order, {.permissive_only = true})),
            prior_table_text(build_joint_priors(shuffled, {.permissive_only = true})));
  EXPECT_EQ(prior_table_text(build_motion_priors(in_order)), prior_table_text(build_motion_priors(shuffled)));
  // Two empty tables would also be equal, so this makes sure the comparison above had real buckets
  // to work on.
  EXPECT_GT(build_motion_priors(in_order)["class_token"].size(), 10u);
}

}  // namespace
}  // namespace kinemora::corpus
