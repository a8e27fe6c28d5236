// The evidence observers over evidence built in code: console lines, TF
// edges, joint states, node states, parameters and costmap summaries.
#include <gtest/gtest.h>

#include <limits>

#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/verify/observers.hpp"

namespace kinemora::ros2::verify {
namespace {

// Passes small inputs to the evidence checks and compares the Observation each returns: check
// name, ok, human-readable detail and JSON evidence. Most tests are tables whose rows pin down
// which rule wins or how several problems are joined with "; " in one detail. Empty input has no
// common meaning across the checks: no log lines and no nodes pass, while no TF edges and no joint
// states fail, so each check's own empty case is tested.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RosoutErrors, TagOrderDecidesAndUntaggedLinesUseTheBareMarkers) {
  struct Case {
    const char* line;
    bool hit;
  };
  // A tag's position in the line does not decide: "[ERROR] ... [debug]" is no hit, just as "[INFO]
  // ... [ERROR]" is none. The bare markers apply to untagged lines, so the tagged "tf error:" line
  // passes. They match inside words and regardless of case: "terror:" contains "error:", but
  // "errors:" does not.
  const Case cases[] = {
      {"[ERROR] [controller_manager]: failed", true},
      {"[fatal] boom", true},
      {"[INFO] [tf]: saw a tf error: with a colon", false},
      {"[INFO] [x]: then [ERROR] later", false},
      {"[ERROR] [x]: message holds [debug]", false},
      {"[WARN] [x] and [FATAL]", false},
      {"ERROR: spawn failed", true},
      {"the terror: within", true},
      {"no errors: here", false},
      {"plain line", false},
  };
  for (const Case& c : cases) {
    const Observation o = check_rosout_errors({c.line});
    EXPECT_EQ(o.ok, !c.hit) << c.line;
    EXPECT_EQ(o.evidence["hits"].size(), c.hit ? 1u : 0u) << c.line;
  }
  // No lines at all is a pass, and the hits key is still there as an empty array.
  EXPECT_EQ(check_rosout_errors({}), (Observation{"rosout_errors", true, "clean", {{"hits", Json::array()}}}));
}

TEST(RosoutErrors, CountsEveryHitAndKeepsTheFirstTwenty) {
  std::vector<std::string> lines;
  for (int i = 0; i < 25; ++i) {
    lines.push_back("[Error] line " + std::to_string(i));
    lines.push_back("[info] fine");
  }
  const Observation o = check_rosout_errors(lines);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.detail, "25 error/fatal line(s)");
  ASSERT_EQ(o.evidence["hits"].size(), 20u);
  EXPECT_EQ(o.evidence["hits"][0], "[Error] line 0");
  EXPECT_EQ(o.evidence["hits"][19], "[Error] line 19");
}

TEST(TfTree, ProblemsInTestOrder) {
  struct Case {
    std::vector<TfEdge> edges;
    // nullopt means no frame is demanded; a list adds one test per entry.
    std::optional<std::vector<std::string>> required;
    bool ok;
    const char* detail;
    Json roots;
  };
  // Problems accumulate instead of stopping at the first. A root is a parent that is nobody's
  // child, and more than one root means disconnected. Repeating the same map->odom edge is
  // accepted, since ownership is contested only when the parents differ. Required names are
  // compared literally: "/base_link" does not satisfy "base_link", and a name listed twice is
  // reported twice.
  const Case cases[] = {
      {{}, std::nullopt, false, "no TF edges observed", Json::array()},
      {{}, std::vector<std::string>{"base_link"}, false,
       "no TF edges observed; required frame 'base_link' never appears in the TF tree", Json::array()},
      {{{"map", "odom"}, {"odom", "base_link"}, {"world", "sensor"}}, std::nullopt, false,
       "disconnected TF tree: 2 root(s) ['map', 'world']", {"map", "world"}},
      {{{"map", "odom"}, {"world", "odom"}}, std::nullopt, false,
       "disconnected TF tree: 2 root(s) ['map', 'world']; duplicate map->odom ownership: ['map', 'world'] all "
       "publish 'odom'",
       {"map", "world"}},
      {{{"map", "odom"}, {"map", "odom"}, {"odom", "base_link"}}, std::vector<std::string>{"base_link"}, true,
       "complete and connected", {"map"}},
      {{{"a", "b"}, {"b", "a"}}, std::nullopt, true, "complete and connected", Json::array()},
      {{{"odom", "base_link"}}, std::vector<std::string>{"map", "map"}, false,
       "required frame 'map' never appears in the TF tree; required frame 'map' never appears in the TF tree",
       {"odom"}},
      {{{"odom", "/base_link"}}, std::vector<std::string>{"base_link"}, false,
       "required frame 'base_link' never appears in the TF tree", {"odom"}},
  };
  for (const Case& c : cases) {
    const Observation o = check_tf_tree(c.edges, c.required);
    EXPECT_EQ(o.check, "tf_tree");
    EXPECT_EQ(o.ok, c.ok) << c.detail;
    EXPECT_EQ(o.detail, c.detail);
    EXPECT_EQ(o.evidence["roots"], c.roots) << c.detail;
  }
  // Two edges share odom, so frame_count is 3 distinct frames and not 4 edge ends. The required
  // list may be left out.
  EXPECT_EQ(check_tf_tree({{"map", "odom"}, {"odom", "base_link"}}).evidence,
            parse_json(R"({"roots": ["map"], "frame_count": 3})"));
}

TEST(JointStates, NonFiniteAndMissingJointsAreNamed) {
  struct Case {
    Json values;
    std::optional<std::vector<std::string>> required;
    bool ok;
    const char* detail;
  };
  Json mixed = Json::object();
  // j2 goes in before j1, yet both the detail and bad_joints list j1 first, so the names are
  // sorted. j3 is finite and must not appear.
  mixed["j2"] = kNan;
  mixed["j1"] = -kInf;
  mixed["j3"] = 0.0;
  // Infinity counts as non-finite just as NaN does, and a plain integer such as -3 is accepted as
  // a value. The row with wheel and arm shows both problems reported together.
  const Case cases[] = {
      {Json::object(), std::nullopt, false, "no joint states observed"},
      {mixed, std::nullopt, false, "non-finite value(s): ['j1', 'j2']"},
      {{{"wheel", kInf}}, std::vector<std::string>{"wheel", "arm"}, false,
       "non-finite value(s): ['wheel']; no state for required joint(s): ['arm']"},
      {{{"wheel", 1.5}, {"arm", -3}}, std::vector<std::string>{"wheel", "arm"}, true, "all finite"},
  };
  for (const Case& c : cases) {
    const Observation o = check_joint_states_finite(c.values, c.required);
    EXPECT_EQ(o.ok, c.ok) << c.detail;
    EXPECT_EQ(o.detail, c.detail);
  }
  EXPECT_EQ(check_joint_states_finite(mixed).evidence, parse_json(R"({"bad_joints": ["j1", "j2"]})"));
  // missing_joints appears here next to an empty bad_joints; without a required list, as in the
  // check above, the key is left out.
  EXPECT_EQ(check_joint_states_finite({{"a", 1.0}}, std::vector<std::string>{"b"}).evidence,
            parse_json(R"({"bad_joints": [], "missing_joints": ["b"]})"));
  // A text value raises an error even though it reads as a number; it is not reported as a bad
  // joint.
  EXPECT_THROW(check_joint_states_finite({{"a", "1.0"}}), ArgumentError);
}

TEST(NodeLiveness, OnlyActiveAndRunningAreAlive) {
  EXPECT_EQ(check_node_liveness(Json::object()).detail, "all nodes active");
  // The state text is case-sensitive, so "Active" counts as dead while "active" and "running" are
  // alive. That leaves /b and /c out of four nodes, and the evidence keeps their states as given.
  const Json states = parse_json(R"({"/b": "Active", "/a": "running", "/c": "inactive", "/d": "active"})");
  const Observation o = check_node_liveness(states);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.detail, "2 node(s) not active: ['/b', '/c']");
  EXPECT_EQ(o.evidence, parse_json(R"({"dead": {"/b": "Active", "/c": "inactive"}})"));
}

TEST(UseSimTime, TrueMeansTrueOneOrTheTwoTexts) {
  // The number one counts as true whether written 1 or 1.0, and so do exactly two spellings of the
  // text.
  const Json ok = parse_json(R"({"a": {"use_sim_time": true}, "b": {"use_sim_time": 1},
                                 "c": {"use_sim_time": "true"}, "d": {"use_sim_time": "True"},
                                 "e": {"use_sim_time": 1.0}})");
  EXPECT_EQ(check_use_sim_time_consistent(ok).detail, "consistent");
  // Seven nodes split into two groups. n and m lack the key and are missing; the other five have
  // it with a value that is not accepted, and null belongs here too.
  const Json bad = parse_json(R"({"z": {"use_sim_time": "TRUE"}, "y": {"use_sim_time": "1"},
                                  "x": {"use_sim_time": false}, "w": {"use_sim_time": 0},
                                  "v": {"use_sim_time": null}, "n": {"other": true}, "m": {}})");
  const Observation o = check_use_sim_time_consistent(bad);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.detail, "2 node(s) missing use_sim_time: ['m', 'n']; "
                      "5 node(s) with use_sim_time not true: ['v', 'w', 'x', 'y', 'z']");
  // The evidence keeps input order (n before m), whereas the detail sorts the names (m before n).
  EXPECT_EQ(o.evidence, parse_json(R"({"missing": ["n", "m"], "mismatched": ["z", "y", "x", "w", "v"]})"));
  // A node's parameters must be an object; a list raises an error instead of counting as missing.
  EXPECT_THROW(check_use_sim_time_consistent(parse_json(R"({"a": [1]})")), ArgumentError);
}

TEST(Costmap, FirstMatchingTestDecides) {
  struct Case {
    const char* summary;
    bool ok;
    const char* detail;
  };
  // Absent counts read as zero, so {} has zero cells. When unknown and lethal both equal the
  // total, the unknown test wins because it runs first. The 40 + 60 row passes with no free cell,
  // since neither count alone equals the total.
  const Case cases[] = {
      {"{}", false, "costmap message carried zero cells"},
      {R"({"total": 100, "unknown": 100, "lethal": 100})", false, "costmap is empty (every cell unknown)"},
      {R"({"total": 100, "unknown": 0, "lethal": 100})", false, "costmap is all-lethal (every cell an obstacle)"},
      {R"({"total": 100, "unknown": 40, "lethal": 60, "free": 0})", true,
       "costmap has both free and unknown/occupied cells"},
      {R"({"total": 100, "unknown": 120})", true, "costmap has both free and unknown/occupied cells"},
  };
  for (const Case& c : cases) {
    const Observation o = check_costmap_sane(parse_json(c.summary));
    EXPECT_EQ(o.ok, c.ok) << c.summary;
    EXPECT_EQ(o.detail, c.detail);
    EXPECT_EQ(o.evidence, parse_json(c.summary));
  }
  // A null summary means nothing was observed and passes, unlike the empty object above, which
  // fails. Its evidence becomes an empty object, not null.
  EXPECT_EQ(check_costmap_sane(Json()),
            (Observation{"costmap_sane", true, "no costmap observed (Nav2 not running)", Json::object()}));
}

TEST(Observation, DictHoldsTheFourFieldsInOrder) {
  const Observation o{"tf_tree", true, "complete and connected", {{"roots", {"map"}}, {"frame_count", 1}}};
  // Comparing the dumped text checks the key order as well as the values.
  EXPECT_EQ(dump_json(o.to_dict(), JsonStyle::Compact),
            R"({"check":"tf_tree","ok":true,"detail":"complete and connected","evidence":{"roots":["map"],"frame_count":1}})");
}

}  // namespace
}  // namespace kinemora::ros2::verify
