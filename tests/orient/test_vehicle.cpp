#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "kinemora/orient/axle_fallback.hpp"
#include "kinemora/orient/vehicle_test.hpp"
#include "kinemora/orient/vehicle_up.hpp"
#include "kinemora/orient/wheel_floor.hpp"
#include "orient/fixtures.hpp"

namespace kinemora::orient {
namespace {

using testing::box;
using testing::disc;
using testing::joint;
using testing::points;
constexpr auto C = JointKind::CONTINUOUS;
constexpr auto R = JointKind::REVOLUTE;
constexpr double kInf = std::numeric_limits<double>::infinity();

// A wheel of radius `r` on an axle along `axle`, resting on z = 0 at (x, y).
AssemblyPart wheel(const std::string& name, double r, double x, double y, const Vec3& axle = Vec3::UnitY()) {
  return disc(name, r, 0.05, axle, Vec3(x, y, r));
}

struct Assembly {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
};

// A body above two drive wheels (radius 0.1) and two casters (radius 0.03),
// all on z = 0 with axles along Y.
Assembly drive_and_casters() {
  Assembly a;
  a.parts = {disc("body", 0.2, 0.05, Vec3::UnitZ(), Vec3(0.2, 0, 0.4)), wheel("drive_l", 0.1, 0, 0.2),
             wheel("drive_r", 0.1, 0, -0.2), wheel("caster_l", 0.03, 0.4, 0.15), wheel("caster_r", 0.03, 0.4, -0.15)};
  for (const char* w : {"drive_l", "drive_r", "caster_l", "caster_r"})
    a.joints.push_back(joint("body", w, C, Triple{0, 1, 0}));
  return a;
}

// A chassis box over four equal wheels at (+-0.4, +-0.35).
Assembly cart() {
  Assembly a;
  a.parts = {box("chassis", Vec3(1.0, 0.6, 0.2), Vec3(0, 0, 0.3))};
  int i = 0;
  for (const double x : {0.4, -0.4})
    for (const double y : {0.35, -0.35}) {
      const std::string name = "wheel_" + std::to_string(i++);
      a.parts.push_back(wheel(name, 0.1, x, y));
      a.joints.push_back(joint("chassis", name, C, Triple{0, 1, 0}));
    }
  return a;
}

TEST(VehicleUpAxis, CartStandsOnItsWheelsEitherWayUp) {
  Assembly a = cart();
  EXPECT_EQ(*vehicle_up_axis(a.parts, a.joints), Vec3(0, 0, 1));
  testing::turn(a.parts, a.joints, Vec3(1, -1, -1).asDiagonal());  // upside down
  EXPECT_EQ(*vehicle_up_axis(a.parts, a.joints), Vec3(0, 0, -1));
}

TEST(VehicleUpAxis, ContactPointsLevelWheelsOfDifferentSizes) {
  // Tilted 30 degrees, beyond every canonical snap: the answer is the refined
  // floor normal, not the ~10-degree-off plane of the wheel centres.
  Assembly a = drive_and_casters();
  const Eigen::Matrix3d tilt = Eigen::AngleAxisd(30.0 * std::numbers::pi / 180.0, Vec3::UnitY()).toRotationMatrix();
  testing::turn(a.parts, a.joints, tilt);
  const auto up = vehicle_up_axis(a.parts, a.joints);
  ASSERT_TRUE(up.has_value());
  EXPECT_LT((*up - tilt * Vec3::UnitZ()).norm(), 1e-6);
}

TEST(VehicleUpAxis, WheelSelection) {
  const Assembly base = cart();
  // One distinct continuous child, however many wheel names: no vehicle.
  auto one = base;
  for (auto& j : one.joints) j.child = "wheel_0";
  EXPECT_FALSE(vehicle_up_axis(one.parts, one.joints).has_value());
  // Unnamed children that are no solids of revolution (1 x 2 x 3 boxes): none.
  Assembly boxes;
  boxes.parts = {box("body", Vec3(1, 1, 1), Vec3(0, 0, 1))};
  for (int i = 0; i < 4; ++i) {
    boxes.parts.push_back(box("b" + std::to_string(i), Vec3(0.1, 0.2, 0.3), Vec3(i % 2, i / 2, 0)));
    boxes.joints.push_back(joint("body", "b" + std::to_string(i), C, Triple{0, 1, 0}));
  }
  EXPECT_FALSE(vehicle_up_axis(boxes.parts, boxes.joints).has_value());
  // Unnamed discs: six go on, seven are refused, seven with one named go on.
  for (const int count : {6, 7}) {
    for (const bool one_named : {false, true}) {
      Assembly discs;
      discs.parts = {box("body", Vec3(1, 1, 0.1), Vec3(0, 0, 0.5))};
      for (int i = 0; i < count; ++i) {
        const std::string name = (one_named && i == 0) ? "wheel" : "d" + std::to_string(i);
        const double a = 2.0 * std::numbers::pi * i / count;
        discs.parts.push_back(disc(name, 0.1, 0.05, Vec3(std::cos(a), std::sin(a), 0), Vec3(std::cos(a), std::sin(a), 0.1)));
        discs.joints.push_back(joint("body", name, C));
      }
      EXPECT_EQ(vehicle_up_axis(discs.parts, discs.joints).has_value(), count == 6 || one_named)
          << count << " " << one_named;
    }
  }
}

TEST(VehicleUpAxis, CentresOnALineOrOffOnePlane) {
  // Wheels as bare points (radius 0); the body sits above them.
  const auto make = [](const std::vector<Vec3>& centres) {
    Assembly a;
    a.parts = {points("body", {Vec3(0, 0, 3), Vec3(0.1, 0, 3)})};
    for (std::size_t i = 0; i < centres.size(); ++i) {
      a.parts.push_back(points("wheel" + std::to_string(i), {centres[i]}));
      a.joints.push_back(joint("body", "wheel" + std::to_string(i), C));
    }
    return a;
  };
  const auto line = make({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0)});
  EXPECT_FALSE(vehicle_up_axis(line.parts, line.joints).has_value());
  const auto raised_09 = make({Vec3(1, 0.5, 0.9), Vec3(1, -0.5, 0), Vec3(-1, 0.5, 0), Vec3(-1, -0.5, 0)});
  EXPECT_TRUE(vehicle_up_axis(raised_09.parts, raised_09.joints).has_value());
  const auto raised_10 = make({Vec3(1, 0.5, 1.0), Vec3(1, -0.5, 0), Vec3(-1, 0.5, 0), Vec3(-1, -0.5, 0)});
  EXPECT_FALSE(vehicle_up_axis(raised_10.parts, raised_10.joints).has_value());
}

TEST(VehicleUpAxis, TwoWheelsLookFromTheAxleToTheBody) {
  // Vertex mean (0.3, 0.1, 0.2) from the wheel midpoint at the origin.
  Assembly a;
  a.parts = {points("wheel_l", {Vec3(0, 1, 0)}), points("wheel_r", {Vec3(0, -1, 0)}),
             points("body", {Vec3(0.6, 0.2, 0.4), Vec3(0.6, 0.2, 0.4)})};
  a.joints = {joint("body", "wheel_l", C, Triple{0, 1, 0}), joint("body", "wheel_r", C, Triple{0, 1, 0})};
  EXPECT_TRUE(vehicle_up_axis(a.parts, a.joints)->isApprox(Vec3(0.3, 0, 0.2).normalized()));
  for (auto& j : a.joints) j.axis.reset();
  EXPECT_TRUE(vehicle_up_axis(a.parts, a.joints)->isApprox(Vec3(0.3, 0.1, 0.2).normalized()));
  a.parts[2] = points("body", {Vec3(0, 0.5, 0), Vec3(0, 0.5, 0)});  // body mean on the axle line
  a.joints = {joint("body", "wheel_l", C, Triple{0, 1, 0}), joint("body", "wheel_r", C, Triple{0, 1, 0})};
  EXPECT_FALSE(vehicle_up_axis(a.parts, a.joints).has_value());
}

TEST(WheelRadii, AboutTheJointAxisOrTheCentroid) {
  const std::vector<AssemblyPart> parts = {points("w", {Vec3(0, -1, 0), Vec3(0, 1, 0), Vec3(0.5, 0, 0)}),
                                           points("bare", {}), points("dup", {Vec3(0, 0, 0), Vec3(2, 0, 0)}),
                                           points("dup", {Vec3(0, 0, 0), Vec3(4, 0, 0)})};
  const NameSet names = {"w", "bare", "dup"};
  // No axis: 3D distance from the centroid (0.1667, 0, 0).
  auto radii = wheel_radii(parts, {}, names);
  EXPECT_NEAR(radii.at("w"), std::hypot(1.0 / 6.0, 1.0), 1e-12);
  EXPECT_FALSE(radii.count("bare"));
  EXPECT_DOUBLE_EQ(radii.at("dup"), 2.0);  // the later part of a shared name
  // The last joint naming the child gives the axis; a zero axis is no axis.
  radii = wheel_radii(parts, {joint("b", "w", C, Triple{0, 0, 0}), joint("b", "w", C, Triple{0, 1, 0})}, names);
  EXPECT_NEAR(radii.at("w"), 1.0 / 3.0, 1e-12);
  radii = wheel_radii(parts, {joint("b", "w", C, Triple{0, 1, 0}), joint("b", "w", C, Triple{0, 0, 0})}, names);
  EXPECT_NEAR(radii.at("w"), std::hypot(1.0 / 6.0, 1.0), 1e-12);
  EXPECT_TRUE(wheel_radii(parts, {}, {}).empty());
}

TEST(WheelContactSpread, FlatFloorIsZero) {
  Assembly a = cart();
  const NameSet names = {"wheel_0", "wheel_1", "wheel_2", "wheel_3"};
  EXPECT_NEAR(wheel_contact_spread(a.parts, a.joints, names, Vec3(0, 0, 1)), 0.0, 1e-12);
  EXPECT_NEAR(wheel_contact_spread(a.parts, a.joints, names, Vec3(0, 0, 7)), 0.0, 1e-12);  // length-free
  a.parts[1].mesh.vertices.col(2).array() += 0.005;
  EXPECT_NEAR(wheel_contact_spread(a.parts, a.joints, names, Vec3(0, 0, 1)), 0.005, 1e-12);
  EXPECT_EQ(wheel_contact_spread(a.parts, a.joints, names, Vec3::Zero()), kInf);
  EXPECT_EQ(wheel_contact_spread(a.parts, a.joints, {"wheel_0"}, Vec3(0, 0, 1)), kInf);
}

TEST(PreferCanonicalUp, KeepsTheAxisUnlessTheFitIsClearlyFlatter) {
  const Assembly a = cart();
  const NameSet names = {"wheel_0", "wheel_1", "wheel_2", "wheel_3"};
  const Vec3 three_off = Vec3(std::sin(3 * std::numbers::pi / 180), 0, std::cos(3 * std::numbers::pi / 180));
  EXPECT_EQ(prefer_canonical_up(three_off, a.parts, a.joints, names), Vec3(0, 0, 1));
  EXPECT_EQ(prefer_canonical_up(Vec3(0, 0, 1), a.parts, a.joints, names), Vec3(0, 0, 1));
  const Vec3 diagonal = Vec3(1, 1, 1).normalized();  // no axis within 25 degrees
  EXPECT_TRUE(prefer_canonical_up(diagonal, a.parts, a.joints, names).isApprox(diagonal));
  // No scorable wheels: both spreads are infinite and the axis wins the tie.
  EXPECT_EQ(prefer_canonical_up(three_off, a.parts, a.joints, {}), Vec3(0, 0, 1));
  // Wheels that only stand level on a 20-degree tilted floor keep the fit.
  Assembly tilted = cart();
  const Eigen::Matrix3d t = Eigen::AngleAxisd(20 * std::numbers::pi / 180, Vec3::UnitY()).toRotationMatrix();
  testing::turn(tilted.parts, tilted.joints, t);
  const Vec3 fit = t * Vec3::UnitZ();
  EXPECT_TRUE(prefer_canonical_up(fit, tilted.parts, tilted.joints, names).isApprox(fit));
}

TEST(LooksLikeVehicle, Names) {
  const auto rod = box("Front Wheel", Vec3(10, 0.1, 0.1), Vec3(0, 0, 0));  // elongated, no disc
  EXPECT_TRUE(looks_like_vehicle({rod, box("HUB_2", Vec3(0.1, 0.1, 0.1), Vec3(5, 0, 0))}));
  EXPECT_FALSE(looks_like_vehicle({rod, box("plate", Vec3(0.1, 0.1, 0.1), Vec3(5, 0, 0))}));
  EXPECT_FALSE(looks_like_vehicle({points("a", {}), points("wheel", {})}));
}

TEST(LooksLikeVehicle, CoplanarDiscsOfOneSize) {
  const auto body = box("deck", Vec3(1.0, 0.8, 0.05), Vec3(0, 0, 0.3));
  std::vector<AssemblyPart> four = {body};
  for (const double x : {0.4, -0.4})
    for (const double y : {0.35, -0.35}) four.push_back(wheel("d" + std::to_string(four.size()), 0.1, x, y));
  EXPECT_TRUE(looks_like_vehicle(four));
  // The same discs with centres on a regular tetrahedron are no floor.
  std::vector<AssemblyPart> tetra = {body};
  for (const Vec3& c : {Vec3(1, 1, 1), Vec3(1, -1, -1), Vec3(-1, 1, -1), Vec3(-1, -1, 1)})
    tetra.push_back(disc("d" + std::to_string(tetra.size()), 0.3, 0.05, Vec3::UnitY(), 0.3 * c));
  EXPECT_FALSE(looks_like_vehicle(tetra));
  // Elongated beyond 1.6: no vehicle, whatever the discs.
  std::vector<AssemblyPart> long_body = four;
  long_body[0] = box("deck", Vec3(8.0, 0.8, 0.05), Vec3(0, 0, 0.3));
  EXPECT_FALSE(looks_like_vehicle(long_body));
  // Three vertices are never a disc.
  EXPECT_FALSE(looks_like_vehicle({points("t1", {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)}),
                                   points("t2", {Vec3(0, 0, 1), Vec3(1, 0, 1), Vec3(0, 1, 1)}),
                                   points("t3", {Vec3(0, 0, 2), Vec3(1, 0, 2), Vec3(0, 1, 2)})}));
}

TEST(LooksLikeVehicle, DiscAndGroupBoundaries) {
  EXPECT_FALSE(counts_as_disc(0.04, 0.01, 1.0));  // radius exactly 0.04 x diag
  EXPECT_TRUE(counts_as_disc(0.0401, 0.01, 1.0));
  EXPECT_FALSE(counts_as_disc(1.0, 1.2, 1.0));  // width exactly 1.2 x radius
  EXPECT_TRUE(counts_as_disc(1.0, 1.19, 1.0));
  // Three wheels of these radii standing on z = 0, axles along X.
  const auto group = [](double a, double b, double c) {
    return has_standing_disc_group({Disc{a, Vec3(0, 0, a), Vec3::UnitX()}, Disc{b, Vec3(3, 0, b), Vec3::UnitX()},
                                    Disc{c, Vec3(0, 3, c), Vec3::UnitX()}},
                                   Vertices(0, 3));
  };
  EXPECT_TRUE(group(1.0, 1.3, 1.33));  // upper bound included
  EXPECT_TRUE(group(1.0, 0.75, 0.8));  // lower bound included
  EXPECT_FALSE(group(1.0, 1.0, 1.34));
  const Disc at_origin{1, Vec3::Zero(), Vec3::UnitX()};
  EXPECT_FALSE(has_standing_disc_group({at_origin, at_origin, at_origin}, Vertices(0, 3)));
}

// Wheels share the ground: the points where they touch it lie in one plane,
// their axles lie level in it and nothing reaches below it. Any three
// centres lie in one plane, so that alone says nothing.
TEST(LooksLikeVehicle, LikeDiscsStandOnOneFloor) {
  const double deg = std::numbers::pi / 180.0;
  const auto tilted = [&](double a) { return Vec3(0, std::cos(a * deg), std::sin(a * deg)); };
  // Centres one radius (0.1) above z = 0 at the corners of a rectangle (or a
  // triangle: its first three).
  const std::vector<Vec3> corners = {Vec3(0.4, 0.35, 0.1), Vec3(-0.4, 0.35, 0.1), Vec3(0.4, -0.35, 0.1),
                                     Vec3(-0.4, -0.35, 0.1)};
  const auto on = [](const std::vector<Vec3>& centres, const std::vector<Vec3>& axles, double r = 0.1) {
    std::vector<Disc> d;
    for (std::size_t i = 0; i < centres.size(); ++i) d.push_back(Disc{r, centres[i], axles[i % axles.size()]});
    return d;
  };
  Vertices body(2, 3);
  body << -0.5, -0.3, 0.2, 0.5, 0.3, 0.35;
  const auto hanging = [&](double depth) {
    Vertices v = body;
    v(0, 2) = -depth;
    return v;
  };
  struct Case {
    std::string what;
    std::vector<Disc> discs;
    Vertices assembly;
    bool stands;
  };
  const std::vector<Vec3> three(corners.begin(), corners.begin() + 3);
  const std::vector<Case> cases = {
      {"four wheels, axles along Y", on(corners, {Vec3::UnitY()}), body, true},
      {"three wheels", on(three, {Vec3::UnitY()}), body, true},
      {"three wheels, each axle its own way along the floor",
       on(three, {Vec3::UnitY(), Vec3::UnitX(), Vec3(1, 1, 0).normalized()}), body, true},
      {"three discs lying flat (servo horns in one plane)", on(three, {Vec3::UnitZ()}), body, false},
      {"one of three lying flat", on(three, {Vec3::UnitY(), Vec3::UnitY(), Vec3::UnitZ()}), body, false},
      {"axles 10 degrees off level", on(corners, {tilted(10)}), body, true},
      {"axles 20 degrees off level", on(corners, {tilted(20)}), body, false},
      {"three wheels in a line", on({Vec3(0, 0, 0.1), Vec3(0.4, 0, 0.1), Vec3(0.8, 0, 0.1)}, {Vec3::UnitY()}), body,
       false},
      {"a part 0.2 radius below the floor", on(corners, {Vec3::UnitY()}), hanging(0.02), true},
      {"a part a radius below the floor", on(corners, {Vec3::UnitY()}), hanging(0.1), false},
  };
  // Front wheels larger than the back ones, all on z = 0: the plane of the
  // centres leans, the floor through the contact points does not.
  std::vector<Disc> big_front = on(corners, {Vec3::UnitY()});
  for (Disc& d : big_front)
    if (d.centre.x() > 0.0) d = Disc{0.13, Vec3(d.centre.x(), d.centre.y(), 0.13), Vec3::UnitY()};
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.7, Vec3(1.0, 2.0, 3.0).normalized()).toRotationMatrix();
  for (int turned = 0; turned < 2; ++turned)
    for (Case c : cases) {
      SCOPED_TRACE(c.what + (turned ? ", turned" : ""));
      if (turned) {
        for (Disc& d : c.discs) d = Disc{d.radius, turn * d.centre, turn * d.axle};
        c.assembly = c.assembly * turn.transpose();
      }
      EXPECT_EQ(has_standing_disc_group(c.discs, c.assembly), c.stands);
    }
  EXPECT_TRUE(has_standing_disc_group(big_front, body));
  // Whole assemblies: a cart on its wheels is a vehicle, a hand's servo
  // discs lying in one plane under its palm are not.
  std::vector<AssemblyPart> cart = {box("deck", Vec3(1.0, 0.8, 0.05), Vec3(0, 0, 0.3))};
  std::vector<AssemblyPart> horns = {box("palm", Vec3(1.0, 0.8, 0.05), Vec3(0, 0, 0.3))};
  for (const Vec3& c : corners) {
    cart.push_back(wheel("d" + std::to_string(cart.size()), 0.1, c.x(), c.y()));
    horns.push_back(disc("h" + std::to_string(horns.size()), 0.1, 0.05, Vec3::UnitZ(), Vec3(c.x(), c.y(), 0.1)));
  }
  EXPECT_TRUE(looks_like_vehicle(cart));
  EXPECT_FALSE(looks_like_vehicle(horns));
}

TEST(WheelAxleUpFallback, SharedAxleLooksToTheBody) {
  // Four wheels on axles along Y below a chassis: up is +Z.
  Assembly a = cart();
  a.parts[0] = box("chassis", Vec3(1.0, 0.6, 0.2), Vec3(0, 0.02, 0.6));
  for (auto& j : a.joints) j.kind = R;
  EXPECT_TRUE(wheel_axle_up_fallback(a.parts, a.joints)->isApprox(Vec3(0, 0, 1)));
  // Axes 20 degrees apart share no axle.
  a.joints[1].axis = Triple{std::sin(20 * std::numbers::pi / 180), std::cos(20 * std::numbers::pi / 180), 0};
  EXPECT_FALSE(wheel_axle_up_fallback(a.parts, a.joints).has_value());
  // A zero axis beside a usable one passes; its child still counts as a wheel.
  a.joints[1].axis = Triple{0, 0, 0};
  EXPECT_TRUE(wheel_axle_up_fallback(a.parts, a.joints)->isApprox(Vec3(0, 0, 1)));
  // One movable joint under the root, or only fixed ones: nothing.
  EXPECT_FALSE(wheel_axle_up_fallback(a.parts, {a.joints[0]}).has_value());
  for (auto& j : a.joints) j.kind = JointKind::FIXED;
  EXPECT_FALSE(wheel_axle_up_fallback(a.parts, a.joints).has_value());
}

TEST(WheelAxleUpFallback, FourPercentBoundaryIsInclusive) {
  // Part centroids: wheels at y = +-0.5 and two equal body parts at height z,
  // so the assembly centre is z / 2 above the wheel centre; the largest
  // extent is 1 (along Y).
  const auto make = [](double z) {
    return std::vector<AssemblyPart>{points("w1", {Vec3(0, -0.5, 0)}), points("w2", {Vec3(0, 0.5, 0)}),
                                     points("b1", {Vec3(0, 0, z)}), points("b2", {Vec3(0, 0, z)})};
  };
  const std::vector<JointPrediction> joints = {joint("b0", "w1", R, Triple{0, 1, 0}),
                                               joint("b0", "w2", R, Triple{0, -1, 0})};
  EXPECT_EQ(*wheel_axle_up_fallback(make(2 * 0.04), joints), Vec3(0, 0, 1));
  EXPECT_FALSE(wheel_axle_up_fallback(make(2 * 0.0399), joints).has_value());
  // Wheels without vertices: nothing.
  auto bare = make(1.0);
  bare[0].mesh.vertices.resize(0, 3);
  bare[1].mesh.vertices.resize(0, 3);
  EXPECT_FALSE(wheel_axle_up_fallback(bare, joints).has_value());
}

}  // namespace
}  // namespace kinemora::orient
