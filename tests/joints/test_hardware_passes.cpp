// Hardware that is no degree of freedom: fastener absorption, the name-based
// demotions, bore lines and the multi-bolt demotion, cylinder grounding.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kinemora/joints/fasteners.hpp"
#include "kinemora/joints/linear_actuators.hpp"
#include "kinemora/joints/multibolt.hpp"
#include "support/box_mesh.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

AssemblyPart box(const std::string& name, const Triple& lo, const Triple& hi, int parent_index = -1) {
  return AssemblyPart{testing::box_part_mesh(name, lo, hi), parent_index};
}

JointPrediction joint(const std::string& p, const std::string& c, JointKind kind, double confidence = 0.6,
                      const std::string& source = "geom:test") {
  auto j = kinemora::testing::joint(p, c, kind).confidence(confidence).source(source).at({1, 2, 3}).actuated(true);
  if (kind != JointKind::FIXED) j.axis(Triple{0, 0, 1}).limits(-1.0, 1.0);
  return j;
}

TEST(FastenerAbsorption, ScrewsJoinTheNearestHostAndIndicesFollow) {
  std::vector<AssemblyPart> parts = {
      box("bracket", {0, 0, 0}, {1, 1, 1}),
      box("M3x10 Screw", {0.5, 0.5, 0.9}, {0.6, 0.6, 1.2}),  // overlaps the bracket only
      box("plate", {0, 0, 2}, {1, 1, 3}, 2),                 // recorded under itself
      box("608 Bearing", {0, 0, 5}, {1, 1, 6}, 0),
      box("Hex Nut", {0.2, 0.2, 2.95}, {0.3, 0.3, 3.05}),    // overlaps the plate only
  };
  parts[0].mesh.mass = 1.0;
  parts[1].mesh.mass = 0.25;
  parts[2].mesh.mass = 2.0;
  parts[4].mesh.mass = 0.5;
  parts[3].parent_index = 4;  // recorded under the nut: now the plate's position
  const Absorbed out = absorb_fasteners(parts);
  EXPECT_EQ(out.absorbed, 2);
  ASSERT_EQ(out.parts.size(), 3u);
  EXPECT_EQ(out.parts[0].mesh.name, "bracket");
  EXPECT_EQ(out.parts[0].mesh.merged_from, (std::vector<std::string>{"bracket", "M3x10 Screw"}));
  EXPECT_DOUBLE_EQ(*out.parts[0].mesh.mass, 1.25);
  EXPECT_EQ(out.parts[0].mesh.vertices.rows(), 16);
  EXPECT_EQ(out.parts[0].mesh.faces.maxCoeff(), 15);
  EXPECT_EQ(out.parts[0].mesh.visual_components.size(), 2u);
  EXPECT_DOUBLE_EQ(*out.parts[1].mesh.mass, 2.5);
  EXPECT_EQ(out.parts[1].parent_index, -1);  // pointed at itself
  EXPECT_EQ(out.parts[2].mesh.name, "608 Bearing");  // a bearing is no fastener
  EXPECT_EQ(out.parts[2].parent_index, 1);

  // Nothing to do: the list comes back as given.
  EXPECT_EQ(absorb_fasteners(parts, false).absorbed, 0);
  EXPECT_EQ(absorb_fasteners({parts[1], parts[4]}).parts.size(), 2u);

  // Ties: equal gaps go to the nearer centre, then the larger box, then the earlier host.
  const std::vector<AssemblyPart> tie = {box("a", {0, 0, 0}, {1, 1, 1}), box("b", {1, 0, 0}, {3, 1, 1}),
                                         box("pin", {0.9, 0.4, 0.4}, {1.1, 0.6, 0.6})};
  EXPECT_EQ(absorb_fasteners(tie).parts[0].mesh.merged_from.size(), 2u);  // a: centre 0.5 away vs 1.0
  EXPECT_DOUBLE_EQ(aabb_gap({{0, 0, 0}, {1, 1, 1}}, {{2, 2, 0}, {3, 3, 1}}), std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(bbox_volume(testing::box_part_mesh("f", {0, 0, 0}, {1, 1, 0}).vertices), 0.0);
}

TEST(NameDemotions, HardwareChildrenBecomeFixedUnlessDeclared) {
  std::vector<JointPrediction> given = {
      joint("plate", "M3x10 Screw", JointKind::REVOLUTE, 0.5),       // 0 fastener
      joint("plate", "Bearing_Spacer", JointKind::REVOLUTE, 0.95),   // 1 fastener first
      joint("plate", "608 Bearing", JointKind::REVOLUTE, 0.7),       // 2 bearing
      joint("frame", "Bearing_Hub", JointKind::REVOLUTE, 0.7),       // 3 carries the wheel: kept
      joint("Bearing_Hub", "wheel", JointKind::CONTINUOUS, 0.7),     // 4 kept
      joint("bracket", "Servo_Motor_1", JointKind::REVOLUTE, 0.6),   // 5 case on its bracket
      joint("Servo_Motor_1", "Servo Horn", JointKind::REVOLUTE),     // 6 case to horn: kept
      joint("mast", "Lidar", JointKind::REVOLUTE),                   // 7 sensor
      joint("plate", "M4 Bolt", JointKind::FIXED, 0.3),              // 8 already fixed
      joint("plate", "arm", JointKind::REVOLUTE),                    // 9 not hardware
      joint("hub", "6204 Bearing", JointKind::REVOLUTE, 1.0, "step:ap242-revolute"),  // 10 declared
      joint("plate", "Washer", JointKind::REVOLUTE, 1.0, "human"),   // 11 a person said so
      joint("mast", "blob_7", JointKind::REVOLUTE),             // 12 a catalog sensor
  };
  std::vector<JointPrediction> out = given;
  EXPECT_EQ(demote_fasteners({}, out), (std::vector<std::string>{"M3x10 Screw", "Bearing_Spacer"}));
  EXPECT_EQ(demote_bearings(out), std::vector<std::string>{"608 Bearing"});
  EXPECT_EQ(demote_servo_cases(out), std::vector<std::string>{"Servo_Motor_1"});
  EXPECT_EQ(demote_sensors(out, {"blob_7"}), (std::vector<std::string>{"Lidar", "blob_7"}));
  const std::vector<std::string> sources = {
      "fastener:fixed", "fastener:fixed", "bearing:fixed-race", "", "", "servo:fixed-case", "", "sensor:fixed-mount",
      "",               "",               "",                   "", "sensor:fixed-mount"};
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(given[i].child);
    if (sources[i].empty()) {
      EXPECT_EQ(out[i], given[i]);
      continue;
    }
    EXPECT_EQ(out[i].source, sources[i]);
    EXPECT_EQ(out[i].kind, JointKind::FIXED);
    EXPECT_FALSE(out[i].axis || out[i].limits);
    EXPECT_DOUBLE_EQ(out[i].confidence, std::max(given[i].confidence, 0.9));
    EXPECT_EQ(out[i].origin_xyz, given[i].origin_xyz);
    EXPECT_EQ(out[i].actuated, given[i].actuated);
  }
  EXPECT_TRUE(demote_fasteners({}, out).empty());  // a second run finds nothing

  // The size rule: at most half the largest box volume (8), inclusive.
  const std::vector<AssemblyPart> parts = {box("big", {0, 0, 0}, {2, 2, 2}), box("four", {0, 0, 0}, {1, 2, 2}),
                                           box("five", {0, 0, 0}, {1.25, 2, 2})};
  std::vector<JointPrediction> sized = {joint("big", "four", JointKind::REVOLUTE),
                                        joint("big", "five", JointKind::REVOLUTE),
                                        joint("big", "ghost", JointKind::REVOLUTE)};
  EXPECT_EQ(demote_fasteners(parts, sized, {.by_name = false, .max_volume_fraction = 0.5}),
            std::vector<std::string>{"four"});
}

// A bar in the xy plane with a vertical pin bore at each x of `pins`.
AssemblyPart bar(const std::string& name, std::vector<double> pins, double radius = 0.003) {
  AssemblyPart p = box(name, {pins.front() - 0.01, -0.01, 0}, {pins.back() + 0.01, 0.01, 0.005});
  p.mesh.brep = BRepFeatures{};
  for (double x : pins) p.mesh.brep->cylinders.push_back({{x, 0, 0.002}, {0, 0, -2}, radius, 1e-4});
  return p;
}

TEST(BoreLines, LinesMustCoincideToBeShared) {
  const auto l = axis_line({1, 2, 3}, {0, 0, -2});
  ASSERT_TRUE(l);
  EXPECT_EQ(l->dir, Eigen::Vector3d(0, 0, 1));
  EXPECT_EQ(l->foot, Eigen::Vector3d(1, 2, 0));
  EXPECT_FALSE(axis_line({0, 0, 0}, {0, 0, 1e-10}));

  // Two links of a planar linkage on one pin share one line, not two.
  const AssemblyPart a = bar("link_a", {0.0, 0.1});
  const AssemblyPart b = bar("link_b", {0.1, 0.2});
  EXPECT_EQ(shared_axis_lines(a, b).size(), 1u);
  // Two brackets on one bolt pattern share both lines; bores 4 mm apart are one line.
  EXPECT_EQ(shared_axis_lines(bar("x", {0.0, 0.02}), bar("y", {0.0, 0.02})).size(), 2u);
  EXPECT_EQ(shared_axis_lines(bar("x", {0.0, 0.004}), bar("y", {0.0, 0.004})).size(), 1u);
  EXPECT_TRUE(shared_axis_lines(bar("x", {0.0, 0.02}), bar("y", {0.0, 0.02}, 0.006)).empty());  // radii differ

  std::vector<JointPrediction> joints = {joint("link_a", "link_b", JointKind::REVOLUTE, 0.9, "brep:coaxial-pair")};
  joints[0].origin_xyz = {0.1, 0, 0};
  EXPECT_TRUE(demote_multibolt_rigid({a, b}, joints).empty());
  EXPECT_TRUE(bolted_pairs({a, b}, joints).empty());
}

TEST(MultiboltDemotion, BoltedPairsFreezeOnlyGeometricGuesses) {
  const std::vector<AssemblyPart> parts = {bar("left", {0.0, 0.02, 0.04}), bar("right", {0.0, 0.02, 0.04}),
                                           bar("Servo_Motor", {0.0, 0.02, 0.04})};
  std::vector<JointPrediction> joints = {
      joint("left", "right", JointKind::REVOLUTE, 0.9, "brep:coaxial-pair"),         // bolted: fixed
      joint("left", "right", JointKind::REVOLUTE, 0.9, "brep:servo-output"),         // not a guess
      joint("Servo_Motor", "right", JointKind::REVOLUTE, 0.9, "brep:coaxial-pair"),  // servo parent
      joint("left", "right", JointKind::PRISMATIC, 0.9, "brep:prismatic-walls"),     // bores along the slide
      joint("left", "right", JointKind::PRISMATIC, 0.9, "brep:prismatic-walls"),     // bolts cross it
      joint("left", "nowhere", JointKind::REVOLUTE, 0.9, "brep:coaxial-pair"),
  };
  joints[0].origin_xyz = {0.5, 0.5, 0};  // its own line is none of the bolts
  joints[4].axis = Triple{1, 0, 0};
  const auto before = joints;
  EXPECT_EQ(demote_multibolt_rigid(parts, joints), (std::vector<std::string>{"right", "right"}));
  EXPECT_EQ(joints[0].source, "brep:multibolt-rigid");
  EXPECT_DOUBLE_EQ(joints[0].confidence, 0.9);
  EXPECT_FALSE(joints[0].axis || joints[0].limits);
  EXPECT_EQ(joints[0].origin_xyz, before[0].origin_xyz);
  EXPECT_EQ(joints[4].kind, JointKind::FIXED);
  for (int i : {1, 2, 3, 5}) EXPECT_EQ(joints[i], before[i]) << i;
  EXPECT_EQ(bolted_pairs(parts, before).count({"left", "right"}), 1u);

  // A hinge on a large shared bore is a structural pivot and stays.
  std::vector<JointPrediction> pivot = {joint("left", "right", JointKind::REVOLUTE, 0.9, "brep:coaxial-pair")};
  pivot[0].origin_xyz = {0, 0, 0};
  std::vector<AssemblyPart> big = {bar("left", {0.0, 0.02, 0.04}, 0.008), bar("right", {0.0, 0.02, 0.04}, 0.008)};
  EXPECT_TRUE(demote_multibolt_rigid(big, pivot).empty());
  // Excluded names are never welded.
  EXPECT_TRUE(demote_multibolt_rigid(parts, pivot = {before[0]}, {JointKind::REVOLUTE}, {"right"}).empty());
}

TEST(CylinderBodies, TheBarrelOfARamIsGrounded) {
  const double tilt = [](double deg) { return std::tan(deg * std::numbers::pi / 180.0); }(14.9);
  std::vector<JointPrediction> joints = {
      joint("frame", "body", JointKind::REVOLUTE, 0.5, "brep:coaxial-pair"),       // along the ram: grounded
      joint("body", "ram", JointKind::PRISMATIC, 0.9, "step:ap242-prismatic"),
      joint("frame", "body2", JointKind::CONTINUOUS, 0.95, "geometric:x"),         // 14.9 degrees off
      joint("body2", "ram2", JointKind::PRISMATIC),
      joint("frame", "body3", JointKind::REVOLUTE, 0.5, "brep:coaxial-pair"),      // trunnion
      joint("body3", "ram3", JointKind::PRISMATIC),
      joint("frame", "body4", JointKind::REVOLUTE, 0.5, "step:ap242-revolute"),   // declared
      joint("body4", "ram4", JointKind::PRISMATIC),
      joint("frame", "arm", JointKind::REVOLUTE, 0.5, "geometric:x"),             // a quill beside it
      joint("arm", "quill", JointKind::PRISMATIC),
  };
  joints[9].origin_xyz = {0.1, 0.0, 0.0};
  joints[1].axis = Triple{0, 0, -2};
  joints[3].axis = Triple{tilt, 0, 1};
  joints[5].axis = Triple{1, 0, 0};
  const auto before = joints;
  EXPECT_EQ(demote_cylinder_bodies(joints), (std::vector<std::string>{"body", "body2"}));
  EXPECT_EQ(joints[0].source, "actuator:cylinder-grounded");
  EXPECT_DOUBLE_EQ(joints[0].confidence, 0.9);
  EXPECT_DOUBLE_EQ(joints[2].confidence, 0.95);
  EXPECT_EQ(joints[4], before[4]);
  EXPECT_EQ(joints[6], before[6]);
  EXPECT_EQ(joints[8], before[8]);
}

}  // namespace
}  // namespace kinemora::joints

namespace kinemora::joints {
namespace {

// Two plates stacked in z (the arm on the base) and hardware through both.
TEST(ClampedPairs, HeadedFastenerWithANutOrABoltPatternClampsWhatItPierces) {
  const auto base = AssemblyPart{testing::box_part_mesh("base_plate", {0, 0, 0}, {1, 1, 0.1}), -1};
  const auto arm = AssemblyPart{testing::box_part_mesh("swing_arm", {0, 0, 0.1}, {1, 1, 0.2}), -1};
  const auto through = [](const std::string& name, double x) {
    return AssemblyPart{testing::box_part_mesh(name, {x, 0.5, -0.05}, {x + 0.05, 0.55, 0.25}), -1};
  };
  const auto nut_at = [](const std::string& name, double x) {
    return AssemblyPart{testing::box_part_mesh(name, {x - 0.02, 0.48, -0.08}, {x + 0.07, 0.57, -0.05}), -1};
  };
  const std::pair<std::string, std::string> both{"base_plate", "swing_arm"};
  struct Case {
    std::string what;
    std::vector<AssemblyPart> hardware;
    bool clamped;
  };
  const std::vector<Case> cases = {
      {"bolt and nut", {through("hex_bolt", 0.5), nut_at("hex_nut", 0.5)}, true},
      {"two bolts, no nut", {through("bolt_1", 0.2), through("bolt_2", 0.7)}, true},
      {"one bolt, no nut", {through("hex_bolt", 0.5)}, false},
      {"a pin with a nut-like collar", {through("pivot_pin", 0.5), nut_at("collar", 0.5)}, false},
      {"a nut away from the bolt", {through("hex_bolt", 0.5), nut_at("hex_nut", 0.1)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AssemblyPart> parts = {base, arm};
    parts.insert(parts.end(), c.hardware.begin(), c.hardware.end());
    const auto pairs = clamped_pairs(parts);
    EXPECT_EQ(pairs.count(both), c.clamped ? 1u : 0u);
    std::vector<JointPrediction> joints = {joint("base_plate", "swing_arm", JointKind::REVOLUTE),
                                           joint("swing_arm", "base_plate", JointKind::REVOLUTE, 0.6, "human")};
    demote_clamped(joints, pairs);
    EXPECT_EQ(joints[0].kind, c.clamped ? JointKind::FIXED : JointKind::REVOLUTE);
    if (c.clamped) {
      EXPECT_EQ(joints[0].source, "fastener:clamped");
    }
    EXPECT_EQ(joints[1].kind, JointKind::REVOLUTE);  // declared: never touched
  }
}

}  // namespace
}  // namespace kinemora::joints
