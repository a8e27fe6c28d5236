// Name and shape priors: type suggestions, limit ranges, the table loader and
// the pass over a conversion's joints.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>

#include "geometry/shapes.hpp"
#include "kinemora/joints/limits.hpp"
#include "kinemora/priors/semantic_prior.hpp"
#include "support/box_mesh.hpp"
#include "support/joint_builder.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::priors {
namespace {

// Gives the exact full turn; the placeholder cases below measure their distance from it.
constexpr double kPi = std::numbers::pi;

// The two tokens disagree on purpose. Alone each is clear, but a name with both pools the counts:
// 36 continuous and 14 revolute out of 50.
Json wheel_hub_table() {
  return Json::parse(R"({"tokens": {
    "wheel": {"n": 40, "types": {"continuous": 36, "revolute": 4}},
    "hub": {"n": 10, "types": {"revolute": 10}}}})");
}

// Confidence grows in a straight line with purity, from 0.55 at purity 0.6 to 0.84 at purity 1.
// For the wheel, 36 of 40 is 0.9, and 0.55 + 0.725 * (0.9 - 0.6) = 0.7675. "left" has no row and
// adds nothing.
TEST(SuggestType, WorkedExamples) {
  const Json table = wheel_hub_table();
  const auto wheel = suggest_type("left_wheel", &table);
  ASSERT_TRUE(wheel);
  EXPECT_EQ(wheel->type, "continuous");
  EXPECT_EQ(wheel->kind, JointKind::CONTINUOUS);
  EXPECT_DOUBLE_EQ(wheel->purity, 0.9);
  EXPECT_DOUBLE_EQ(wheel->confidence, 0.7675);
  EXPECT_EQ(wheel->support, 40);
  EXPECT_EQ(wheel->tokens, std::vector<std::string>{"wheel"});

  // Pooled purity is 36 / 50 = 0.72, and 0.55 + 0.725 * 0.12 = 0.637. The hub does not change the
  // type, but it lowers the confidence while raising the support.
  const auto hub = suggest_type("left_wheel_hub", &table);
  ASSERT_TRUE(hub);
  EXPECT_EQ(hub->type, "continuous");
  EXPECT_DOUBLE_EQ(hub->purity, 0.72);
  EXPECT_DOUBLE_EQ(hub->confidence, 0.637);
  EXPECT_EQ(hub->support, 50);
  EXPECT_EQ(hub->tokens, (std::vector<std::string>{"wheel", "hub"}));

  // A repeated token is counted each time it occurs, so the support doubles to 80 while 72 of 80
  // leaves the purity at 0.9.
  const auto twice = suggest_type("wheel_wheel", &table);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->support, 80);
  EXPECT_EQ(twice->tokens, (std::vector<std::string>{"wheel", "wheel"}));
  EXPECT_EQ(to_json(*wheel).dump(),
            R"({"type":"continuous","kind":"continuous","confidence":0.7675,"purity":0.9,"support":40,"tokens":["wheel"]})");
}

TEST(SuggestType, SupportTotalPurityAndKindFloors) {
  struct Case {
    const char* entry;
    std::optional<double> confidence;  // none: no suggestion
  };
  // Four gates are tried on both sides where there is a limit: the row's "n" must be at least 8,
  // the type counts must total at least 12, the leading type must hold at least 0.6 of them, and
  // it must be a known joint kind. "n" and the counts are separate numbers, so the first two rows
  // differ in "n" alone.
  const std::vector<Case> cases = {
      {R"({"n": 7, "types": {"revolute": 20}})", std::nullopt},          // entry below its support floor
      {R"({"n": 8, "types": {"revolute": 20}})", 0.84},                  // exactly at it
      {R"({"n": 11, "types": {"revolute": 11}})", std::nullopt},         // total 11
      {R"({"n": 12, "types": {"revolute": 12}})", 0.84},                 // total 12
      {R"({"n": 20, "types": {"fixed": 8, "revolute": 12}})", 0.55},     // purity exactly 0.6
      {R"({"n": 20, "types": {"fixed": 9, "revolute": 11}})", std::nullopt},
      {R"({"n": 30, "types": {"floating": 30}})", std::nullopt},         // no such joint kind
      {R"({"n": 30, "types": {"revolute": "30"}})", std::nullopt},       // a count that is not a number
  };
  for (const auto& c : cases) {
    Json table = Json::object();
    table["tokens"]["hinge"] = Json::parse(c.entry);
    const auto s = suggest_type("door_hinge", &table);
    // An assertion that stops the test, because the block below reads both optionals.
    ASSERT_EQ(s.has_value(), c.confidence.has_value()) << c.entry;
    if (s) {
      EXPECT_DOUBLE_EQ(s->confidence, *c.confidence) << c.entry;
    }
  }
  const Json empty = Json::object();
  EXPECT_FALSE(suggest_type("left_wheel", &empty));  // a passed empty table is used as it is
}

// The three figures that select a shape bucket. In the tests below 0.9, 0.1, 0.05 lands in
// "disc|sym" and 0.2, 0.1, 0.05 in "rod|sym"; just the first figure differs.
Json features(double emid, double emin, double gap) {
  return Json{{"extent_ratio_mid", emid}, {"extent_ratio_min", emin}, {"inertia_gap_min", gap}};
}

// A shape is weaker evidence than a name: at purity 1 it gives 0.78, where a name gives 0.84. It
// also needs more support, a total of 20 against 12. The rod row shows that the total comes from
// the type counts, since its "n" of 25 does not help.
TEST(SuggestTypeShape, BucketSupportAndConfidence) {
  Json table = Json::parse(R"({"tokens": {}, "shapes": {
      "disc|sym": {"n": 20, "types": {"continuous": 20}},
      "rod|sym": {"n": 25, "types": {"revolute": 19}}}})");
  const auto disc = suggest_type_shape(features(0.9, 0.1, 0.05), &table);
  ASSERT_TRUE(disc);
  EXPECT_EQ(disc->type, "continuous");
  EXPECT_DOUBLE_EQ(disc->confidence, 0.78);
  EXPECT_DOUBLE_EQ(disc->purity, 1.0);
  EXPECT_EQ(disc->support, 20);
  EXPECT_EQ(disc->shape, "disc|sym");
  EXPECT_FALSE(suggest_type_shape(features(0.2, 0.1, 0.05), &table));  // counts total 19
  EXPECT_FALSE(suggest_type_shape(std::nullopt, &table));
}

TEST(SuggestLimits, TokenShapeAndTypeWideTiers) {
  // The "n" inside a limits entry is the one that decides, not the row's own, which is 9 for each
  // token here. Six samples are enough and five are not, as slide and rail show.
  const Json table = Json::parse(R"({
    "tokens": {
      "slide": {"n": 9, "limits": {"prismatic": {"lower": 0.0, "upper": 0.25, "n": 6}}},
      "rail": {"n": 9, "limits": {"prismatic": {"lower": 0.0, "upper": 0.5, "n": 5}}},
      "arm": {"n": 9, "limits": {"revolute": {"lower": -1.0, "upper": 1.0, "n": 8}}},
      "link": {"n": 9, "limits": {"revolute": {"lower": -2.0, "upper": 2.0, "n": 8}}},
      "flat": {"n": 9, "limits": {"revolute": {"lower": 0.5, "upper": 0.5, "n": 9}}},
      "broken": {"n": 9, "limits": {"revolute": {"n": 9}}}},
    "shapes": {"rod|sym": {"n": 30, "limits": {"revolute": {"lower": -0.5, "upper": 0.5, "n": 6}}}},
    "global_limits": {"revolute": {"lower": -1.57, "upper": 1.57, "n": 40}}})");
  using L = std::optional<Limits>;
  EXPECT_EQ(suggest_limits("slide", JointKind::PRISMATIC, &table), L({0.0, 0.25}));
  EXPECT_EQ(suggest_limits("rail", JointKind::PRISMATIC, &table), std::nullopt);  // n 5, no type-wide entry
  EXPECT_EQ(suggest_limits("arm_link", JointKind::REVOLUTE, &table), L({-1.0, 1.0}));  // equal n: the earlier
  EXPECT_EQ(suggest_limits("elbow", JointKind::REVOLUTE, &table), L({-1.57, 1.57}));
  // The last argument turns the type-wide fallback off, so a caller can tell a range tied to the
  // name from a generic one.
  EXPECT_EQ(suggest_limits("elbow", JointKind::REVOLUTE, &table, false), std::nullopt);
  // A range of zero width is no use as a limit, but the token still matched, so the search ends
  // here and does not go on to -1.57 to 1.57.
  EXPECT_EQ(suggest_limits("flat", JointKind::REVOLUTE, &table), std::nullopt);  // hides the type-wide range
  EXPECT_EQ(suggest_limits("slide", JointKind::CONTINUOUS, &table), std::nullopt);
  // Nine samples pass the support gate, and then the missing bounds throw. A malformed row is
  // reported and not treated as an absent one.
  EXPECT_THROW(suggest_limits("broken", JointKind::REVOLUTE, &table), std::invalid_argument);
  EXPECT_EQ(suggest_limits_shape(features(0.2, 0.1, 0.05), JointKind::REVOLUTE, &table), L({-0.5, 0.5}));
  // The rod row has limits for revolute alone; a range is not borrowed from another joint kind.
  EXPECT_EQ(suggest_limits_shape(features(0.2, 0.1, 0.05), JointKind::PRISMATIC, &table), std::nullopt);
  EXPECT_EQ(suggest_limits_shape(std::nullopt, JointKind::REVOLUTE, &table), std::nullopt);
}

TEST(PlaceholderLimits, OnlyAbsentOrTheFullTurnRevolute) {
  struct Case {
    JointKind kind;
    std::optional<Limits> limits;
    bool placeholder;
  };
  // The match has a small tolerance: 3.1412 is about 0.0004 short of pi and passes, while 3.1405
  // is about 0.0011 short and fails, even when just one end is off. Reversed bounds fail too, and
  // so does the same range on any kind but revolute. Widening the tolerance to take in 3.14 would
  // let the pass overwrite ranges that these cases treat as real.
  const std::vector<Case> cases = {
      {JointKind::FIXED, std::nullopt, true},
      {JointKind::PRISMATIC, std::nullopt, true},
      {JointKind::REVOLUTE, Limits{-kPi, kPi}, true},
      {JointKind::REVOLUTE, Limits{-3.1412, 3.1412}, true},
      {JointKind::REVOLUTE, Limits{-3.1405, kPi}, false},
      {JointKind::REVOLUTE, Limits{-3.14, 3.14}, false},
      {JointKind::REVOLUTE, Limits{kPi, -kPi}, false},
      {JointKind::PRISMATIC, Limits{-kPi, kPi}, false},
      {JointKind::CONTINUOUS, Limits{-kPi, kPi}, false},
  };
  for (const auto& c : cases) {
    JointPrediction j;
    j.kind = c.kind;
    j.limits = c.limits;
    EXPECT_EQ(joints::is_placeholder_limits(j), c.placeholder) << to_string(c.kind);
  }
}

TEST(PriorTables, SwitchLoaderCacheAndWarnings) {
  for (const char* v : {"0", "true", "", " 1"}) {
    testing::ScopedEnv env("KINEMORA_NO_PRIORS", v);
    EXPECT_TRUE(priors_enabled()) << '"' << v << '"';
  }
  {
    // The inner block ends the override before the loader checks start.
    testing::ScopedEnv env("KINEMORA_NO_PRIORS", "1");
    EXPECT_FALSE(priors_enabled());
  }
  testing::TempDir dir;
  const auto write = [&](const char* name, const char* text) {
    const auto p = dir / name;
    std::ofstream(p) << text;
    return p;
  };
  clear_prior_caches();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(load_priors(dir / "absent.json")->empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // missing data is normal

  const auto array = write("array.json", "[1, 2]");
  // "tokens" is the required key: without it the whole table is refused, although its "shapes"
  // part is well formed.
  const auto no_tokens = write("shapes_only.json", R"({"shapes": {}})");
  const auto garbage = write("garbage.json", "{not json");
  ::testing::internal::CaptureStderr();
  // The array file comes twice, with the cache cleared in between, so it is really read again. The
  // record of files already warned about must therefore survive clear_prior_caches.
  for (const auto& p : {array, no_tokens, garbage, array}) {
    clear_prior_caches();  // read the file again: the warning must not repeat
    EXPECT_TRUE(load_priors(p)->empty()) << p;
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Equal first and last positions mean that the name occurs no more than once in the captured
  // text.
  EXPECT_EQ(err.find("array.json"), err.rfind("array.json")) << err;
  EXPECT_NE(err.find("shapes_only.json"), std::string::npos);
  EXPECT_NE(err.find("garbage.json"), std::string::npos);

  const auto good = write("good.json", wheel_hub_table().dump().c_str());
  const TablePtr first = load_priors(good);
  std::filesystem::remove(good);
  // With the file removed, only the cache can supply this pointer.
  EXPECT_EQ(load_priors(good).get(), first.get());  // cached: the file is not read again
  EXPECT_TRUE(suggest_type("left_wheel", first.get()));
  clear_prior_caches();
}

TEST(PriorTables, ConcurrentFirstLoadsAllSeeACompleteTable) {
  testing::TempDir dir;
  std::ofstream(dir / "t.json") << wheel_hub_table().dump();
  // An empty cache makes the threads compete for the first load; with the table already cached
  // there would be nothing to race for.
  clear_prior_caches();
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them. No lock is needed here.
  std::vector<TablePtr> got(8);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop goes on changing it. The rest is captured by
  // reference and must outlive the joins below.
  for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = load_priors(dir / "t.json"); });
  for (auto& t : threads) t.join();
  // Contents are compared and not pointers: a thread may end up with its own copy, but never with
  // a partly filled table.
  for (const auto& t : got) EXPECT_EQ(*t, wheel_hub_table());
  clear_prior_caches();
}

// A joint of a conversion: fixed and uncertain unless the test says otherwise.
JointPrediction joint(const std::string& child, JointKind kind, const std::string& source, double confidence = 0.5) {
  // A moving joint is given the z axis, while the promotion tests expect y, so a y axis there can
  // only have come from the derivation.
  return kinemora::testing::joint("base", child, kind).source(source).confidence(confidence).axis_if_moving({0.0, 0.0, 1.0});
}

// The mesh is a plain box; the cylinder along y exists in the B-rep features alone. That makes it
// the one source from which the default derivation can take an axis.
AssemblyPart part_with_cylinder(const std::string& name) {
  AssemblyPart p{testing::box_part_mesh(name, {0, 0, 0}, {0.1, 0.02, 0.1}), -1};
  BRepFeatures brep;
  brep.cylinders.push_back(CylinderFeature{{0, 0, 0}, {0, 1, 0}, 0.05, 0.01});
  p.mesh.brep = brep;
  return p;
}

// The counts are set against the gates. Hinge is 16 of 20, purity 0.8; slide totals 12, just
// enough; cover and guard together are 38 fixed of 40, purity 0.95. Hinge and slide are the rows
// with a range, so they are the ones that can fill limits.
Json pass_table() {
  return Json::parse(R"({"tokens": {
    "hinge": {"n": 20, "types": {"fixed": 4, "revolute": 16},
              "limits": {"revolute": {"lower": -1.0, "upper": 2.0, "n": 10}}},
    "wheel": {"n": 40, "types": {"continuous": 36, "revolute": 4}},
    "cover": {"n": 20, "types": {"fixed": 18, "revolute": 2}},
    "guard": {"n": 20, "types": {"fixed": 20}},
    "plate": {"n": 19, "types": {"fixed": 19}},
    "slide": {"n": 12, "types": {"prismatic": 12},
              "limits": {"prismatic": {"lower": 0.0, "upper": 0.3, "n": 6}}}}})");
}

// Answers y for whatever part it is given, so a promotion refused while it is in use was refused
// for some reason other than a failed derivation.
const AxisFn kAlongY = [](const AssemblyPart&) { return std::optional<Triple>(Triple{0.0, 1.0, 0.0}); };

TEST(SemanticPriorPass, PromotesOnlyUncertainFixedJointsWithAnAxis) {
  const Json table = pass_table();
  // The second part has no B-rep at all. kAlongY would still hand it an axis, so its staying fixed
  // shows that the pass looks for cylinders before it relies on the derivation.
  const std::vector<AssemblyPart> parts = {part_with_cylinder("door_hinge"),
                                           AssemblyPart{testing::box_part_mesh("lid_hinge", {0, 0, 0}, {1, 1, 1}), -1}};
  struct Case {
    std::string child;
    std::string source;
    double confidence;
    bool promoted;
  };
  // "hinge": revolute, purity 0.8, confidence 0.695.
  const std::vector<Case> cases = {
      {"door_hinge", "geometric:fixed-default", 0.5, true},
      {"door_hinge", "geometric:fixed-default", 0.6, true},
      {"door_hinge", "geometric:fixed-default", 0.61, false},  // too confident a fixed joint
      {"door_hinge", "brep:rigid-contact", 0.5, false},        // a measured B-rep reading stays
      {"lid_hinge", "geometric:fixed-default", 0.5, false},    // no B-rep cylinders: no axis
      {"unknown_hinge", "geometric:fixed-default", 0.5, false},
  };
  for (const auto& c : cases) {
    std::vector<JointPrediction> joints = {joint(c.child, JointKind::FIXED, c.source, c.confidence)};
    // The table and the derivation are passed in, so the result does not depend on installed data
    // or on how an axis is really found.
    const Json report = apply_semantic_priors(parts, joints, {.priors = &table, .derive_axis = kAlongY});
    EXPECT_EQ(report["promoted"], c.promoted ? 1 : 0) << c.child << " " << c.source << " " << c.confidence;
    if (!c.promoted) {
      EXPECT_EQ(joints[0].kind, JointKind::FIXED);
      continue;
    }
    EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
    EXPECT_EQ(joints[0].axis, (Triple{0.0, 1.0, 0.0}));
    // The prior's confidence replaces the joint's own: 0.55 + 0.725 * (0.8 - 0.6) = 0.695.
    EXPECT_DOUBLE_EQ(joints[0].confidence, 0.695);
    EXPECT_EQ(joints[0].source, "corpus:prior(revolute)");
    // The range is filled in the same call, so promotion has to come before the limits step: a
    // fixed joint has no revolute range to look up.
    EXPECT_EQ(joints[0].limits, (Limits{-1.0, 2.0}));
    EXPECT_EQ(report["events"][0].dump(), R"({"child":"door_hinge","action":"promote","to":"revolute","by":"name"})");
  }
  // An axis that cannot be derived: nothing is promoted, whatever the prior says.
  const AxisFn none = [](const AssemblyPart&) { return std::optional<Triple>(); };
  // One vector serves both calls below. The first must leave the joint fixed, or the second would
  // have nothing to promote.
  std::vector<JointPrediction> joints = {joint("door_hinge", JointKind::FIXED, "geometric:fixed-default")};
  EXPECT_EQ(apply_semantic_priors(parts, joints, {.priors = &table, .derive_axis = none})["promoted"], 0);
  // The default derivation takes the axle of the B-rep cylinder.
  EXPECT_EQ(apply_semantic_priors(parts, joints, {.priors = &table})["promoted"], 1);
  ASSERT_TRUE(joints[0].axis);
  // The sign of a cylinder's axis is arbitrary, so just its direction along y is checked.
  EXPECT_NEAR(std::abs((*joints[0].axis)[1]), 1.0, 1e-9);
}

// Mesh parts have no cylinders: a name that says the pair turns promotes it
// on the axis of the band where the two meet when one of the two is round
// there (a square-ended bar lying on a round housing, which the geometry
// alone leaves fixed), the joint's point moved onto that axis; a bar lying
// on a flat plate has no such band and stays fixed, whatever its name.
TEST(SemanticPriorPass, NamedMeshPartTurnsAboutTheRoundBandWhereItMeetsItsParent) {
  namespace shapes = geometry::shapes;
  // Knee is added with 36 of 36 revolute, so the name is as clear as it can be and whatever stops
  // a promotion must be the geometry.
  Json table = pass_table();
  table["tokens"]["knee"] = Json::parse(R"({"n": 36, "types": {"revolute": 36}})");
  // A slab from z -0.03 to -0.02 with a round boss of radius 0.025 on it, reaching z 0. The plate
  // below also ends at z 0 and the bar starts there, so in both set-ups the bar rests on its
  // parent and what differs is the outline under it.
  const geometry::TriMesh housing = shapes::concatenate(
      {shapes::box(geometry::Vec3(0.06, 0.18, 0.01), geometry::Vec3(0, 0.07, -0.025)),
       shapes::translated(shapes::cylinder(0.025, 0.02, 64), geometry::Vec3(0, 0, -0.01))});
  const geometry::TriMesh plate = shapes::box(geometry::Vec3(0.06, 0.18, 0.02), geometry::Vec3(0, 0.07, -0.01));
  const geometry::TriMesh bar = shapes::box(geometry::Vec3(0.05, 0.175, 0.012), geometry::Vec3(0, -0.0625, 0.006));
  for (const bool round_parent : {true, false}) {
    // Of the four combinations one promotes: the knee on the housing. The cover has the same round
    // contact but a name that says fixed, so neither the shape nor the name is enough alone.
    for (const std::string child : {"knee_bar", "cover_bar"}) {
      SCOPED_TRACE(child + (round_parent ? " on the housing" : " on the plate"));
      const std::vector<AssemblyPart> parts = {AssemblyPart{shapes::as_part("base", round_parent ? housing : plate), -1},
                                               AssemblyPart{shapes::as_part(child, bar), 0}};
      // The starting point lies 0.005 off the boss axis, since 0.004 and 0.003 are the legs of a
      // right triangle. The check near the end that it is within 0.001 of the axis therefore
      // proves that the point was moved.
      std::vector<JointPrediction> joints = {
          kinemora::testing::joint("base", child, JointKind::FIXED).source("geometric:fixed-default").confidence(0.5).at({0.004, -0.003, 0.0})};
      const Json report = apply_semantic_priors(parts, joints, {.priors = &table});
      if (!round_parent || child != "knee_bar") {
        EXPECT_EQ(report["promoted"], 0);
        EXPECT_EQ(joints[0].kind, JointKind::FIXED);
        continue;
      }
      EXPECT_EQ(report["promoted"], 1);
      EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
      EXPECT_EQ(joints[0].source, "corpus:prior(revolute)");
      ASSERT_TRUE(joints[0].axis);
      EXPECT_NEAR(std::abs((*joints[0].axis)[2]), 1.0, 1e-3);
      EXPECT_NEAR(std::hypot(joints[0].origin_xyz[0], joints[0].origin_xyz[1]), 0.0, 1e-3);
    }
  }
}

TEST(SemanticPriorPass, PromotedSlidesKeepTheirTravelUnknownUntilARangeIsFound) {
  Json table = pass_table();
  // Ram has type counts but no limits entry, so it can be promoted and still have nothing to fill
  // its travel with.
  table["tokens"]["ram"] = Json::parse(R"({"n": 12, "types": {"prismatic": 12}})");
  const std::vector<AssemblyPart> parts = {part_with_cylinder("drawer_slide"), part_with_cylinder("ram")};
  std::vector<JointPrediction> joints = {joint("drawer_slide", JointKind::FIXED, "geometric:fixed-default"),
                                         joint("ram", JointKind::FIXED, "geometric:fixed-default")};
  const Json report = apply_semantic_priors(parts, joints, {.priors = &table, .derive_axis = kAlongY});
  EXPECT_EQ(report["promoted"], 2);
  EXPECT_EQ(report["limits_filled"], 1);
  EXPECT_EQ(joints[0].kind, JointKind::PRISMATIC);
  EXPECT_EQ(joints[0].limits, (Limits{0.0, 0.3}));
  EXPECT_EQ(joints[1].kind, JointKind::PRISMATIC);
  // The travel stays absent: an invented stroke would look like a measured one to whatever reads
  // the joint later.
  EXPECT_FALSE(joints[1].limits);
}

TEST(SemanticPriorPass, RefinesVetoesAndFills) {
  const Json table = pass_table();
  // Most joints here differ by source, which decides what the pass may touch. The checks below
  // refer to them by position.
  std::vector<JointPrediction> joints = {
      joint("wheel_l", JointKind::REVOLUTE, "brep:coaxial-pair", 0.7),
      joint("wheel_r", JointKind::REVOLUTE, "human:review", 0.7),
      joint("wheel_b", JointKind::REVOLUTE, "corpus:prior(revolute)", 0.7),
      joint("cover_guard", JointKind::REVOLUTE, "geometric:contact", 0.6),
      joint("cover_plate", JointKind::REVOLUTE, "brep:telescoping", 0.6),
      joint("door_hinge", JointKind::REVOLUTE, "geometric:contact"),
      joint("drawer_slide", JointKind::PRISMATIC, "geometric:contact"),
      joint("tray_slide", JointKind::PRISMATIC, "multipose:solve"),
  };
  // The full-turn placeholder on two joints with different fates: joint 0 becomes continuous and
  // loses it, while joint 5 stays revolute and has it replaced by the hinge range.
  joints[0].limits = joints[5].limits = Limits{-kPi, kPi};
  // No parts are passed: refining, vetoing and filling work from names alone, and just promotion
  // needs geometry.
  const Json report = apply_semantic_priors({}, joints, {.priors = &table});
  EXPECT_EQ(joints[0].kind, JointKind::CONTINUOUS);
  EXPECT_FALSE(joints[0].limits);
  EXPECT_EQ(joints[0].axis, (Triple{0.0, 0.0, 1.0}));
  // The earlier source is kept after the bar, so it stays visible what the geometry had said.
  // Joint 2 already had a corpus source, which is left as it is and not nested.
  EXPECT_EQ(joints[0].source, "corpus:prior(continuous|brep:coaxial-pair)");
  EXPECT_EQ(joints[1].kind, JointKind::REVOLUTE);  // a person decided
  EXPECT_EQ(joints[2].kind, JointKind::CONTINUOUS);
  EXPECT_EQ(joints[2].source, "corpus:prior(revolute)");
  // cover (18 fixed of 20) + guard (20 of 20): purity 0.95, support 40.
  EXPECT_EQ(joints[3].kind, JointKind::FIXED);
  // A fixed joint has no axis, so a veto must clear the old one along with the kind.
  EXPECT_FALSE(joints[3].axis);
  EXPECT_EQ(joints[3].source, "corpus:veto(cover+guard|geometric:contact)");
  // By the same line as above, 0.55 + 0.725 * 0.35 = 0.80375, kept to four decimals.
  EXPECT_DOUBLE_EQ(joints[3].confidence, 0.8037);
  EXPECT_EQ(joints[4].kind, JointKind::REVOLUTE);  // not a source a veto may override
  EXPECT_EQ(joints[5].limits, (Limits{-1.0, 2.0}));
  EXPECT_EQ(joints[6].limits, (Limits{0.0, 0.3}));
  EXPECT_FALSE(joints[7].limits);  // measured joints keep their (absent) limits
  // Refined are joints 0 and 2, vetoed is joint 3, and filled are joints 5 and 6. Limit fills are
  // counted but add no event, so the list has three entries, in joint order.
  EXPECT_EQ(report.dump(),
            R"({"promoted":0,"refined":2,"vetoed":1,"limits_filled":2,"shape_used":0,"events":[)"
            R"({"child":"wheel_l","action":"refine-continuous"},{"child":"wheel_b","action":"refine-continuous"},)"
            R"({"child":"cover_guard","action":"veto","from":"geometric:contact","tokens":["cover","guard"],"purity":0.95}]})");

  // Sure geometry outweighs a name: the same rigid-sounding child at 0.9 or
  // more keeps its hinge; just below, the name still vetoes it.
  for (const double confidence : {0.95, 0.9, 0.89}) {
    std::vector<JointPrediction> hinge = {joint("cover_guard", JointKind::REVOLUTE, "brep:coaxial-pair", confidence)};
    const Json vetoes = apply_semantic_priors({}, hinge, {.priors = &table});
    EXPECT_EQ(vetoes["vetoed"], confidence < 0.9 ? 1 : 0) << confidence;
    EXPECT_EQ(hinge[0].kind, confidence < 0.9 ? JointKind::FIXED : JointKind::REVOLUTE) << confidence;
  }

  // Switched off or without a table: nothing changes.
  std::vector<JointPrediction> again = {joint("wheel_l", JointKind::REVOLUTE, "geometric")};
  const Json empty = Json::object();
  EXPECT_EQ(apply_semantic_priors({}, again, {.enabled = false, .priors = &table})["refined"], 0);
  EXPECT_EQ(apply_semantic_priors({}, again, {.priors = &empty})["refined"], 0);
  EXPECT_EQ(again[0].kind, JointKind::REVOLUTE);
}

// A name's range learned about other robots' zeros (a crank drawn at
// -1.5 rad) that leaves out this joint's zero, the pose it was drawn in,
// gives way to the type-wide range.
TEST(SemanticPriorPass, ARangeBesideTheRestPoseGivesWayToTheTypeWideRange) {
  // Crank has 10 samples, enough for its range to be chosen, so zero lying outside -2.44 to -0.61
  // is the sole reason to pass it over. The type-wide range runs from -1.05 to 1.68 and takes zero
  // in.
  const Json table = Json::parse(R"({"tokens": {
      "crank": {"n": 20, "types": {"revolute": 20}, "limits": {"revolute": {"lower": -2.44, "upper": -0.61, "n": 10}}}},
    "global_limits": {"revolute": {"lower": -1.05, "upper": 1.68, "n": 400}}})");
  std::vector<JointPrediction> joints = {joint("crank", JointKind::REVOLUTE, "geometric:knuckle-axis")};
  // The placeholder is what allows a fill at all; a real range would have been kept.
  joints[0].limits = Limits{-kPi, kPi};
  // This pass counts a type-wide range as an ordinary fill, while the motion pass keeps a separate
  // count for its weak ones.
  EXPECT_EQ(apply_semantic_priors({}, joints, {.priors = &table})["limits_filled"], 1);
  EXPECT_EQ(joints[0].limits, (Limits{-1.05, 1.68}));
}

}  // namespace
}  // namespace kinemora::priors
