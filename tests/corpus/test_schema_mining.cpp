// Archetype schema mining: the corpus-table loaders, the mining tokenizer,
// percentiles, archetype DOF points, topology labels, the per-class records,
// the coverage cross-check and the Markdown report (golden files).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kinemora/corpus/python_json.hpp"
#include "kinemora/corpus/schema_mining.hpp"
#include "kinemora/corpus/schema_report.hpp"
#include "kinemora/fs.hpp"
#include "schema_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::corpus {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

TEST(SchemaTables, LoadTolerantLinesAndRefuseBrokenFiles) {
  TempDir dir;
  // Spaces, a tab and a CR LF pair all count as blank; a file of nothing else gives no rows and no
  // error.
  const fs::path blank = dir.write("blank.jsonl", "\n  \t\n\r\n");
  EXPECT_TRUE(load_robots(blank).empty());
  EXPECT_TRUE(load_joints_by_robot(blank).empty());

  // Spaces around objects, CR LF and lone CR line ends, a NaN field.
  const fs::path messy =
      dir.write("messy.jsonl", "  {\"repo\": \"a\", \"robot\": \"arm\", \"x\": NaN}  \r\n{\"repo\": \"b\", \"robot\": \"arm\"}\r"
                               "{\"robot\": \"arm\", \"repo\": \"a\"}\n{}\n");
  const auto robots = load_robots(messy);
  ASSERT_EQ(robots.size(), 4u);
  // Row 1 comes from repository "b" only if the lone CR before the third object ended a line and
  // rows keep the order of the file.
  EXPECT_EQ(robots[1].at("repo"), "b");
  const JointsByRobot joints = load_joints_by_robot(messy);
  std::vector<std::pair<std::string, std::size_t>> groups;
  // The walk also pins the order of the keys: "/" sorts before "a/arm" but is expected last, so
  // groups must stand in the order they were first seen.
  for (const auto& [key, rows] : joints) groups.emplace_back(key, rows.size());
  // Same name in two repositories: two keys; twice in one repository: one
  // key, its rows grouped; no fields at all: "/".
  EXPECT_EQ(groups, (std::vector<std::pair<std::string, std::size_t>>{{"a/arm", 2}, {"b/arm", 1}, {"/", 1}}));

  // In turn: a byte order mark, a byte that is not UTF-8, a second value after the object, and a
  // cut object on the second line. Each has to fail in both loaders, so neither may skip a line it
  // cannot parse.
  const std::pair<const char*, std::string> broken[] = {
      {"bom.jsonl", "\xEF\xBB\xBF{\"robot\": \"a\"}\n"},
      {"latin1.jsonl", "{\"robot\": \"\xE9\"}\n"},
      {"trailing.jsonl", "{\"robot\": \"a\"} 1\n"},
      {"cut.jsonl", "{\"robot\": \"a\"}\n{\"robot\": \n"},
  };
  for (const auto& [name, text] : broken) {
    const fs::path p = dir.write(name, text);
    EXPECT_THROW(load_robots(p), std::runtime_error) << name;
    EXPECT_THROW(load_joints_by_robot(p), std::runtime_error) << name;
  }
  EXPECT_THROW(load_robots(dir / "missing.jsonl"), std::runtime_error);
  // This line is valid JSON, but a row has to be an object before its repo and robot can be looked
  // up.
  EXPECT_THROW(load_joints_by_robot(dir.write("list.jsonl", "[1, 2]\n")), std::runtime_error);
}

TEST(SchemaTables, MiningTokens) {
  // Names are lowered and split at anything but ASCII letters and digits, not at capitals, so
  // "ArmLink2" stays whole and the two bytes of the accented letter act as a separator. Plain
  // numbers, single letters and filler words such as left, base, link and joint drop out. Repeats
  // are kept here, as "wheel" shows; counting once per joint is left to the mining step.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"Left_Finger_Joint_2", {"finger"}},
      {"Arm_Base_Plate_14", {"arm", "plate"}},
      {"3dof_arm", {"3dof", "arm"}},
      {"wheel_wheel_FL", {"wheel", "wheel", "fl"}},
      {"ArmLink2", {"armlink2"}},
      {"\xC3\x84rm", {"rm"}},
      {"base_link", {}},
      {"joint_12", {}},
      {"l2_x", {"l2"}},
      {"", {}},
  };
  for (const auto& [name, tokens] : cases) EXPECT_EQ(mining_tokens(std::string_view(name)), tokens) << name;
  // A missing name is ordinary and has no tokens, but a name of the wrong type is an error.
  EXPECT_TRUE(mining_tokens(Json(nullptr)).empty());
  EXPECT_THROW(mining_tokens(Json(3)), std::runtime_error);
}

TEST(SchemaTables, Percentiles) {
  // Values are sorted, then read at position p * (n - 1) with linear interpolation. For ten values
  // p10 sits at 0.9, between 1 and 2, giving 1.9; for {1, 1, 100} p90 sits at 1.8, giving 1 + 0.8
  // * 99 = 80.2. Results are rounded to two decimals.
  const std::pair<std::vector<double>, std::string> cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, R"({"p10":1.9,"p50":5.5,"p90":9.1})"},
      {{3, 1, 2}, R"({"p10":1.2,"p50":2.0,"p90":2.8})"},
      {{1, 1, 100}, R"({"p10":1.0,"p50":1.0,"p90":80.2})"},
      {{2.345}, R"({"p10":2.345,"p50":2.345,"p90":2.345})"},  // one value: not rounded
      {{2.345, 2.345}, R"({"p10":2.35,"p50":2.35,"p90":2.35})"},
      {{}, R"({"p10":0,"p50":0,"p90":0})"},
  };
  for (const auto& [sample, expected] : cases) EXPECT_EQ(percentiles(sample).dump(), expected);
  const double five[] = {0.1, 0.25, 0.5, 0.75, 0.9};
  // The keys follow the fractions asked for. With four values p75 sits at 2.25, so 7 + 0.25 * 5 =
  // 8.25, and p90 at 2.7, so 7 + 0.7 * 5 = 10.5.
  EXPECT_EQ(percentiles({6, 6, 7, 12}, five).dump(), R"({"p10":6.0,"p25":6.0,"p50":6.5,"p75":8.25,"p90":10.5})");
  // The empty sample's zeros are integers, the others reals.
  EXPECT_TRUE(percentiles({}).at("p50").is_number_integer());
  EXPECT_TRUE(percentiles({7}).at("p50").is_number_float());
}

TEST(SchemaTables, DofPointsRoundMidpointsHalfToEven) {
  // The midpoint of (2, 3) is 2.5 and goes down to 2, while 1.5 and 3.5 go up to 2 and 4. The
  // reversed pair (5, 2) has the same midpoint as (2, 5), so its order does not matter here.
  const std::pair<std::pair<long long, long long>, int> cases[] = {
      {{1, 2}, 2}, {{2, 3}, 2}, {{0, 7}, 4}, {{2, 6}, 4}, {{6, 6}, 6}, {{5, 2}, 4}};
  for (const auto& [range, point] : cases) {
    const schema::DofSignature p = arch_dof_point({{"movable", range}});
    EXPECT_EQ(p.at("movable"), point) << range.first << "," << range.second;
    EXPECT_EQ(p.at("revolute"), 0);
  }
  EXPECT_EQ(declared_range({{"movable", {5, 2}}}, "movable"), (DofRange{5.0, 2.0}));  // order as written
  // An undeclared name gives no range at all, whereas arch_dof_point fills in 0 for it. Callers
  // that must tell "not declared" from "declared as zero" need this function.
  EXPECT_FALSE(declared_range({{"movable", {5, 2}}}, "prismatic"));
  EXPECT_EQ(arch_dof_point({}), (schema::DofSignature{{"movable", 0}, {"revolute", 0}, {"prismatic", 0}, {"continuous", 0}}));
}

TEST(SchemaTables, TopologyLabels) {
  auto j = [](const char* type, Json parent, Json child) { return Json{{"type", type}, {"parent", parent}, {"child", child}}; };
  // A link that is the child of two joints closes a loop, even if one of them is fixed, and this
  // wins over branching. A tree needs one parent with two moving joints, so a fixed side branch or
  // a second separate chain stays serial. In the last case "Revolute" is not a moving type, which
  // leaves "b" with one moving child.
  const std::pair<const char*, std::vector<Json>> cases[] = {
      {"serial", {}},
      {"closed-loop", {j("revolute", "a", "c"), j("fixed", "b", "c")}},
      {"tree", {j("revolute", "a", "b"), j("revolute", "a", "c")}},
      {"serial", {j("revolute", "a", "b"), j("fixed", "a", "c")}},
      {"serial", {j("revolute", "a", "b"), j("revolute", "x", "y")}},
      {"closed-loop", {j("revolute", "a", "b"), j("revolute", "a", "c"), j("prismatic", "d", "c")}},
      // Unnamed links take no part; the types are case-sensitive.
      {"serial", {j("fixed", "p", nullptr), j("fixed", "q", nullptr), j("revolute", nullptr, "c1"), j("revolute", "", "c2"),
                  j("Revolute", "b", "x"), j("revolute", "b", "y")}},
  };
  for (const auto& [label, rows] : cases) EXPECT_EQ(classify_topology(rows), label) << Json(rows).dump();
}

TEST(SchemaMining, ClassRecords) {
  std::vector<Json> robots;
  JointsByRobot joints;
  // 8 arms (not thin): "gripper_finger" on 5 joints (one name, counted once
  // per joint), "wrist" on 4 (below support); two arms share one key.
  for (int i = 0; i < 8; ++i) {
    // Taking i modulo 7 gives the first and the eighth robot the same name, and with it the same
    // key in joints. The eight values of movable, 0 to 7, put p10 at 0.7 and p90 at 6.3.
    robots.push_back({{"repo", "r"}, {"robot", "arm" + std::to_string(i % 7)}, {"robot_class", "arm"},
                      {"dof", {{"movable", i}, {"revolute", 6.9}}}, {"joint_type_hist", {{"revolute", 2}, {"fixed", 1}}},
                      {"fmt", i < 5 ? "xacro" : "urdf"}});
  }
  // These rows are stored once but mined for each robot row with the key "r/arm0", so every count
  // taken from them doubles.
  auto& arm0 = joints["r/arm0"];
  for (int k = 0; k < 3; ++k) arm0.push_back({{"type", "revolute"}, {"parent", "a"}, {"child", "finger_finger"}});
  for (int k = 0; k < 3; ++k) arm0.push_back({{"type", "fixed"}, {"parent", "b"}, {"child", "finger"}});
  for (int k = 0; k < 4; ++k) arm0.push_back({{"type", "continuous"}, {"parent", "c"}, {"child", "wrist"}});
  arm0.push_back({{"type", "floating"}, {"parent", "z"}, {"child", "floater"}});
  // 7 robots without a class (thin "other"): no dof, no fmt, null format.
  for (int i = 0; i < 7; ++i) robots.push_back({{"robot", "x" + std::to_string(i)}, {"robot_class", i ? Json("") : Json()}});
  robots.back()["fmt"] = nullptr;

  const Json by_class = mine_by_class(robots, joints);
  ASSERT_EQ(by_class.size(), 2u);
  const Json& arm = by_class.at("arm");
  EXPECT_EQ(by_class.begin().key(), "arm");
  EXPECT_EQ(arm.at("n_robots"), 8);
  // Eight robots are just enough for a class not to be thin; the seven in "other" are one short.
  EXPECT_EQ(arm.at("thin"), false);
  EXPECT_EQ(arm.at("dof_signature").at("movable").dump(), R"({"p10":0.7,"p50":3.5,"p90":6.3})");
  EXPECT_EQ(arm.at("dof_signature").at("revolute").dump(), R"({"p10":6.0,"p50":6.0,"p90":6.0})");  // truncated
  // The type mix adds up the histograms of the robot rows, 8 * 2 revolute and 8 * 1 fixed. It does
  // not come from the joint rows, which would bring in continuous too.
  EXPECT_EQ(arm.at("type_mix").dump(), R"({"revolute":16,"fixed":8})");
  // arm0 is counted twice (two rows, one key): 2 trees of its joints.
  EXPECT_EQ(arm.at("topology").dump(), R"({"serial":6,"closed-loop":2})");
  EXPECT_EQ(arm.at("formats").dump(), R"({"xacro":5,"urdf":3})");
  // "finger" 3 revolute + 3 fixed per count of arm0, twice: n 12, tie to the
  // first type; "wrist" 4 per count, 8 twice; "floater" is not a profile type.
  EXPECT_EQ(arm.at("top_tokens").dump(),
            R"([{"token":"finger","n":12,"dominant_type":"revolute","purity":0.5,"types":{"revolute":6,"fixed":6}},)"
            R"({"token":"wrist","n":8,"dominant_type":"continuous","purity":1.0,"types":{"continuous":8}}])");
  const Json& other = by_class.at("other");
  EXPECT_EQ(other.at("thin"), true);
  // A robot without dof counts as 0, so this is a sample of seven zeros and gives reals, unlike
  // the integer zeros of an empty sample.
  EXPECT_EQ(other.at("dof_signature").at("movable").dump(), R"({"p10":0.0,"p50":0.0,"p90":0.0})");
  // A missing fmt is filed under "?", but one that is present and null under "null", so the two
  // can be told apart.
  EXPECT_EQ(other.at("formats").dump(), R"({"?":6,"null":1})");
  EXPECT_EQ(other.at("topology").dump(), R"({"serial":7})");

  EXPECT_TRUE(mine_by_class({}, {}).empty());
  // Leaving dof out is allowed, but a count that is text or a dof that is a list raises an error
  // and is not read as zero.
  EXPECT_THROW(mine_by_class({Json{{"dof", {{"movable", "three"}}}}}, {}), std::runtime_error);
  EXPECT_THROW(mine_by_class({Json{{"dof", Json::array({1})}}}, {}), std::runtime_error);
}

TEST(SchemaMining, TokenSupportAndTheTopTwentyFive) {
  std::vector<Json> robots = {{{"repo", "r"}, {"robot", "a"}, {"robot_class", "arm"}}};
  JointsByRobot joints;
  // 30 tokens seen 5 times each and "t99" four times; equal counts keep
  // the order first counted.
  for (int t = 0; t < 30; ++t)
    for (int k = 0; k < 5; ++k) joints["r/a"].push_back({{"type", "fixed"}, {"child", "t" + std::to_string(t) + "x"}});
  for (int k = 0; k < 4; ++k) joints["r/a"].push_back({{"type", "fixed"}, {"child", "t99"}});
  const Json tokens = mine_by_class(robots, joints).at("arm").at("top_tokens");
  ASSERT_EQ(tokens.size(), 25u);
  EXPECT_EQ(tokens[0].at("token"), "t0x");
  // Index 24 also proves the order among ties: sorted by name, "t10x" would come second and "t4x"
  // would stand here.
  EXPECT_EQ(tokens[24].at("token"), "t24x");
  EXPECT_EQ(tokens[24].at("n"), 5);
}

TEST(SchemaCoverage, GroundedThinMismatchesAndGaps) {
  TempDir dir;
  const fs::path lib = testing::write_library(dir.path(), {
      testing::archetype("quad", {"quadruped"}, {{"movable", {2, 4}}}),     // touches p10 4.0
      testing::archetype("dog", {"walking quadruped"}, {{"movable", {2, 3}}}),  // shares quadruped, below p10
      testing::archetype("hand", {"parallel gripper"}, {{"movable", {1, 2}}}),  // 7 grippers: thin
      testing::archetype("biped", {"humanoid"}, {}),                       // no data at all
  });
  // The thin flag follows the limit of eight robots used in mining. p50 just repeats p10, as no
  // result expected below shows it.
  auto rec = [](long long n, double p10, double p90) {
    return Json{{"n_robots", n}, {"thin", n < 8}, {"dof_signature", {{"movable", {{"p10", p10}, {"p50", p10}, {"p90", p90}}}}},
                {"topology", Json::object()}};
  };
  Json by_class = {{"quadruped", rec(9, 4.0, 6.0)}, {"arm", rec(8, 6.0, 7.0)}, {"gripper", rec(7, 1.0, 2.0)},
                   {"wheeled", rec(8, 2.0, 4.0)}};
  by_class["wheeled"]["topology"] = {{"tree", 5}, {"serial", 3}};
  const Json cov = archetype_coverage(by_class, lib);
  // A class word inside a longer name is enough, so "parallel gripper" maps to gripper. The biped
  // still maps to humanoid, which by_class does not hold, so the known classes are not limited to
  // those with data.
  EXPECT_EQ(cov.at("archetype_to_class").dump(), R"({"quad":"quadruped","dog":"quadruped","hand":"gripper","biped":"humanoid"})");
  // Classes are sorted by name here, while the archetypes of a class keep the order of the
  // library.
  EXPECT_EQ(cov.at("class_to_archetypes").dump(), R"({"gripper":["hand"],"humanoid":["biped"],"quadruped":["quad","dog"]})");
  EXPECT_EQ(cov.at("grounded").dump(),
            R"([{"archetype":"quad","mapped_class":"quadruped","class_robots":9},)"
            R"({"archetype":"dog","mapped_class":"quadruped","class_robots":9}])");
  EXPECT_EQ(cov.at("thin_or_unsupported").dump(),
            R"([{"archetype":"hand","mapped_class":"gripper","class_robots":7},)"
            R"({"archetype":"biped","mapped_class":"humanoid","class_robots":0}])");
  // Ranges that share an end point overlap: quad's 2 to 4 meets the measured 4 to 6, but dog's 2
  // to 3 ends below it. The biped declares no range and has no data to compare.
  EXPECT_EQ(cov.at("dof_range_mismatches").dump(),
            R"([{"archetype":"dog","mapped_class":"quadruped","declared_movable":[2.0,3.0],"measured_movable_p10_p90":[4.0,6.0]}])");
  // Gaps by robot count, ties in by_class order; thin classes are no gaps.
  EXPECT_EQ(cov.at("data_classes_without_archetype").dump(),
            R"([{"class":"arm","n_robots":8,"dominant_topology":null},{"class":"wheeled","n_robots":8,"dominant_topology":"tree"}])");

  // A library that lists no archetype: every class that is not thin is a gap.
  const Json none = archetype_coverage(by_class, testing::write_library(dir / "empty", {}));
  EXPECT_TRUE(none.at("grounded").empty());
  // These are quadruped, arm and wheeled; gripper is left out with its seven robots.
  EXPECT_EQ(none.at("data_classes_without_archetype").size(), 3u);
  // A library that cannot be used is an error, never an empty library.
  for (const char* text : {"{not json", "{\"archetypes\": [{\"names\": []}]}", "[]"}) {
    const fs::path broken = dir.write("broken.json", text);
    EXPECT_THROW(archetype_coverage(by_class, broken), std::runtime_error) << text;
  }
  EXPECT_THROW(archetype_coverage(by_class, dir / "absent.json"), std::runtime_error);
}

TEST(SchemaReport, MarkdownGoldens) {
  TempDir dir;
  const fs::path lib = testing::write_library(dir.path(), {
      testing::archetype("quad", {"quadruped"}, {{"movable", {2, 3}}}),
      testing::archetype("h\xC3\xA9xapod", {"hexapod walker"}, {}),
  });
  std::string robots, joints;
  // The dogs measure 12 to 14 movable joints against the 2 to 3 declared, which fills the mismatch
  // section. The wheeled robots have no archetype and make a gap, and the single claw makes a thin
  // class.
  for (int i = 0; i < 9; ++i) {
    robots += python_json(Json{{"repo", "zoo"}, {"robot", "dog" + std::to_string(i)}, {"robot_class", "quadruped"},
                               {"dof", {{"movable", 12 + i % 3}, {"revolute", 12}}}, {"fmt", "urdf"}}) + "\n";
    joints += python_json(Json{{"repo", "zoo"}, {"robot", "dog" + std::to_string(i)}, {"type", "revolute"},
                               {"parent", "body"}, {"child", "hip"}}) + "\n";
  }
  for (int i = 0; i < 8; ++i)
    robots += python_json(Json{{"repo", "lab"}, {"robot", "bot" + std::to_string(i)}, {"robot_class", "wheeled"},
                               {"dof", {{"movable", 2}, {"continuous", 2}}}}) + "\n";
  robots += python_json(Json{{"robot", "claw"}, {"robot_class", "gripper"}}) + "\n";
  // The robot table comes first, then the joints, then the library. All three are plain paths, so
  // the compiler will not notice a swap.
  const Json report = build_schema_report(dir.write("a/r.jsonl", robots), dir.write("b/j.jsonl", joints), lib);
  // Only the file names enter the source, without folders, so the report does not change with the
  // temporary directory and can be compared with a stored file.
  EXPECT_EQ(report.at("source"), "r.jsonl + j.jsonl");
  EXPECT_EQ(report.at("n_joint_rows"), 9);
  // The whole text is compared, so any change in wording, spacing or number format has to be made
  // in the golden file as well. The accented archetype name carries a non-ASCII letter into the
  // input.
  EXPECT_EQ(render_schema_md(report), read_text_file(testing::golden("schema_report.md")));

  // Nothing mined, nothing mismatched: the empty forms of every section.
  const Json empty = build_schema_report(dir.write("r0.jsonl", "\n"), dir.write("j0.jsonl", ""),
                                         testing::write_library(dir / "none", {}));
  EXPECT_EQ(render_schema_md(empty), read_text_file(testing::golden("schema_report_empty.md")));
}

}  // namespace
}  // namespace kinemora::corpus
