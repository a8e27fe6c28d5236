// The robot signature of a converted assembly and the similarity between
// two signatures, checked against an independent python3 re-computation.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "kinemora/fs.hpp"
#include "kinemora/retrieval/signature.hpp"
#include "support/joint_builder.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::retrieval {
namespace {

AssemblyPart part(const std::string& name) {
  AssemblyPart p;
  p.mesh.name = name;
  return p;
}

// Fixes the parent to "base", so the tests vary only the child name and the kind.
JointPrediction joint(const std::string& child, JointKind kind) { return kinemora::testing::joint("base", child, kind); }

const Json kPanda6 = Json::parse(R"({"dof": {"movable": 6, "revolute": 6, "prismatic": 0, "continuous": 0},
  "type_hist": {"revolute": 6, "fixed": 1}, "tokens": ["arm", "panda"], "robot_class": "arm"})");
const Json kPanda7 = Json::parse(R"({"robot": "panda", "repo": "franka",
  "dof": {"movable": 7, "revolute": 7, "prismatic": 0, "continuous": 0},
  "type_hist": {"revolute": 7, "fixed": 2}, "tokens": ["arm", "hand", "panda"], "robot_class": "arm",
  "rev_span_median": 5.9})");

TEST(Similarity, TableOfCases) {
  // Differs from kPanda7 in the class alone, so its expected score is lower by exactly the class
  // weight, 0.1.
  Json gripper_row = kPanda7;
  gripper_row["robot_class"] = "gripper";
  const auto with = [](const char* text) { return Json::parse(text); };
  struct Case {
    const char* what;
    Json query;
    Json row;
    double expected;
  };
  // In the worked example the dof vectors are parallel, giving 0.35. The type cosine is 44 /
  // sqrt(37 * 53), about 0.9936, giving 0.2484. Two shared tokens of three give 0.2 and the class
  // gives 0.1, in sum 0.8984. For the dof case alone, the cosine is 6 / sqrt(8 * 6), about 0.866,
  // and 0.35 times that is 0.3031.
  const std::vector<Case> cases = {
      {"worked example", kPanda6, kPanda7, 0.8984},
      {"worked example, other class", kPanda6, gripper_row, 0.7984},
      {"identical signatures", kPanda7, kPanda7, 1.0},
      {"empty query", Json::object(), kPanda7, 0.0},
      {"empty query against an empty row", Json::object(), Json::object(), 0.0},
      {"all-zero dof against all-zero dof", with(R"({"dof": {"movable": 0}})"), with(R"({"dof": {"movable": 0}})"), 0.0},
      {"dof cosine alone", with(R"({"dof": {"movable": 2, "revolute": 2}})"),
       with(R"({"dof": {"movable": 2, "revolute": 1, "prismatic": 1}})"), 0.3031},
      {"tokens alone", with(R"({"tokens": ["arm", "panda"]})"), with(R"({"tokens": ["hand", "panda"]})"), 0.1},
      {"only spherical joints: no type term", with(R"({"type_hist": {"spherical": 3}})"),
       with(R"({"type_hist": {"spherical": 3}})"), 0.0},
      {"no joints: tokens and class at most", with(R"({"tokens": ["arm"], "robot_class": "arm"})"),
       with(R"({"tokens": ["arm"], "robot_class": "arm", "dof": {"movable": 3, "revolute": 3}})"), 0.4},
      {"other against other", with(R"({"robot_class": "other"})"), with(R"({"robot_class": "other"})"), 0.1},
      {"no class against no class", with(R"({"robot_class": null})"), Json::object(), 0.0},
      {"empty class against empty class", with(R"({"robot_class": ""})"), with(R"({"robot_class": ""})"), 0.0},
      {"class compared exactly", with(R"({"robot_class": "Arm"})"), with(R"({"robot_class": "arm"})"), 0.0},
      {"real counts", with(R"({"dof": {"movable": 1.5, "revolute": 1.5}})"),
       with(R"({"dof": {"movable": 3, "revolute": 3}})"), 0.35},
  };
  // Exact comparison of doubles works here because scores are rounded to four decimals, like the
  // expected literals.
  for (const Case& c : cases) EXPECT_EQ(similarity(c.query, c.row), c.expected) << c.what;
}

TEST(Similarity, MalformedSignaturesThrow) {
  // A key that is present must have the right type, and null does not count as absent. Leaving the
  // key out is the accepted way to say nothing is known.
  for (const char* row : {R"({"dof": null})", R"({"dof": [1, 2]})", R"({"type_hist": {"revolute": "3"}})",
                          R"({"tokens": null})", R"({"tokens": "arm"})", R"({"dof": {"movable": null}})"})
    EXPECT_THROW(similarity(kPanda6, Json::parse(row)), std::invalid_argument) << row;
  // The query is held to the same rule as the row.
  EXPECT_THROW(similarity(Json::parse(R"({"type_hist": null})"), kPanda7), std::invalid_argument);
}

// Random signatures (counts integer or real, keys missing, other kinds,
// classes absent, null or empty) scored here and by python3 from the
// published formula: every score must be the same double.
TEST(Similarity, EqualsAPython3RecomputationOfTheFormula) {
  // The fixed seed makes a failing run repeatable with the same standard library.
  std::mt19937 rng(20260118);
  const std::vector<std::string> words = {"arm", "panda", "hand", "wheel", "leg", "gripper", "base", "cam"};
  const std::vector<Json> classes = {"arm", "gripper", "other", "", nullptr, "wheeled"};
  const auto count = [&](int max) -> Json {
    const int n = std::uniform_int_distribution<int>(0, max)(rng);
    // About a quarter of the counts become real numbers, with a fraction of 0, 0.25, 0.5 or 0.75.
    // These have exact binary forms, so writing them to JSON loses nothing before Python reads
    // them.
    if (rng() % 4 == 0) return n + 0.25 * static_cast<double>(rng() % 4);
    return n;
  };
  // The two known signatures go first, so the second pair built below is kPanda6 against kPanda7.
  std::vector<Json> sigs = {kPanda6, kPanda7};
  for (int i = 0; i < 70; ++i) {
    Json s = Json::object();
    if (rng() % 8 != 0) {
      Json dof = Json::object();
      for (const char* k : {"movable", "revolute", "prismatic", "continuous"})
        if (rng() % 5 != 0) dof[k] = count(7);
      s["dof"] = dof;
    }
    if (rng() % 8 != 0) {
      Json hist = Json::object();
      // Spherical and planar are not among the four kinds that are scored, so they must affect
      // neither the vector nor the total it is divided by.
      for (const char* k : {"revolute", "fixed", "continuous", "spherical", "prismatic", "planar"})
        if (rng() % 3 != 0) hist[k] = count(6);
      s["type_hist"] = hist;
    }
    if (rng() % 8 != 0) {
      Json tokens = Json::array();
      for (const auto& w : words)
        if (rng() % 3 == 0) tokens.push_back(w);
      s["tokens"] = tokens;
    }
    if (rng() % 6 != 0) s["robot_class"] = classes[rng() % classes.size()];
    sigs.push_back(s);
  }
  Json pairs = Json::array();
  // Pairs every signature with every other in both orders and with itself: 72 signatures give 5184
  // pairs.
  for (const Json& q : sigs)
    for (const Json& r : sigs) pairs.push_back(Json{{"q", q}, {"r", r}, {"score", similarity(q, r)}});
  // Ties the random run to the worked example before Python is involved.
  ASSERT_EQ(pairs[1]["score"], 0.8984);

  testing::TempDir dir;
  write_text_atomic(dir / "pairs.json", pairs.dump());
  // The script rounds to four decimals and compares with plain inequality, so a difference in the
  // last bit counts as bad. It prints at most four mismatches but counts them all.
  const char* script = R"PY(
import json, math, sys
DOF = ("movable", "revolute", "prismatic", "continuous")
TYPE = ("revolute", "continuous", "prismatic", "fixed")
def dof_vec(d): return [float(d.get(k, 0)) for k in DOF]
def type_vec(h):
    total = sum(h.get(k, 0) for k in TYPE) or 1
    return [h.get(k, 0) / total for k in TYPE]
def cosine(a, b):
    na = math.sqrt(sum(x * x for x in a)); nb = math.sqrt(sum(x * x for x in b))
    if na < 1e-9 or nb < 1e-9: return 0.0
    return sum(x * y for x, y in zip(a, b)) / (na * nb)
def jaccard(a, b):
    if not a or not b: return 0.0
    return len(a & b) / len(a | b)
def sim(q, r):
    s = 0.35 * cosine(dof_vec(q.get("dof", {})), dof_vec(r.get("dof", {})))
    s += 0.25 * cosine(type_vec(q.get("type_hist", {})), type_vec(r.get("type_hist", {})))
    s += 0.3 * jaccard(set(q.get("tokens", [])), set(r.get("tokens", [])))
    if q.get("robot_class") and q.get("robot_class") == r.get("robot_class"): s += 0.1
    return round(s, 4)
pairs = json.load(open(sys.argv[1]))
bad = 0
for p in pairs:
    want = sim(p["q"], p["r"])
    if want != p["score"]:
        bad += 1
        if bad < 5: print("mismatch", want, p["score"], json.dumps(p["q"]), json.dumps(p["r"]))
print("checked", len(pairs), "bad", bad)
)PY";
  const auto r = testing::run_command({"/usr/bin/python3", "-c", script, (dir / "pairs.json").string()});
  EXPECT_EQ(r.exit_code, 0);
  // The script exits with zero even when scores differ, so the count in its output is the real
  // check. The space before the zero keeps a count such as 10 from matching.
  EXPECT_NE(r.out.find("bad 0\n"), std::string::npos) << r.out;
}

TEST(Signature, FromPartsAndJoints) {
  const std::vector<AssemblyPart> parts = {part("gripper_base"), part("base_link"), part("palm")};
  const std::vector<JointPrediction> joints = {joint("palm", JointKind::REVOLUTE), joint("base_link", JointKind::FIXED)};
  const Json sig = signature_from_joints(parts, joints);
  // Only the revolute joint is movable; the fixed one appears in type_hist alone. Tokens are
  // sorted and listed once, so "base" from two names appears a single time and "link" is dropped.
  EXPECT_EQ(sig.dump(),
            R"({"dof":{"movable":1,"revolute":1,"prismatic":0,"continuous":0},"type_hist":{"revolute":1,"fixed":1},)"
            R"("tokens":["base","gripper","palm"],"robot_class":"gripper"})");
  // A signature is compared with itself as a full match.
  EXPECT_EQ(similarity(sig, sig), 1.0);
}

TEST(Signature, KindsCountedAndNamelessAssembly) {
  // The child names supply tokens as well as the parts: "ball" and "ball2" both reduce to "ball",
  // while the empty name adds nothing.
  const std::vector<JointPrediction> joints = {joint("ball", JointKind::SPHERICAL), joint("axle", JointKind::CONTINUOUS),
                                               joint("", JointKind::FIXED), joint("ball2", JointKind::SPHERICAL)};
  const Json sig = signature_from_joints({part(""), part("42")}, joints);
  // Movable is 1 because spherical joints are not counted in it; they show up in type_hist only.
  EXPECT_EQ(sig["dof"], Json::parse(R"({"movable": 1, "revolute": 0, "prismatic": 0, "continuous": 1})"));
  // The kinds are listed in the order in which the joints first use them.
  EXPECT_EQ(sig["type_hist"].dump(), R"({"spherical":2,"continuous":1,"fixed":1})");
  EXPECT_EQ(sig["tokens"], Json::parse(R"(["axle", "ball"])"));

  // With no usable name and no joint, the dof keys are all still present as zeros, type_hist and
  // tokens are empty, and the class falls back to "other", not to null.
  const Json bare = signature_from_joints({part("1"), part("")}, {});
  EXPECT_EQ(bare["dof"], Json::parse(R"({"movable": 0, "revolute": 0, "prismatic": 0, "continuous": 0})"));
  EXPECT_EQ(bare["type_hist"], Json::object());
  EXPECT_EQ(bare["tokens"], Json::array());
  EXPECT_EQ(bare["robot_class"], "other");
}

}  // namespace
}  // namespace kinemora::retrieval
