// The model's answer taken apart (lenient entry parse, the tool schema), the
// candidate message, and the reconciliation into the engine's joints.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kinemora/vlm/opinion.hpp"
#include "kinemora/vlm/prompt.hpp"
#include "kinemora/vlm/reconcile.hpp"
#include "support/box_mesh.hpp"

namespace kinemora::vlm {
namespace {

using testing::box_part_mesh;

// An entry is dropped whole when its child or joint_type cannot be used; trouble in the remaining
// fields costs just that field, which falls back to a neutral value. So one malformed limit from
// the model does not lose an otherwise good answer.
TEST(VlmOpinion, ParsesLenientlyFieldByField) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* entry;
    // Rows with false here stop after this field, which leaves kind and axis as null pointers and
    // the rest zeroed. The loop must leave such a row before it compares them.
    bool kept;
    const char* kind;
    const char* axis;
    std::optional<bool> act;
    std::optional<double> lo, hi;
    double conf;
  };
  // The kept rows show the coercions. Confidence is clamped to 0..1, so 1.7 gives 1.0 and -0.3
  // gives 0.0. Numbers in strings are read, " -1e2 " as -100, and the boolean true as a limit
  // counts as 1.0, while "ten" and [1] leave the limit empty. The actuated field takes real
  // booleans alone: "true" and 1 both leave it unset. Joint types are folded to lower case but not
  // trimmed, so "Revolute" is kept and " revolute" is dropped.
  const Case cases[] = {
      {R"({"child":"a","joint_type":"Revolute","axis_label":"X","actuated":true,"confidence":1.7})", true,
       "revolute", "x", true, {}, {}, 1.0},
      {R"({"child":"a","joint_type":" revolute"})", false},
      {R"({"joint_type":"revolute"})", false},
      {R"({"child":"","joint_type":"revolute"})", false},
      {R"({"child":"a","joint_type":"planar"})", false},
      {R"({"child":"a","joint_type":null,"axis_label":"w","actuated":"true","confidence":-0.3})", true, "none",
       "unsure", {}, {}, {}, 0.0},
      {R"({"child":"a","joint_type":"fixed","axis_label":null,"actuated":1,"limit_min":"12.5","limit_max":true,"confidence":"0.65"})",
       true, "fixed", "unsure", {}, 12.5, 1.0, 0.65},
      {R"({"child":"a","joint_type":"prismatic","actuated":false,"limit_min":"ten","limit_max":[1],"confidence":"lots"})",
       true, "prismatic", "unsure", false, {}, {}, 0.0},
      // A NaN confidence must not read as certainty.
      {R"({"child":"a","joint_type":"continuous","limit_min":" -1e2 ","limit_max":"NaN","confidence":"nan"})", true,
       "continuous", "unsure", {}, -100.0, nan, 0.0},
  };
  for (const auto& c : cases) {
    const auto op = VlmJointOpinion::from_json(parse_json(c.entry));
    // This has to be an ASSERT: the comparisons below dereference the opinion, and a wrongly
    // dropped entry would leave nothing to read.
    ASSERT_EQ(op.has_value(), c.kept) << c.entry;
    if (!op) continue;
    EXPECT_EQ(op->joint_type, c.kind) << c.entry;
    EXPECT_EQ(op->axis_label, c.axis) << c.entry;
    EXPECT_EQ(op->actuated, c.act) << c.entry;
    EXPECT_EQ(op->limit_min, c.lo) << c.entry;
    // Presence is settled first, so the NaN branch can dereference limit_max. NaN differs from
    // itself, which is why that row needs isnan where the others compare the optionals directly.
    // The parser passes a NaN limit through; reconcile is what ignores bounds that are not finite.
    ASSERT_EQ(op->limit_max.has_value(), c.hi.has_value()) << c.entry;
    if (c.hi && std::isnan(*c.hi)) EXPECT_TRUE(std::isnan(*op->limit_max));
    else EXPECT_EQ(op->limit_max, c.hi) << c.entry;
    EXPECT_DOUBLE_EQ(op->confidence, c.conf) << c.entry;
  }
  // Text fields are treated differently from one another: the child name is a lookup key and stays
  // verbatim, even as a single space, part_semantics is trimmed at both ends, and a null rationale
  // turns into the text "None".
  const auto blank = VlmJointOpinion::from_json(
      parse_json(R"({"child":" ","joint_type":"fixed","part_semantics":" servo horn\n","rationale":null})"));
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->child, " ");
  EXPECT_EQ(blank->part_semantics, "servo horn");
  EXPECT_EQ(blank->rationale, "None");
}

// The schema tells the model which words it may use and from_json decides which it accepts, so a
// joint type added to one has to be added to the other. The arrays compare by order as well as by
// content.
TEST(VlmOpinion, ToolSchemaSharesTheParsersVocabulary) {
  const Json& item = report_tool()["input_schema"]["properties"]["joints"]["items"];
  EXPECT_EQ(item["properties"]["joint_type"]["enum"],
            Json::array({"revolute", "continuous", "prismatic", "fixed", "spherical", "none"}));
  EXPECT_EQ(item["properties"]["axis_label"]["enum"], Json::array({"x", "y", "z", "unsure"}));
  // The parser is more forgiving than this list: it insists on child and joint_type, and an entry
  // without confidence or rationale is still kept.
  EXPECT_EQ(item["required"], Json::array({"child", "joint_type", "confidence", "rationale"}));
  EXPECT_EQ(report_tool()["name"], "report_joints");
}

// Limits and actuated are not parameters here. Tests that need them set them afterwards, through
// with_limits or on the returned value.
JointPrediction jp(std::string parent, std::string child, JointKind kind, double conf,
                   std::optional<Triple> axis = std::nullopt, std::string source = "default") {
  JointPrediction j;
  j.parent = std::move(parent);
  j.child = std::move(child);
  j.kind = kind;
  j.confidence = conf;
  j.axis = axis;
  j.source = std::move(source);
  return j;
}

// A fixed joint is asked about below a confidence of 0.85 and left out at 0.85 itself. Movable
// kinds are asked about even at confidence 1.0, and the spherical joint is skipped even at 0.1.
TEST(VlmPrompt, AsksAboutMovableAndUnsureFixedJointsInOrder) {
  // Two parts share the name wrist, and the expected text gives the size of the later one. The
  // last argument is the full edge length in metres, so 0.12, 0.045 and 0.03 print as 120x45x30mm.
  std::vector<AssemblyPart> parts{{box_part_mesh("wrist", {0, 0, 0}, {0.1, 0.1, 0.1})},
                                  {box_part_mesh("wrist", {0, 0, 0}, {0.12, 0.045, 0.03})}};
  const std::vector<JointPrediction> joints{
      jp("forearm", "wrist", JointKind::REVOLUTE, 0.7, Triple{0, 0, 1}),
      jp("a", "f85", JointKind::FIXED, 0.85),
      jp("a", "f8499", JointKind::FIXED, 0.8499),
      jp("a", "sph", JointKind::SPHERICAL, 0.1),
      jp("a", "ghost", JointKind::PRISMATIC, 1.0),
      jp("a", "cont", JointKind::CONTINUOUS, 0.5, Triple{0, 0, 0}),
  };
  const auto [text, cands] = build_user_text(parts, joints, std::string("arm's.step"));
  ASSERT_EQ(cands.size(), 4u);
  EXPECT_EQ(cands[1].child, "f8499");
  // The prompt is compared byte for byte, so a change of wording has to be made here too.
  // Confidence is rounded for display after the choice is made: f8499 qualifies with 0.8499 and
  // yet prints 0.85. An absent axis prints n/a, whereas a zero axis prints as its three numbers,
  // and a child without a part gets the size "?". The apostrophe in the file name goes in
  // unescaped.
  const std::string expected =
      "Source CAD file: 'arm's.step'. Use the file name + the part names as a strong cue to the machine's purpose "
      "and which parts move.\n"
      "You are given assembly views AND a per-part contact sheet (each candidate child part rendered alone, titled "
      "with its name + the engine's current guess). Candidate joints found by the geometry engine (copy the child "
      "name verbatim as the key in each report entry):\n"
      "- child='wrist' parent='forearm' engine_type=revolute engine_axis=(0.00, 0.00, 1.00) child_size=120x45x30mm "
      "engine_conf=0.70\n"
      "- child='f8499' parent='a' engine_type=fixed engine_axis=n/a child_size=? engine_conf=0.85\n"
      "- child='ghost' parent='a' engine_type=prismatic engine_axis=n/a child_size=? engine_conf=1.00\n"
      "- child='cont' parent='a' engine_type=continuous engine_axis=(0.00, 0.00, 0.00) child_size=? "
      "engine_conf=0.50\n"
      "\n"
      "For each child above, report joint_type, actuated, axis_label, limit_min/limit_max (deg for rotary, mm for "
      "prismatic; null if unsure), part_semantics, confidence and a one-sentence rationale. Call report_joints.";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(build_user_text(parts, joints, std::string()).first.substr(0, 21), "You are given assembl");
  // With no joint worth asking about, both the text and the candidate list come back empty, so a
  // caller can tell that there is no question to send.
  const auto none = build_user_text(parts, {jp("a", "b", JointKind::FIXED, 0.9)});
  EXPECT_EQ(none.first, "");
  EXPECT_TRUE(none.second.empty());
}

// One row holds a joint, the model's opinion of it and the state the joint must end in. Fields
// left off the end of a row mean no axis, no limits, no stated actuation and no dispute.
struct RecCase {
  const char* name;
  JointPrediction joint;
  VlmJointOpinion op;
  // Expected afterwards.
  JointKind kind;
  double conf;
  std::string source;
  const char* action;
  std::optional<Triple> axis;
  std::optional<std::pair<double, double>> limits;
  std::optional<bool> actuated;
  bool disputed = false;
};

// The child is "c" because the table's joints and the opinion map use that key. The default
// confidence of 0.9 lies above the 0.7 from which an opinion can dispute a confident engine.
VlmJointOpinion op(const char* kind, double conf = 0.9, const char* axis = "unsure",
                   std::optional<double> lo = std::nullopt, std::optional<double> hi = std::nullopt,
                   std::optional<bool> act = std::nullopt) {
  VlmJointOpinion o;
  o.child = "c";
  o.joint_type = kind;
  o.confidence = conf;
  o.axis_label = axis;
  o.limit_min = lo;
  o.limit_max = hi;
  o.actuated = act;
  o.rationale = "because";
  return o;
}

// Takes the joint by value and returns the changed copy, so it can wrap a jp call inside a table
// row.
JointPrediction with_limits(JointPrediction j, std::pair<double, double> l) {
  j.limits = l;
  return j;
}

// Who wins depends on the engine's confidence, on the source of the joint and on whether an axis
// is available. From 0.85 up the engine keeps its kind, apart from the switch from revolute to
// continuous; below that the model's kind is adopted, unless the source is protected or a joint
// that needs an axis has none.
TEST(VlmReconcile, SettlesEachKindOfDisagreementAsDivided) {
  using K = JointKind;
  const Triple z{0, 0, 1}, y{0, 1, 0};
  const double inf = std::numeric_limits<double>::infinity();
  // Ninety degrees in radians. Limits are compared exactly, so the expected values are written to
  // full double precision.
  const double pi2 = 1.5707963267948966;
  // Agreement lifts confidence to at least 0.86, so 0.5 becomes 0.86 and 0.95 stays. A dispute by
  // an opinion of 0.7 or more lowers a confident engine to 0.84; at 0.69 the 0.9 is left alone.
  // Rotary limits arrive in degrees and are sorted, so 30 and -30 become -0.5236 and 0.5236
  // radians; prismatic ones arrive in millimetres, so 150 becomes 0.15 m. A source is wrapped in
  // the vlm tag once the model has changed the kind, the limits or the actuation, but not when
  // confidence alone moved.
  const RecCase cases[] = {
      {"agree raises", jp("p", "c", K::REVOLUTE, 0.5, z), op("revolute", 0.0), K::REVOLUTE, 0.86, "default",
       "agree", z},
      {"agree keeps higher", jp("p", "c", K::REVOLUTE, 0.95, z), op("revolute"), K::REVOLUTE, 0.95, "default",
       "agree", z},
      {"rev->cont flip", with_limits(jp("p", "c", K::REVOLUTE, 0.95, z, "brep:coaxial-pair"), {-1, 1}),
       op("continuous", 0.2, "x", -90, 90, true), K::CONTINUOUS, 0.95, "vlm:haiku(brep:coaxial-pair)",
       "refine-rev-cont", z, std::nullopt, true},
      {"protected never re-typed", jp("p", "c", K::REVOLUTE, 0.5, z, "library:servo"), op("continuous"), K::REVOLUTE,
       0.5, "library:servo", "keep-engine", z},
      {"confident engine disputed", jp("p", "c", K::PRISMATIC, 0.9, z, "ml:tier1"), op("revolute", 0.8),
       K::PRISMATIC, 0.84, "ml:tier1", "keep-engine", z, std::nullopt, std::nullopt, true},
      {"unsure model no dispute", jp("p", "c", K::PRISMATIC, 0.9, z, "ml:tier1"), op("revolute", 0.69),
       K::PRISMATIC, 0.9, "ml:tier1", "keep-engine", z},
      {"bar is inclusive", jp("p", "c", K::PRISMATIC, 0.85, z), op("revolute", 0.7), K::PRISMATIC, 0.84, "default",
       "keep-engine", z, std::nullopt, std::nullopt, true},
      {"adopt with label axis", jp("p", "c", K::FIXED, 0.5), op("revolute", 0.9, "z"), K::REVOLUTE, 0.86,
       "vlm:haiku(default)", "adopt-vlm", z},
      {"no axis, no adoption", jp("p", "c", K::FIXED, 0.5), op("revolute", 0.9, "unsure", -90, 90, true), K::FIXED,
       0.5, "default", "skip-no-axis"},
      {"engine axis kept", jp("p", "c", K::REVOLUTE, 0.5, y), op("prismatic", 0.9, "x"), K::PRISMATIC, 0.86,
       "vlm:haiku(default)", "adopt-vlm", y},
      {"spherical clears axis", with_limits(jp("p", "c", K::REVOLUTE, 0.5, z), {-1, 1}), op("spherical"),
       K::SPHERICAL, 0.86, "vlm:haiku(default)", "adopt-vlm", std::nullopt, std::pair{-1.0, 1.0}},
      {"none changes no kind", jp("p", "c", K::REVOLUTE, 0.5, z), op("none", 0.9, "x", -90, 90, false), K::REVOLUTE,
       0.5, "vlm:haiku(default)", "noop", z, std::pair{-pi2, pi2}, false},
      {"reversed degrees", jp("p", "c", K::REVOLUTE, 0.9, z, "brep:x"), op("revolute", 0.9, "z", 30, -30),
       K::REVOLUTE, 0.9, "vlm:haiku(brep:x)", "agree", z,
       std::pair{-0.5235987755982988, 0.5235987755982988}},
      {"millimetres", jp("p", "c", K::PRISMATIC, 0.9, z), op("prismatic", 0.9, "z", 0, 150), K::PRISMATIC, 0.9,
       "vlm:haiku(default)", "agree", z, std::pair{0.0, 0.15}},
      {"one bound is none", jp("p", "c", K::PRISMATIC, 0.9, z), op("prismatic", 0.9, "z", 0), K::PRISMATIC, 0.9,
       "default", "agree", z},
      {"non-finite bound is none", jp("p", "c", K::PRISMATIC, 0.9, z), op("prismatic", 0.9, "z", 0, inf),
       K::PRISMATIC, 0.9, "default", "agree", z},
      {"declared limits stay", jp("p", "c", K::REVOLUTE, 0.9, z, "contract:declared"), op("revolute", 0.9, "z", 0, 9),
       K::REVOLUTE, 0.9, "contract:declared", "agree", z},
      {"mate limits stay", jp("p", "c", K::REVOLUTE, 0.9, z, "sw:mate-hinge"), op("revolute", 0.9, "z", 0, 9),
       K::REVOLUTE, 0.9, "sw:mate-hinge", "agree", z},
      {"ap242 limits filled", jp("p", "c", K::REVOLUTE, 0.9, z, "step:ap242-x"), op("revolute", 0.9, "z", -90, 90),
       K::REVOLUTE, 0.9, "vlm:haiku(step:ap242-x)", "agree", z, std::pair{-pi2, pi2}},
      {"multipose neither re-typed nor re-limited", with_limits(jp("p", "c", K::PRISMATIC, 0.5, z, "multipose:x"), {0, 1}),
       op("revolute", 0.9, "z", -90, 90), K::PRISMATIC, 0.5, "multipose:x", "keep-engine", z, std::pair{0.0, 1.0}},
      {"engine intent kept", [&] {
         // Built in a lambda because jp cannot set actuated. The engine's true has to survive the
         // model's false: the model fills a missing intent and does not overrule a stated one.
         auto j = jp("p", "c", K::REVOLUTE, 0.9, z, "vlm:old");
         j.actuated = true;
         return j;
       }(),
       op("revolute", 0.9, "z", std::nullopt, std::nullopt, false), K::REVOLUTE, 0.9, "vlm:old", "agree", z,
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    // The first joint has no opinion under its child name, which shows that reconcile finds joints
    // by child and leaves the others as they were.
    std::vector<JointPrediction> joints{jp("p", "other", JointKind::REVOLUTE, 0.3, z), c.joint};
    // A copy and not a reference, because reconcile edits the vector in place and a reference
    // would compare the joint with itself.
    const JointPrediction untouched = joints[0];
    const Json report = reconcile(joints, Opinions{{"c", c.op}});
    const JointPrediction& j = joints[1];
    EXPECT_EQ(joints[0], untouched) << c.name;
    EXPECT_EQ(j.kind, c.kind) << c.name;
    EXPECT_DOUBLE_EQ(j.confidence, c.conf) << c.name;
    EXPECT_EQ(j.source, c.source) << c.name;
    EXPECT_EQ(j.axis, c.axis) << c.name;
    EXPECT_EQ(j.limits, c.limits) << c.name;
    EXPECT_EQ(j.actuated, c.actuated) << c.name;
    EXPECT_EQ(j.parent, "p") << c.name;
    ASSERT_EQ(report["opinions"].size(), 1u) << c.name;
    EXPECT_EQ(report["opinions"][0]["action"], c.action) << c.name;
    // The report's engine_kind is compared with the kind the joint ends up with. In "adopt with
    // label axis" the joint starts FIXED and the report is expected to say revolute.
    EXPECT_EQ(report["opinions"][0]["engine_kind"], std::string(to_string(c.kind))) << c.name;
    EXPECT_EQ(report["disagreements"].size(), c.disputed ? 1u : 0u) << c.name;
  }
}

TEST(VlmReconcile, ReportCountsAndTag) {
  // Joint a agrees and receives limits and intent. Joint b is fixed at 0.5 and is re-typed to
  // prismatic along x with limits from 0 to 100 mm. Joint n has no opinion and enters no count,
  // hence one agreement, one adoption, two limits filled and one intent.
  std::vector<JointPrediction> joints{jp("p", "a", JointKind::REVOLUTE, 0.5, Triple{0, 0, 1}),
                                      jp("p", "b", JointKind::FIXED, 0.5), jp("p", "n", JointKind::FIXED, 0.5)};
  VlmJointOpinion a = op("revolute", 0.9, "z", -90, 90, true);
  a.child = "a";
  VlmJointOpinion b = op("prismatic", 0.9, "x", 0, 100);
  b.child = "b";
  const Json r = reconcile(joints, Opinions{{"a", a}, {"b", b}});
  // Searching backwards from position 0 can match at the very start or not at all, so a result of
  // 0 means the text begins with this prefix. That pins the order of the keys as well as their
  // values.
  EXPECT_EQ(dump_json(r, JsonStyle::Compact).rfind(
                R"({"agree":1,"adopted":1,"refined":0,"kept_engine":0,"limits_filled":2,"intent_filled":1,)", 0),
            0u);
  EXPECT_EQ(r["intent_filled"], 1);
  EXPECT_EQ(r["opinions"].size(), 2u);
  EXPECT_EQ(vlm_tag(""), "vlm:haiku(default)");
  // Tagging is idempotent: a source that already carries the tag is returned as it is, so a second
  // pass does not nest one tag inside another.
  EXPECT_EQ(vlm_tag("vlm:haiku(x)"), "vlm:haiku(x)");
}

}  // namespace
}  // namespace kinemora::vlm
