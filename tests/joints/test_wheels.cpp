#include "kinemora/joints/wheels.hpp"

#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "joints/wheel_fixtures.hpp"

#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

using namespace testing;  // NOLINT: generated wheels and carts

JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind, const std::string& source,
                      std::optional<Triple> axis = Triple{0, 0, 1}) {
  auto j = kinemora::testing::joint(parent, child, kind).axis(axis).source(source).confidence(0.8);
  if (kind == JointKind::REVOLUTE) j.limits(-1.0, 1.0);
  return j;
}

// |cos| between two directions.
double alignment(const Triple& a, const Vec3& b) { return std::abs(vec(a).normalized().dot(b.normalized())); }

// A body 0.4 x 0.24 x 0.12 m standing 0.04 m above the ground.
AssemblyPart body() { return block("body", {0.4, 0.24, 0.12}, {0.0, 0.0, 0.10}); }

const Vec3 kWheelAt(0.1, 0.13, 0.05);

TEST(DetectWheels, TypesWheelJointsAndLeavesTheRest) {
  struct Case {
    std::string what;
    AssemblyPart child;
    JointPrediction joint;
    bool wheel;
  };
  const double deg = std::numbers::pi / 180.0;
  std::vector<Case> cases;
  const auto add = [&](std::string what, AssemblyPart child, JointKind kind, std::string source, bool wheel,
                       std::optional<Triple> axis = Triple{0, 0, 1}) {
    JointPrediction j = joint("body", child.mesh.name, kind, source, axis);
    cases.push_back({std::move(what), std::move(child), std::move(j), wheel});
  };
  add("unnamed disc on the ground", disc("roundel", 0.05, 0.02, kWheelAt), JointKind::REVOLUTE, "geometric:a", true);
  add("declared by a person", disc("roundel", 0.05, 0.02, kWheelAt), JointKind::REVOLUTE, "human:edit", true);
  add("empty source", disc("roundel", 0.05, 0.02, kWheelAt), JointKind::REVOLUTE, "", true);
  add("already continuous", disc("roundel", 0.05, 0.02, kWheelAt), JointKind::CONTINUOUS, "ml:tier1", true);
  add("axis 20 degrees off", disc("roundel", 0.05, 0.02, kWheelAt), JointKind::REVOLUTE, "geometric:a", true,
      Triple{std::sin(20 * deg), -std::cos(20 * deg), 0.0});
  add("axis 40 degrees off", disc("roundel", 0.05, 0.02, kWheelAt), JointKind::REVOLUTE, "geometric:a", true,
      Triple{std::sin(40 * deg), std::cos(40 * deg), 0.0});
  add("no axis", disc("roundel", 0.05, 0.02, kWheelAt), JointKind::REVOLUTE, "geometric:a", true, std::nullopt);
  add("rigid", disc("roundel", 0.05, 0.02, kWheelAt), JointKind::FIXED, "geometric:a", false);
  add("sliding", disc("roundel", 0.05, 0.02, kWheelAt), JointKind::PRISMATIC, "geometric:a", false);
  add("piston", disc("piston_head", 0.05, 0.02, kWheelAt), JointKind::REVOLUTE, "geometric:a", false);
  add("drum", disc("wheel_drum", 0.05, 0.07, kWheelAt), JointKind::REVOLUTE, "geometric:a", false);
  add("rod across its axle", disc("wheel_rod", 0.01, 0.2, kWheelAt, Vec3::UnitX()), JointKind::REVOLUTE,
      "geometric:a", false);
  add("unnamed, high in the middle", disc("roundel", 0.05, 0.02, {0.0, 0.0, 0.25}), JointKind::REVOLUTE,
      "geometric:a", false);
  add("unnamed, low on a vertical axle (a turntable)", disc("roundel", 0.05, 0.02, {0.0, 0.0, 0.02}, Vec3::UnitZ()),
      JointKind::REVOLUTE, "geometric:a", false);
  add("named, high in the middle", disc("wheel_top", 0.05, 0.02, {0.0, 0.0, 0.25}), JointKind::REVOLUTE,
      "geometric:a", true);
  // A tall mast far from the ground makes "high in the middle" far from every face.
  const AssemblyPart mast = block("mast", {0.02, 0.02, 0.3}, {0.0, 0.0, 0.25});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AssemblyPart> parts = {body(), mast, c.child};
    std::vector<JointPrediction> joints = {c.joint};
    const auto pairs = detect_wheels(parts, joints);
    EXPECT_TRUE(pairs.empty());
    const JointPrediction& j = joints[0];
    if (!c.wheel) {
      EXPECT_EQ(j, c.joint);
      continue;
    }
    EXPECT_EQ(j.kind, JointKind::CONTINUOUS);
    ASSERT_TRUE(j.axis);
    if (c.what == "axis 20 degrees off") {
      EXPECT_EQ(j.axis, c.joint.axis);  // agrees with the axle as a line: kept as it was
    } else {
      EXPECT_NEAR(alignment(*j.axis, Vec3::UnitY()), 1.0, 1e-9);
    }
    const bool protected_source = c.joint.source.starts_with("human");
    const Vec3 mean = c.child.mesh.vertices.colwise().mean().transpose();
    if (protected_source) {
      EXPECT_EQ(j.origin_xyz, c.joint.origin_xyz);
    } else {
      EXPECT_NEAR((vec(j.origin_xyz) - mean).norm(), 0.0, 1e-12);
    }
    if (c.joint.kind == JointKind::CONTINUOUS) {
      EXPECT_EQ(j.limits, c.joint.limits);
      EXPECT_EQ(j.source, c.joint.source);
    } else {
      EXPECT_FALSE(j.limits);
      const bool keeps = protected_source || c.joint.source.empty();
      EXPECT_EQ(j.source, keeps ? c.joint.source : std::string(kSourceWheel));
    }
  }
}

// A disc at the lower end of a long thin leg, as thick across as the leg, is
// the leg's foot; the same disc at the end of a leg several times thinner
// than it is a wheel on a wheel-leg, and a disc under a wide body is a wheel.
TEST(DetectWheels, FeetAtLegEndsAreRigidWheelsOnLegsTurn) {
  struct Case {
    std::string what;
    AssemblyPart carrier;
    AssemblyPart round;
    bool foot;
  };
  const Vec3 at(0.0, 0.0, 0.016);
  const std::vector<Case> cases = {
      {"pad under a leg", block("leg", {0.027, 0.027, 0.18}, {0.0, 0.0, 0.016 + 0.09}), disc("pad", 0.016, 0.016, at),
       true},
      {"wheel under a thin leg", block("leg", {0.02, 0.02, 0.3}, {0.0, 0.0, 0.1 + 0.15}),
       disc("roller", 0.1, 0.04, {0.0, 0.0, 0.1}), false},
      {"wheel under a wide body", block("deck", {0.4, 0.3, 0.08}, {0.0, 0.0, 0.016 + 0.05}),
       disc("roller", 0.016, 0.016, at), false},
      {"pad under the middle of a lying leg", block("leg", {0.18, 0.027, 0.027}, {0.0, 0.0, 0.032 + 0.0135}),
       disc("pad", 0.016, 0.016, at), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AssemblyPart> parts = {c.carrier, c.round};
    std::vector<JointPrediction> joints = {joint(c.carrier.mesh.name, c.round.mesh.name, JointKind::REVOLUTE,
                                                 "geometric:knuckle-axis", Triple{0, 1, 0})};
    // The pair's pivot, where the knuckle reading puts it: the round part's centre.
    joints[0].origin_xyz = triple(Vec3(c.round.mesh.vertices.colwise().mean().transpose()));
    detect_wheels(parts, joints);
    if (c.foot) {
      EXPECT_EQ(joints[0].kind, JointKind::FIXED);
      EXPECT_EQ(joints[0].source, kSourceFoot);
      EXPECT_FALSE(joints[0].axis);
      EXPECT_FALSE(joints[0].limits);
    } else {
      EXPECT_EQ(joints[0].kind, JointKind::CONTINUOUS);
      EXPECT_EQ(joints[0].source, kSourceWheel);
    }
  }
  // A person's joint is kept whatever the shape.
  const std::vector<AssemblyPart> parts = {cases[0].carrier, cases[0].round};
  std::vector<JointPrediction> joints = {joint("leg", "pad", JointKind::REVOLUTE, "human:edit", Triple{0, 1, 0})};
  detect_wheels(parts, joints);
  EXPECT_EQ(joints[0].kind, JointKind::CONTINUOUS);
  EXPECT_EQ(joints[0].source, "human:edit");
}

// On a robot that is no vehicle a round part at a leg's end, its axle across
// the leg, is still the leg's foot, however the robot stands; a disc on the
// end face of a link (a tool flange), one that carries a part, a named wheel
// and a person's joint are left as they were.
TEST(FixFeet, ARoundPartAtALegsEndIsItsFootAtEveryTurn) {
  const AssemblyPart leg = block("shank", {0.027, 0.027, 0.18}, {0.0, 0.0, 0.016 + 0.09});
  const Vec3 end(0.0, 0.0, 0.016);
  struct Case {
    std::string what;
    AssemblyPart carrier, round;
    std::string source = "geometric:knuckle-axis";
    bool carries = false;
    bool foot;
  };
  const std::vector<Case> cases = {
      {"pad at the leg's end", leg, disc("pad", 0.016, 0.016, end), "geometric:knuckle-axis", false, true},
      {"flange on the end face", leg, disc("pad", 0.016, 0.016, end, Vec3::UnitZ()), "geometric:knuckle-axis",
       false, false},
      {"pad carrying a part", leg, disc("pad", 0.016, 0.016, end), "geometric:knuckle-axis", true, false},
      {"named wheel", leg, disc("wheel_pad", 0.016, 0.016, end), "geometric:knuckle-axis", false, false},
      {"a person's joint", leg, disc("pad", 0.016, 0.016, end), "human:edit", false, false},
      {"pad at the middle of the leg", leg, disc("pad", 0.016, 0.016, {0.03, 0.0, 0.016 + 0.09}),
       "geometric:knuckle-axis", false, false},
      {"wheel under a thin leg", block("shank", {0.02, 0.02, 0.3}, {0.0, 0.0, 0.1 + 0.15}),
       disc("pad", 0.1, 0.04, {0.0, 0.0, 0.1}), "geometric:knuckle-axis", false, false},
  };
  const std::vector<Eigen::Matrix3d> turns = {
      Eigen::Matrix3d::Identity(), Eigen::AngleAxisd(std::numbers::pi, Vec3::UnitX()).toRotationMatrix(),
      Eigen::AngleAxisd(0.7, Vec3(1.0, 2.0, 3.0).normalized()).toRotationMatrix()};
  for (const Case& c : cases)
    for (std::size_t t = 0; t < turns.size(); ++t) {
      SCOPED_TRACE(c.what + ", turn " + std::to_string(t));
      std::vector<AssemblyPart> parts = {c.carrier, c.round, block("toe", {0.01, 0.01, 0.01}, {0.03, 0.0, 0.0})};
      for (auto& p : parts) p.mesh.vertices = p.mesh.vertices * turns[t].transpose();
      JointPrediction j =
          joint(c.carrier.mesh.name, c.round.mesh.name, JointKind::REVOLUTE, c.source, triple(turns[t] * Vec3::UnitY()));
      j.origin_xyz = triple(Vec3(parts[1].mesh.vertices.colwise().mean().transpose()));
      std::vector<JointPrediction> joints = {j};
      if (c.carries) joints.push_back(joint(c.round.mesh.name, "toe", JointKind::FIXED, "geometric:fixed-default"));
      const auto before = joints;
      fix_feet(parts, joints);
      if (!c.foot) {
        EXPECT_EQ(joints, before);
        continue;
      }
      EXPECT_EQ(joints[0].kind, JointKind::FIXED);
      EXPECT_EQ(joints[0].source, kSourceFoot);
      EXPECT_EQ(joints[0].confidence, kFootConfidence);
      EXPECT_FALSE(joints[0].axis);
      EXPECT_FALSE(joints[0].limits);
    }
}

// Far from the bottom, an unnamed disc is a wheel only when it stands on
// another face of the assembly box (a robot drawn with another up): its rim
// reaches the face and its axle runs along it.
TEST(DetectWheels, ADiscHighUpIsAWheelOnlyStandingOnASideFace) {
  struct Case {
    std::string what;
    AssemblyPart round;
    bool beyond;  // a part sticks out past the disc
    bool wheel;
  };
  const std::vector<Case> cases = {
      {"rim on the end face", disc("roundel", 0.05, 0.02, {0.25, 0.0, 0.5}), false, true},
      {"short of the end face", disc("roundel", 0.05, 0.02, {0.25, 0.0, 0.5}), true, false},
      {"lying flat on the end face", disc("roundel", 0.05, 0.02, {0.21, 0.0, 0.5}, Vec3::UnitX()), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AssemblyPart> parts = {block("boom", {0.4, 0.2, 0.2}, {0.0, 0.0, 0.5}),
                                       block("mast", {0.02, 0.02, 0.6}, {0.0, 0.0, 0.3}), c.round};
    if (c.beyond) parts.push_back(block("tip", {0.1, 0.02, 0.02}, {0.35, 0.0, 0.5}));
    const Vec3 axle = c.what == "lying flat on the end face" ? Vec3::UnitX() : Vec3::UnitY();
    std::vector<JointPrediction> joints = {joint("boom", "roundel", JointKind::REVOLUTE, "geometric:a", triple(axle))};
    detect_wheels(parts, joints);
    EXPECT_EQ(joints[0].kind, c.wheel ? JointKind::CONTINUOUS : JointKind::REVOLUTE);
  }
}

// A disc hung at the foot of a column, its joint read from the pair. Turned
// about a line across its axle, or along it but off its centre, it is no
// wheel however the whole assembly is turned (an arm posed with its end
// flange at the floor, a foot on its ankle pivot); turned about its own
// centre it is one where it stands on the ground.
TEST(DetectWheels, APairTurningADiscAboutAnotherLineKeepsItNoWheelAtEveryTurn) {
  const double r = 0.05;
  const Vec3 centre(0.0, 0.0, 0.05);
  struct Case {
    std::string what;
    Vec3 axis, origin;
    bool wheel;
  };
  const std::vector<Case> cases = {
      {"across its axle, through its centre", Vec3::UnitX(), centre, false},
      {"along its axle, off its centre", Vec3::UnitY(), centre + Vec3(0.3 * r, 0.0, 0.0), false},
      {"along its axle, through its centre", Vec3::UnitY(), centre, true},
  };
  const double quarter = std::numbers::pi / 2.0;
  const std::vector<std::pair<std::string, Eigen::Matrix3d>> turns = {
      {"as drawn", Eigen::Matrix3d::Identity()},
      {"upside down", Eigen::AngleAxisd(2.0 * quarter, Vec3::UnitX()).toRotationMatrix()},
      {"on its side", Eigen::AngleAxisd(quarter, Vec3::UnitX()).toRotationMatrix()},
      {"column lying along x", Eigen::AngleAxisd(quarter, Vec3::UnitY()).toRotationMatrix()},
      {"oblique", Eigen::AngleAxisd(0.7, Vec3(1.0, 2.0, 3.0).normalized()).toRotationMatrix()},
  };
  for (const Case& c : cases)
    for (const auto& [how, turn] : turns) {
      if (c.wheel && how != "as drawn") continue;  // a true wheel is one where it rolls, not everywhere
      SCOPED_TRACE(c.what + ", " + how);
      std::vector<AssemblyPart> parts = {block("column", {0.04, 0.03, 0.4}, {0.0, 0.0, 0.1 + 0.2}),
                                         disc("roundel", r, 0.02, centre)};
      for (auto& p : parts) p.mesh.vertices = p.mesh.vertices * turn.transpose();
      std::vector<JointPrediction> joints = {
          joint("column", "roundel", JointKind::REVOLUTE, "geometric:interface-symmetry", triple(turn * c.axis))};
      joints[0].origin_xyz = triple(turn * c.origin);
      detect_wheels(parts, joints);
      EXPECT_EQ(joints[0].kind, c.wheel ? JointKind::CONTINUOUS : JointKind::REVOLUTE);
      EXPECT_EQ(joints[0].source, c.wheel ? std::string(kSourceWheel) : "geometric:interface-symmetry");
      ASSERT_TRUE(joints[0].axis);
      EXPECT_GT(alignment(*joints[0].axis, turn * c.axis), 0.999);
    }
}

TEST(DetectWheels, NothingChangesWithoutVertices) {
  AssemblyPart empty;
  empty.mesh.name = "wheel";
  std::vector<JointPrediction> joints = {joint("body", "wheel", JointKind::REVOLUTE, "geometric:a")};
  const auto before = joints;
  EXPECT_TRUE(detect_wheels({empty}, joints).empty());
  EXPECT_EQ(joints, before);
}

// Two casters at the back, each a wheel-named swivel plate carrying a wheel
// below it, and two drive wheels at the front.
TEST(DetectWheels, CasterYokesSwivelOrStayBolted) {
  std::vector<AssemblyPart> parts = {body()};
  std::vector<JointPrediction> inferred;
  for (const double y : {0.08, -0.08}) {
    const std::string side = y > 0 ? "_l" : "_r";
    parts.push_back(disc("caster_plate" + side, 0.03, 0.008, {-0.15, y, 0.036}, Vec3::UnitZ()));
    parts.push_back(disc("caster_wheel" + side, 0.015, 0.01, {-0.15 - 0.02, y, 0.015}));
    parts.push_back(disc("drive_wheel" + side, 0.05, 0.02, {0.12, y > 0 ? 0.15 : -0.15, 0.05}));
    inferred.push_back(joint("body", "caster_plate" + side, JointKind::REVOLUTE, "geometric:a"));
    inferred.push_back(joint("caster_plate" + side, "caster_wheel" + side, JointKind::REVOLUTE, "geometric:a"));
    inferred.push_back(joint("body", "drive_wheel" + side, JointKind::REVOLUTE, "geometric:a"));
  }
  {
    auto joints = inferred;
    const auto pairs = detect_wheels(parts, joints, {.up_axis = Triple{0, 0, -5}});
    for (const auto& j : joints) {
      EXPECT_EQ(j.kind, JointKind::CONTINUOUS) << j.child;
      if (j.child.starts_with("caster_plate")) {
        EXPECT_EQ(j.source, kSourceCasterSwivel);
        EXPECT_EQ(j.axis, (Triple{0, 0, -1}));  // the given vertical, made unit
      } else {
        EXPECT_EQ(j.source, kSourceWheel) << j.child;
      }
    }
    EXPECT_EQ(pairs.size(), 3u);  // the swivels too: their turning axes pair like any other
  }
  const PartPairs bolted = {{"body", "caster_plate_l"}, {"body", "caster_plate_r"}};
  auto joints = inferred;
  const auto pairs = detect_wheels(parts, joints, {.rigid_pairs = &bolted});
  for (const auto& j : joints) {
    if (!j.child.starts_with("caster_plate")) continue;
    EXPECT_EQ(j.kind, JointKind::FIXED);
    EXPECT_FALSE(j.axis);
    EXPECT_FALSE(j.limits);
    EXPECT_EQ(j.source, kSourceBoltedWheelArm);
    EXPECT_EQ(j.confidence, kBoltedWheelArmConfidence);
  }
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].left_joint, "caster_wheel_l");
  EXPECT_EQ(pairs[1].left_joint, "drive_wheel_l");
}

// A block hung on the body and carrying a small wheel swivels as a caster's
// fork only when it sits over the wheel and is no larger than a caster's:
// beside the wheel (a steering knuckle, an axle bracket) or far larger (a
// leg) it keeps the joint it had.
TEST(DetectWheels, AForkOverASmallWheelSwivelsAboutTheVertical) {
  struct Case {
    const char* what;
    AssemblyPart carrier;
    bool swivels;
  };
  const Vec3 wheel_at(-0.15, 0.0, 0.02);
  const std::vector<Case> cases = {
      {"fork over the wheel", block("carrier", {0.04, 0.03, 0.02}, {-0.14, 0.0, 0.035}), true},
      {"bracket beside the wheel", block("carrier", {0.04, 0.01, 0.03}, {-0.15, 0.03, 0.03}), false},
      {"leg far larger than the wheel", block("carrier", {0.05, 0.03, 0.3}, {-0.15, 0.0, 0.17}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AssemblyPart> parts = {body(), c.carrier, disc("caster_wheel", 0.02, 0.012, wheel_at)};
    std::vector<JointPrediction> joints = {joint("body", "carrier", JointKind::FIXED, "geometric:fixed-default", std::nullopt),
                                           joint("carrier", "caster_wheel", JointKind::REVOLUTE, "geometric:a")};
    const JointPrediction before = joints[0];
    detect_wheels(parts, joints);
    EXPECT_EQ(joints[1].kind, JointKind::CONTINUOUS);  // the wheel turns either way
    if (!c.swivels) {
      EXPECT_EQ(joints[0], before);
      continue;
    }
    EXPECT_EQ(joints[0].kind, JointKind::CONTINUOUS);
    EXPECT_EQ(joints[0].source, kSourceCasterSwivel);
    EXPECT_EQ(joints[0].axis, (Triple{0, 0, 1}));
    EXPECT_FALSE(joints[0].limits);
    EXPECT_NEAR(joints[0].origin_xyz[0], -0.14, 1e-9);  // through the top of the fork, behind the wheel
    EXPECT_NEAR(joints[0].origin_xyz[1], 0.0, 1e-9);
  }
}

// Wheels for the drive-pair search: a disc about y (or `axle`) at `at`, its
// joint's axis the axle (or absent).
struct TestWheel {
  AssemblyPart part;
  JointPrediction joint;
};

TestWheel wheel(const std::string& name, const Vec3& at, double radius = 0.05,
                std::optional<Triple> axis = Triple{0, 1, 0}) {
  const Vec3 axle = axis ? vec(*axis) : Vec3::UnitZ();
  return {disc(name, radius, 0.02, at, axle), joint("body", name, JointKind::CONTINUOUS, "geom:wheel", axis)};
}

std::vector<DrivePair> pairs_of(const std::vector<TestWheel>& wheels, int ground_axis = 2) {
  std::vector<WheelRef> refs;
  for (const auto& w : wheels) refs.push_back({&w.joint, &w.part, {}});
  return find_drive_pairs(refs, ground_axis);
}

std::vector<std::pair<std::string, std::string>> names_of(const std::vector<DrivePair>& pairs) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : pairs) out.emplace_back(p.left_joint, p.right_joint);
  return out;
}

using Names = std::vector<std::pair<std::string, std::string>>;

TEST(FindDrivePairs, PairsWheelsSideBySideAlongTheirCommonAxle) {
  EXPECT_TRUE(pairs_of({}).empty());
  EXPECT_TRUE(pairs_of({wheel("a", {0, 0.2, 0})}).empty());

  // The wheel at +y is left, whichever comes first.
  for (const bool reversed : {false, true}) {
    std::vector<TestWheel> two = {wheel("a", {0, 0.2, 0}), wheel("b", {0, -0.2, 0}, 0.05, Triple{0, -1, 0})};
    if (reversed) std::swap(two[0], two[1]);
    const auto pairs = pairs_of(two);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].left_joint, "a");
    EXPECT_EQ(pairs[0].right_joint, "b");
    EXPECT_NEAR(pairs[0].separation, 0.4, 1e-12);
    EXPECT_NEAR(pairs[0].radius, 0.05, 1e-12);
  }

  struct Case {
    std::string what;
    std::vector<TestWheel> wheels;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"0.04 fore/aft offset", {wheel("a", {0, 0.2, 0}), wheel("b", {0.04, -0.2, 0})}, {{"a", "b"}}},
      {"0.05 fore/aft offset", {wheel("a", {0, 0.2, 0}), wheel("b", {0.05, -0.2, 0})}, {}},
      {"0.05 height offset", {wheel("a", {0, 0.2, 0}), wheel("b", {0, -0.2, 0.05})}, {}},
      {"radii within 15 %", {wheel("a", {0, 0.2, 0}, 0.1), wheel("b", {0, -0.2, 0}, 0.115)}, {{"a", "b"}}},
      {"radii beyond 15 %", {wheel("a", {0, 0.2, 0}, 0.1), wheel("b", {0, -0.2, 0}, 0.12)}, {}},
      {"crossed axles", {wheel("a", {0, 0.2, 0}), wheel("b", {0, -0.2, 0}, 0.05, Triple{1, 0, 0})}, {}},
      {"fore/aft neighbours are not a pair", {wheel("a", {0.2, 0.2, 0}), wheel("b", {-0.2, 0.2, 0})}, {}},
      {"axle by axle",
       {wheel("fl", {0.2, 0.2, 0}), wheel("fr", {0.2, -0.2, 0}), wheel("rl", {-0.2, 0.2, 0}),
        wheel("rr", {-0.2, -0.2, 0})},
       {{"fl", "fr"}, {"rl", "rr"}}},
      {"side by side",
       {wheel("fl", {0.2, 0.2, 0}), wheel("rl", {-0.2, 0.2, 0}), wheel("fr", {0.2, -0.2, 0}),
        wheel("rr", {-0.2, -0.2, 0})},
       {{"fl", "fr"}, {"rl", "rr"}}},
      {"three in a row", {wheel("a", {0, 0.4, 0}), wheel("b", {0, 0, 0}), wheel("c", {0, -0.4, 0})}, {{"a", "b"}}},
      {"best partner, not the first that fits",
       {wheel("a", {0, 0.2, 0}), wheel("b", {0.04, -0.2, 0}), wheel("c", {0, -0.2, 0})},
       {{"a", "c"}}},
      {"flat discs without axes pair across the world",
       {wheel("a", {0, 0.2, 0}, 0.05, std::nullopt), wheel("b", {0, -0.2, 0}, 0.05, std::nullopt)},
       {{"a", "b"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(names_of(pairs_of(c.wheels)), c.expected) << c.what;

  const auto offset = pairs_of({wheel("a", {0, 0.2, 0}), wheel("b", {0.04, -0.2, 0})});
  ASSERT_EQ(offset.size(), 1u);
  EXPECT_NEAR(offset[0].separation, std::hypot(0.4, 0.04), 1e-12);
  const auto radii = pairs_of({wheel("a", {0, 0.2, 0}, 0.1), wheel("b", {0, -0.2, 0}, 0.115)});
  ASSERT_EQ(radii.size(), 1u);
  EXPECT_NEAR(radii[0].radius, 0.115, 1e-12);

  // With y vertical the offset along y is bounded like a fore/aft one.
  EXPECT_TRUE(pairs_of({wheel("a", {0, 0.05, 0.2}, 0.05, Triple{0, 0, 1}), wheel("b", {0, 0, -0.2}, 0.05, Triple{0, 0, 1})}, 1)
                  .empty());
  EXPECT_EQ(pairs_of({wheel("a", {0, 0.01, 0.2}, 0.05, Triple{0, 0, 1}), wheel("b", {0, 0, -0.2}, 0.05, Triple{0, 0, 1})}, 1)
                .size(),
            1u);
}

// body -> hub -> hub_cover -> tyre, all on one axle line, with more joints
// hung on the wheel parts.
struct Chain {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
};

Chain wheel_chain(const std::string& ram_source) {
  const Vec3 at(0.1, 0.145, 0.06);
  Chain c;
  c.parts = {body(),
             disc("hub", 0.03, 0.03, at),
             ring("hub_cover", 0.03, 0.04, 0.01, at + Vec3(0, 0.02, 0)),
             ring("tyre", 0.04, 0.06, 0.03, at),
             part("ram", oriented(shapes::cylinder(0.01, 0.12, 32), Vec3::UnitX(), {0.22, 0.145, 0.06}))};
  c.joints = {joint("body", "hub", JointKind::CONTINUOUS, "geom:wheel", Triple{0, 1, 0}),
              joint("hub", "hub_cover", JointKind::FIXED, "geometric:fixed-default"),
              joint("hub_cover", "tyre", JointKind::FIXED, "geometric:fixed-default"),
              joint("tyre", "ram", JointKind::PRISMATIC, ram_source, Triple{1, 0, 0})};
  c.joints.back().origin_xyz = {0.16, 0.145, 0.06};
  return c;
}

TEST(ReparentOffWheels, JointsOnWheelPartsMoveToTheFirstStructuralAncestor) {
  struct Case {
    std::string source;
    bool moves;
    bool restaged;  // read again from B-rep faces: the rigid default here
  };
  for (const Case& c : {Case{"geometric:slide", true, false}, Case{"ml:tier1", true, false},
                        Case{"brep:prismatic-walls", true, true}, Case{"human:edit", false, false},
                        Case{"default", false, false}, Case{"", false, false}}) {
    SCOPED_TRACE(c.source);
    Chain chain = wheel_chain(c.source);
    const JointPrediction before = chain.joints.back();
    const auto moved = reparent_off_wheels(chain.parts, chain.joints);
    // The wheel's own pieces stay on one another.
    EXPECT_EQ(chain.joints[1].parent, "hub");
    EXPECT_EQ(chain.joints[2].parent, "hub_cover");
    const JointPrediction& ram = chain.joints.back();
    if (!c.moves) {
      EXPECT_TRUE(moved.empty());
      EXPECT_EQ(ram, before);
      continue;
    }
    EXPECT_EQ(moved, std::vector<std::string>{"ram"});
    EXPECT_EQ(ram.parent, "body");
    JointPrediction expected = before;
    expected.parent = "body";
    if (c.restaged) {
      expected.kind = JointKind::FIXED;
      expected.axis.reset();
      expected.limits.reset();
      expected.confidence = 0.6;
      expected.source = std::string(kSourceReparentedDefault);
    }
    EXPECT_EQ(ram, expected);
  }
}

TEST(ReparentOffWheels, WhatCountsAsAWheelPart) {
  {  // No wheel part at all: nothing moves.
    Chain chain = wheel_chain("geometric:slide");
    const std::map<std::string, std::string> neutral = {
        {"body", "body"}, {"hub", "p1"}, {"hub_cover", "p2"}, {"tyre", "p3"}, {"ram", "p4"}};
    for (auto& p : chain.parts) p.mesh.name = neutral.at(p.mesh.name);
    for (auto& j : chain.joints) {
      j.kind = JointKind::FIXED;
      j.parent = neutral.at(j.parent);
      j.child = neutral.at(j.child);
    }
    const auto before = chain.joints;
    EXPECT_TRUE(reparent_off_wheels(chain.parts, chain.joints).empty());
    EXPECT_EQ(chain.joints, before);
  }
  {  // A caster's swivel plate is no wheel part, whatever its name and shape.
    Chain chain = wheel_chain("geometric:slide");
    chain.joints[0].source = std::string(kSourceCasterSwivel);
    chain.joints[1].parent = "hub";
    chain.joints[3].parent = "hub";
    chain.joints.erase(chain.joints.begin() + 2);
    EXPECT_TRUE(reparent_off_wheels(chain.parts, chain.joints).empty());
    EXPECT_EQ(chain.joints.back().parent, "hub");
  }
  {  // Wheel parts hung on each other in a cycle: nothing hung on them moves.
    Chain chain = wheel_chain("geometric:slide");
    chain.joints[0].parent = "tyre";
    EXPECT_TRUE(reparent_off_wheels(chain.parts, chain.joints).empty());
  }
  {  // A second wheel touching the first, off its axle line, moves as it is.
    std::vector<AssemblyPart> parts = {body(), disc("wheel_a", 0.05, 0.02, {0.1, 0.13, 0.05}),
                                       disc("wheel_b", 0.05, 0.02, {0.2, 0.13, 0.05})};
    std::vector<JointPrediction> joints = {
        joint("body", "wheel_a", JointKind::CONTINUOUS, "geom:wheel", Triple{0, 1, 0}),
        joint("wheel_a", "wheel_b", JointKind::CONTINUOUS, "geom:wheel", Triple{0, 1, 0})};
    JointPrediction expected = joints[1];
    expected.parent = "body";
    EXPECT_EQ(reparent_off_wheels(parts, joints), std::vector<std::string>{"wheel_b"});
    EXPECT_EQ(joints[1], expected);
  }
}

// Markers of 2 vertices stretch the assembly's diagonal without being parts
// that could be protected.
std::vector<AssemblyPart> with_diagonal(AssemblyPart p, double half_span) {
  AssemblyPart marker;
  marker.mesh.name = "marker";
  marker.mesh.vertices.resize(2, 3);
  marker.mesh.vertices << -half_span, 0, 0, half_span, 0, 0;
  return {std::move(p), marker};
}

TEST(WheelProtectNames, NamedCandidatesAndLargeUnnamedDiscs) {
  struct Case {
    std::string what;
    std::vector<AssemblyPart> parts;
    std::set<std::string> expected;
  };
  const Vec3 o = Vec3::Zero();
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"named, width 1.4 x radius", with_diagonal(disc("wheel_a", 0.1, 0.14, o), 1.0), {"wheel_a"}},
      {"named, width 1.6 x radius", with_diagonal(disc("wheel_a", 0.1, 0.16, o), 1.0), {}},
      {"named rod across its axle", with_diagonal(disc("wheel_rod", 0.01, 0.3, o), 1.0), {}},
      {"unnamed disc, diagonal 2", with_diagonal(disc("roundel", 0.1, 0.05, o), 1.0), {"roundel"}},
      {"unnamed disc, diagonal 3", with_diagonal(disc("roundel", 0.1, 0.05, o), 1.5), {}},
      {"unnamed, width 1.3 x radius", with_diagonal(disc("roundel", 0.1, 0.13, o), 1.0), {}},
      {"unnamed box", with_diagonal(block("plate", {0.3, 0.2, 0.01}, o), 1.0), {}},
      {"one name twice", {disc("wheel_a", 0.1, 0.05, o), disc("wheel_a", 0.1, 0.05, {0.5, 0, 0})}, {"wheel_a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(wheel_protect_names(c.parts), c.expected) << c.what;
}

}  // namespace
}  // namespace kinemora::joints
