/*
 * Checks three passes that edit joint predictions in place from datasheet rows: one sets kind,
 * axis and limits, one snaps axes to an actuator's body, and one gives joints the travel of a
 * nearby servo. Each test builds parts and joints, runs a pass on the fixture's catalog file, and
 * compares joints by index with expected values or with a copy taken beforehand. The passes return
 * records for the joints they changed, so an index into the hits is not an index into the joints.
 * Catalog rows use millimetres and degrees, whereas parts and joint limits use metres and radians.
 */
#include "kinemora/library/catalog_joints.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "library/parts.hpp"
#include "support/joint_builder.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::library {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::box_at;
using kinemora::testing::ring_part;
constexpr double kPi = std::numbers::pi;

// Servo: 54 x 40 x 20 mm body, z its long side.
constexpr const char* kCatalog = R"({"entries": [
  {"name": "608", "class": "bearing", "name_patterns": ["608"], "key_dims_mm": [22, 22, 7], "dim_tol": 0.05,
   "joint": {"type": "revolute", "actuated": false}},
  {"name": "608 loose", "class": "bearing", "name_patterns": ["looseball"], "joint": {"type": "revolute"}},
  {"name": "M3 nut", "class": "fastener", "name_patterns": ["m3nut"], "key_dims_mm": [6, 5, 2.4],
   "joint": {"type": "fixed"}},
  {"name": "wheel bearing", "class": "bearing", "name_patterns": ["spinner"], "key_dims_mm": [30, 30, 9],
   "joint": {"type": "continuous"}},
  {"name": "MG", "class": "servo", "name_patterns": ["mgservo"], "key_dims_mm": [54, 40, 20],
   "joint": {"type": "revolute", "actuated": true, "limits_deg": [0, 180]}},
  {"name": "sym", "class": "servo", "name_patterns": ["symservo"], "joint": {"limits_deg": [-90, 90]}},
  {"name": "passive", "class": "servo", "name_patterns": ["lazyservo"], "joint": {"actuated": false, "limits_deg": [0, 180]}},
  {"name": "slide", "class": "motor", "name_patterns": ["linear"], "joint": {"limits_mm": [0, 50], "limits_deg": [0, 90]}},
  {"name": "door hinge", "class": "hinge", "name_patterns": ["hinge"], "joint": {"type": "revolute", "limits_deg": [0, 90]}},
  {"name": "lidar", "class": "sensor", "name_patterns": ["lidar"], "sensor": {"type": "lidar"}}
]})";

// The cache is emptied before and after each test, so rows loaded by one test cannot answer for
// another.
class CatalogJointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_catalog_cache();
    catalog_ = dir_.write("catalog.json", kCatalog);
    // A malformed row is skipped with a warning instead of failing the read. Without this check, a
    // slip in kCatalog would show up as a puzzling missing match or a shifted row index.
    ASSERT_EQ(read_catalog_file(catalog_).warnings, std::vector<std::string>{});
  }
  void TearDown() override { clear_catalog_cache(); }

  static JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind,
                               std::optional<Triple> axis = std::nullopt,
                               std::optional<Limits> limits = std::nullopt, double confidence = 0.7) {
    // The source matters as much as the geometry: "geometry" marks a value that the catalog may
    // override, while tests that need a protected joint set another source.
    return kinemora::testing::joint(parent, child, kind).axis(axis).limits(limits).confidence(confidence).source("geometry");
  }
  // The servo body, 54 mm along z.
  static AssemblyPart servo(const std::string& name = "mgservo case", const Triple& at = {0, 0, 0}) {
    // In millimetres the sides are 40, 20 and 54, which agree with the MG row's 54, 40, 20 in
    // descending order. The default name also contains "mgservo", so both name and size match.
    return box_at(name, at, {0.040, 0.020, 0.054});
  }

  kinemora::testing::TempDir dir_;
  fs::path catalog_;
};

// The assertion guards the dereference, but it leaves only this helper, and the calling test goes
// on. Components are compared with their sign, so a reversed axis fails.
void expect_axis(const std::optional<Triple>& got, const Triple& want) {
  ASSERT_TRUE(got.has_value());
  for (int i = 0; i < 3; ++i) EXPECT_NEAR((*got)[i], want[i], 1e-9) << i;
}

// These rows match by name and size together and may overrule the predicted kind. Five joints give
// three hits: "looseball" matches by name alone, and "ghost" has no part to identify.
TEST_F(CatalogJointsTest, StrongMatchesSetKindAxisAndLimits) {
  AssemblyPart bearing = ring_part("608 bearing", 0.011, 0.004, 0.007);
  bearing.mesh.brep = BRepFeatures{};
  // The largest cylinder is the one with 9.0 as its last figure, despite its smaller radius. The
  // other one has a usable y direction, so an axis of z shows that the search moves on to the
  // parent and not to the child's next cylinder.
  bearing.mesh.brep->cylinders = {{{0, 0, 0}, {0, 0, 0}, 0.004, 9.0},   // largest, no direction
                                   {{0, 0, 0}, {0, 2, 0}, 0.011, 1.0}};
  AssemblyPart frame = box_at("frame", {0, 0, -0.05}, {0.1, 0.1, 0.02});
  frame.mesh.brep = BRepFeatures{};
  // The direction has length 3, while the expected axis is (0, 0, 1), so an axis taken from a
  // cylinder must be normalised.
  frame.mesh.brep->cylinders = {{{0, 0, 0}, {0, 0, 3}, 0.004, 2.0}};
  const std::vector<AssemblyPart> parts = {frame, bearing, box_at("m3nut", {0, 0, 0}, {0.006, 0.005, 0.0024}),
                                           ring_part("spinner", 0.015, 0.005, 0.009),
                                           ring_part("looseball", 0.011, 0.004, 0.007)};
  std::vector<JointPrediction> joints = {
      joint("frame", "608 bearing", JointKind::FIXED),
      joint("frame", "m3nut", JointKind::REVOLUTE, Triple{0, 0, 1}, Limits{-1, 1}),
      joint("frame", "spinner", JointKind::REVOLUTE, Triple{0, 0, 2}, Limits{-1, 1}),
      joint("frame", "looseball", JointKind::FIXED),  // bearing row without key dimensions
      joint("frame", "ghost", JointKind::REVOLUTE),
  };
  // Set beforehand so that the check below can see the fastener row clear it along with the
  // limits.
  joints[1].limits_source = "geometry:bore";
  const auto hits = apply_library(parts, joints, catalog_);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(to_json(hits[0]), Json({{"child", "608 bearing"}, {"entry", "608"}, {"class", "bearing"},
                                    {"mode", "strong"}}));
  // The child's largest cylinder has no direction: the parent's decides.
  EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
  expect_axis(joints[0].axis, {0, 0, 1});
  EXPECT_EQ(joints[0].source, "library:bearing");
  EXPECT_DOUBLE_EQ(joints[0].confidence, kLibraryConfidence);
  // Comes from the row's "actuated": false; the prediction itself was built without a value for
  // it.
  EXPECT_EQ(joints[0].actuated, false);
  // Fastener: fixed, no axis, no limits, no limits source.
  EXPECT_EQ(joints[1].kind, JointKind::FIXED);
  EXPECT_FALSE(joints[1].axis || joints[1].limits || joints[1].limits_source);
  // Continuous: limits dropped; the axis kept as given.
  EXPECT_EQ(joints[2].kind, JointKind::CONTINUOUS);
  EXPECT_FALSE(joints[2].limits);
  // An axis that is already present is not normalised, unlike the one derived from a cylinder
  // above.
  EXPECT_EQ(joints[2].axis, (Triple{0, 0, 2}));
  // The bearing row without key dimensions leaves a fixed joint of confidence 0.7 exactly as it
  // was.
  EXPECT_EQ(joints[3].kind, JointKind::FIXED);
  EXPECT_EQ(joints[3].source, "geometry");
}

// Here rows add to a prediction without overruling its kind, or stand in for a doubtful one.
// "mgservo arm" matches by name and size, yet its mode is still weak, so a servo row does not turn
// its fixed joint into a moving one.
TEST_F(CatalogJointsTest, WeakEnrichmentAndNameOnlyFallback) {
  const std::vector<AssemblyPart> parts = {box_at("base", {0, 0, 0}, {0.1, 0.1, 0.1}), servo("mgservo arm"),
                                           box_at("symservo", {0, 0, 0}, {0.01, 0.01, 0.01}),
                                           box_at("linear stage", {0, 0, 0}, {0.1, 0.01, 0.01}),
                                           box_at("hinge leaf", {0, 0, 0}, {0.05, 0.05, 0.002}),
                                           box_at("lidar", {0, 0, 0}, {0.05, 0.05, 0.05})};
  // Must stay above kEnrichConfidenceFloor; otherwise the check below could not tell a kept
  // confidence from one raised to the floor.
  const double conf_high = 0.97;
  std::vector<JointPrediction> joints = {
      joint("base", "mgservo arm", JointKind::REVOLUTE, Triple{0, 0, 1}, Limits{-kPi, kPi}, conf_high),
      joint("base", "symservo", JointKind::REVOLUTE, Triple{1, 0, 0}, Limits{-1, 1}),  // inside the datasheet
      joint("base", "mgservo arm", JointKind::FIXED),
      joint("base", "linear stage", JointKind::PRISMATIC, Triple{1, 0, 0}),
      joint("base", "hinge leaf", JointKind::FIXED, std::nullopt, std::nullopt, 0.5),
      joint("base", "hinge leaf", JointKind::FIXED, std::nullopt, std::nullopt, 0.85),
      joint("base", "lidar", JointKind::REVOLUTE, Triple{0, 0, 1}),  // no joint row: no hit
  };
  // The limits -3 to 3 are not inside 0 to pi and would be replaced on a "geometry" joint, so the
  // source is what protects this one. It lands at index 7.
  auto human = joint("base", "mgservo arm", JointKind::REVOLUTE, Triple{0, 0, 1}, Limits{-3, 3});
  human.source = "human";
  joints.push_back(human);
  const auto hits = apply_library(parts, joints, catalog_);
  std::vector<std::string> modes;
  // Several joints share a child. "mgservo arm" appears once although three joints have it as
  // child, and "hinge leaf" once although two do, which shows that the others gave no hit.
  for (const auto& h : hits) modes.push_back(h.child + ":" + h.mode);
  EXPECT_EQ(modes, (std::vector<std::string>{"mgservo arm:weak", "symservo:weak", "linear stage:weak",
                                             "hinge leaf:fallback"}));
  // Weak: limits replaced (the range was not inside the datasheet's), kind
  // and axis kept, a higher confidence kept.
  EXPECT_EQ(joints[0].limits, (Limits{0, kPi}));
  EXPECT_EQ(joints[0].limits_source, "library:servo");
  EXPECT_EQ(joints[0].source, "library:servo");
  // The row's flag is copied onto the joint along with its limits.
  EXPECT_EQ(joints[0].actuated, true);
  EXPECT_DOUBLE_EQ(joints[0].confidence, conf_high);
  // A range inside the datasheet's stays; only source and confidence change.
  EXPECT_EQ(joints[1].limits, (Limits{-1, 1}));
  // The range -1 to 1 lies inside -90 to 90 degrees, about -1.571 to 1.571. As no limits were
  // taken, no limits source is recorded either.
  EXPECT_FALSE(joints[1].limits_source);
  EXPECT_DOUBLE_EQ(joints[1].confidence, kEnrichConfidenceFloor);
  // Compares the whole joint with a freshly built one, so a change to any compared field would
  // show.
  EXPECT_EQ(joints[2], joint("base", "mgservo arm", JointKind::FIXED));
  // Millimetres for a prismatic joint; degrees never.
  EXPECT_EQ(joints[3].limits, (Limits{0, 0.05}));
  // Fallback below the gate's threshold only.
  EXPECT_EQ(joints[4].kind, JointKind::REVOLUTE);
  // The fallback replaces the kind and brings the row's travel with it: 90 degrees become pi / 2.
  EXPECT_EQ(joints[4].limits, (Limits{0, kPi / 2}));
  EXPECT_DOUBLE_EQ(joints[4].confidence, kLibraryConfidence);
  // The same part and row as the joint before it, but at confidence 0.85 instead of 0.5, so the
  // prediction stands.
  EXPECT_EQ(joints[5].kind, JointKind::FIXED);
  // A person's decision is never touched.
  EXPECT_EQ(joints[7], human);
  // No catalog: nothing changes.
  std::vector<JointPrediction> copy = joints;
  // A missing file loads as an empty catalog and raises no error, so the pass must return no hits
  // and leave the joints equal to their copy.
  EXPECT_TRUE(apply_library(parts, copy, dir_ / "missing.json").empty());
  EXPECT_EQ(copy, joints);
}

TEST_F(CatalogJointsTest, DatasheetLimitsReplaceOnlyRangesTheyDoNotContain) {
  // Rows are picked by position: index 4 is the fifth entry of kCatalog, "MG". Inserting a row
  // before it would change what this test checks.
  const CatalogEntry& servo_row = load_catalog(catalog_)->at(4);  // 0..180 degrees
  // An empty limits_source means the field stays unset on the joint; `taken` says whether the
  // datasheet range must replace `before`.
  struct Case {
    std::optional<Limits> before;
    std::string limits_source;
    std::string source;
    bool taken;
  };
  // The datasheet range is 0 to pi. For -0.2 to 3.0 the upper end fits but the lower does not, so
  // it is replaced. The two cases just past pi place the slack between 1e-7 and 1e-5. In the later
  // rows, limits_source decides when it is set and source when it is not.
  const std::vector<Case> cases = {
      {std::nullopt, "", "geometry", true},
      {Limits{-4, 4}, "", "geometry", true},
      {Limits{-0.2, 3.0}, "", "geometry", true},
      {Limits{0.5, 1.0}, "", "geometry", false},       // inside
      {Limits{0, kPi + 1e-7}, "", "geometry", false},  // within the slack
      {Limits{0, kPi + 1e-5}, "", "geometry", true},
      {Limits{1.0, 0.5}, "", "geometry", true},  // reversed: not a range
      {Limits{-4, 4}, "", "human", false},
      {Limits{-4, 4}, "", "step:ap242-revolute", false},
      {Limits{-4, 4}, "contract:arm", "geometry", false},
      {Limits{-4, 4}, "sw:mate-limit", "geometry", false},
      {Limits{-4, 4}, "multipose:2", "library:servo", false},
      {Limits{-4, 4}, "geometry:sweep", "human", true},  // limits_source decides
  };
  for (const auto& c : cases) {
    JointPrediction j = joint("a", "b", JointKind::REVOLUTE, Triple{0, 0, 1}, c.before);
    j.source = c.source;
    // Assigning an empty string would still set the optional, and the cases meant to be decided by
    // source would no longer test that.
    if (!c.limits_source.empty()) j.limits_source = c.limits_source;
    const auto want = datasheet_limits(servo_row, JointKind::REVOLUTE);
    ASSERT_TRUE(want);
    EXPECT_EQ(adopt_datasheet_limits(j, *want, servo_row), c.taken) << c.source << " " << c.limits_source;
    // A refused range must come back unchanged, not clipped to the datasheet's.
    EXPECT_EQ(j.limits, c.taken ? want : c.before);
  }
  // The row gives degrees but no millimetres, so a prismatic joint gets nothing from it. A
  // continuous joint has no end stops and gets nothing either.
  EXPECT_FALSE(datasheet_limits(servo_row, JointKind::PRISMATIC));
  EXPECT_FALSE(datasheet_limits(servo_row, JointKind::CONTINUOUS));
}

TEST_F(CatalogJointsTest, AxisPriorsSnapToTheActuatorBody) {
  // The axis (tan 25°, 0, 1), about (0.466, 0, 1), leans exactly 25 degrees from z: outside the
  // default tolerance but inside the 30 degrees of the second run.
  const double off25 = std::tan(25.0 * kPi / 180.0);
  AssemblyPart open = servo("mgservo open");
  open.mesh.faces.conservativeResize(10, 3);  // not closed: its hull decides
  AssemblyPart thin = servo("mgservo thin");
  // Keeps the first two vertices, which span no volume and so give no principal axes. The faces
  // are emptied next because they would refer to vertices that are gone.
  thin.mesh.vertices.conservativeResize(2, 3);
  thin.mesh.faces.resize(0, 3);
  const std::vector<AssemblyPart> parts = {servo(), box_at("arm", {0, 0, 0.05}, {0.01, 0.01, 0.1}), open, thin};
  std::vector<JointPrediction> joints = {
      joint("mgservo case", "arm", JointKind::REVOLUTE, Triple{0.1, 0, -1}),
      joint("arm", "mgservo case", JointKind::CONTINUOUS, Triple{0, 0, 2}),
      joint("mgservo case", "arm", JointKind::PRISMATIC, Triple{off25, 0, 1}),
      joint("mgservo case", "arm", JointKind::FIXED, Triple{0.1, 0, 1}),
      joint("mgservo case", "arm", JointKind::REVOLUTE),
      joint("mgservo open", "arm", JointKind::REVOLUTE, Triple{1, 0.1, 0}),
      joint("mgservo thin", "arm", JointKind::REVOLUTE, Triple{1, 0.1, 0}),
  };
  const auto before = joints;
  // Joints 0, 1 and 5 change. An axis such as (0.1, 0, -1) is about 5.7 degrees from a principal
  // axis and snaps, while a fixed joint, a joint without an axis and a body without principal axes
  // are left alone.
  const auto hits = apply_axis_priors(parts, joints, catalog_);
  ASSERT_EQ(hits.size(), 3u);
  expect_axis(joints[0].axis, {0, 0, -1});  // sense kept
  EXPECT_EQ(hits[0].role, "parent");
  EXPECT_EQ(hits[0].entry, "MG");
  EXPECT_EQ(hits[0].old_axis, (Triple{0.1, 0, -1}));
  // Exactly on a principal axis but not unit: normalised and recorded, from
  // the child end.
  expect_axis(joints[1].axis, {0, 0, 1});
  EXPECT_EQ(hits[1].role, "child");
  EXPECT_EQ(joints[2], before[2]);  // 25 degrees off: beyond the default
  EXPECT_EQ(joints[3], before[3]);
  EXPECT_EQ(joints[4], before[4]);
  // The nearest principal axis wins, not the long side: (1, 0.1, 0) goes to x although the body is
  // longest along z.
  expect_axis(joints[5].axis, {1, 0, 0});
  EXPECT_EQ(joints[6], before[6]);
  EXPECT_TRUE(principal_axes(parts[3]).empty());
  // The pass can run again on its own result. With the wider tolerance, the 25 degree joint now
  // snaps, which also shows that prismatic joints are eligible.
  apply_axis_priors(parts, joints, catalog_, 30.0);
  expect_axis(joints[2].axis, {0, 0, 1});
}

TEST_F(CatalogJointsTest, ServoDatasheetLimitsFromTheNearestAlignedDriver) {
  // Case at the origin; the horn joint 21 mm above its centre, along z.
  const std::vector<AssemblyPart> parts = {box_at("mount", {0, 0, -0.04}, {0.08, 0.08, 0.02}), servo(),
                                           box_at("horn", {0, 0, 0.029}, {0.02, 0.004, 0.004}),
                                           servo("lazyservo", {0.5, 0, 0}), servo("symservo", {1.0, 0, 0})};
  // Takes the joint by value and returns the changed copy, so the origin can be set inside the
  // list. This pass picks the servo by distance from that origin.
  auto at = [](JointPrediction j, const Triple& o) {
    j.origin_xyz = o;
    return j;
  };
  std::vector<JointPrediction> joints = {
      at(joint("mgservo case", "horn", JointKind::REVOLUTE, Triple{0, 0, 1}, Limits{-4, 4}), {0, 0, 0.021}),
      at(joint("mount", "mgservo case", JointKind::REVOLUTE, Triple{0, 0, 1}, Limits{0.5, 1}), {0, 0, 0}),
      at(joint("mgservo case", "horn", JointKind::REVOLUTE, Triple{0, 0, 1}), {0.03, 0, 0}),   // exactly 30 mm
      at(joint("mgservo case", "horn", JointKind::REVOLUTE, Triple{0, 0, 1}), {0.0301, 0, 0}),  // too far
      at(joint("mgservo case", "horn", JointKind::REVOLUTE, Triple{1, 1, 1}), {0, 0, 0}),  // 55 degrees off
      at(joint("mgservo case", "horn", JointKind::CONTINUOUS, Triple{0, 0, 1}), {0, 0, 0}),
      at(joint("x", "lazy arm", JointKind::REVOLUTE), {0.5, 0.02, 0}),  // no axis: distance alone
      at(joint("x", "sym arm", JointKind::REVOLUTE, Triple{0, 0, 1}, Limits{-1, 1}), {1.0, 0, 0}),
  };
  // Starts as true so that the value from the "passive" row, false, is visible as a change.
  joints[6].actuated = true;
  const auto before = joints;
  const auto hits = apply_servo_limits(parts, joints, catalog_);
  // The hits belong to joints 0, 2 and 6. In the last, neither "x" nor "lazy arm" is a part, so
  // the servo can be found only by its position.
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(joints[0].limits, (Limits{0, kPi}));
  EXPECT_EQ(joints[0].limits_source, "library:servo");
  EXPECT_EQ(joints[0].actuated, true);
  EXPECT_EQ(to_json(hits[0]), Json({{"child", "horn"}, {"actuator", "mgservo case"}, {"entry", "MG"},
                                    {"old_limits", {-4.0, 4.0}}, {"new_limits", {0.0, kPi}}}));
  EXPECT_EQ(joints[1], before[1]);  // inside the datasheet travel
  EXPECT_EQ(joints[2].limits, (Limits{0, kPi}));
  // This hit is for joints[2], which had no limits before; the record says null instead of
  // inventing a range.
  EXPECT_TRUE(to_json(hits[1])["old_limits"].is_null());
  // Joints 3, 4 and 5 fail on distance, angle and kind. Joint 7 sits on a servo, but its range -1
  // to 1 already lies within that row's -90 to 90 degrees.
  for (int i : {3, 4, 5, 7}) EXPECT_EQ(joints[i], before[i]) << i;
  EXPECT_EQ(joints[6].limits, (Limits{0, kPi}));
  // A row marked as not actuated still supplies its travel, and its flag overwrites the one on the
  // joint.
  EXPECT_EQ(joints[6].actuated, false);
  EXPECT_EQ(joints[0].axis, (Triple{0, 0, 1}));
}

}  // namespace
}  // namespace kinemora::library
