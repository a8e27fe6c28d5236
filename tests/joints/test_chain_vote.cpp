// Repeated finger chains: a hinge found where one finger's segments meet is
// carried to the same meeting of the fingers that repeat it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/joints/chain_vote.hpp"

namespace kinemora::joints {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = kinemora::geometry::shapes;

AssemblyPart part(const std::string& name, const TriMesh& mesh) { return AssemblyPart{shapes::as_part(name, mesh)}; }

// A finger segment along y from 0 to `length` (mm), a lug off one corner so
// that its shape fixes its frame.
TriMesh segment(double length, double lug = 7.0) {
  return shapes::concatenate({shapes::box_between({-5, 0, -2.5}, {5, length, 2.5}), shapes::box_between({1, length - 9, 2.5}, {5, length - 9 + lug, 6})});
}

struct Hand {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
};

// Up to three fingers on a palm, each placed by its own rigid motion; the
// knuckle between a finger's two segments lies along x at y = 30 mm of the
// finger. `hinged[k]`: that finger's knuckle was found.
Hand hand(const std::vector<bool>& hinged, double third_distal_length = 20.0) {
  Hand h;
  h.parts.push_back(part("palm", geometry::transform_mesh(shapes::box_between({-40, -60, -5}, {40, 0, 5}), geometry::make_transform({0, 0, 0}, {0, 0, 0}))));
  const Triple at[3] = {{-0.02, 0.0, 0.0}, {0.0, 0.002, 0.0}, {0.02, 0.0, 0.001}};
  const Triple turn[3] = {{0.0, 0.0, 0.1}, {0.0, 0.0, 0.0}, {0.05, 0.0, -0.15}};
  for (int k = 0; k < static_cast<int>(hinged.size()); ++k) {
    Eigen::Isometry3d place = geometry::make_transform(at[k], turn[k]);
    place.linear() *= 1e-3;
    const std::string n = std::to_string(k);
    h.parts.push_back(part("proximal" + n, geometry::transform_mesh(segment(30), place)));
    const TriMesh distal = shapes::translated(segment(k == 2 ? third_distal_length : 20.0, 5.0), Vec3(0, 30, 0));
    h.parts.push_back(part("distal" + n, geometry::transform_mesh(distal, place)));
    JointPrediction base;
    base.parent = "palm";
    base.child = "proximal" + n;
    base.kind = JointKind::FIXED;
    base.source = "geometric:fixed-default";
    h.joints.push_back(base);
    JointPrediction knuckle;
    knuckle.parent = "proximal" + n;
    knuckle.child = "distal" + n;
    const Vec3 pin = place * Vec3(0, 30, 0);
    const Vec3 meet = place * Vec3(0, 30, 2);  // where the contact search met them, off the pin line
    if (hinged[static_cast<std::size_t>(k)]) {
      const Vec3 axis = (place.linear() * Vec3::UnitX()).normalized();
      knuckle.kind = JointKind::REVOLUTE;
      knuckle.axis = Triple{axis.x(), axis.y(), axis.z()};
      knuckle.origin_xyz = {pin.x(), pin.y(), pin.z()};
      knuckle.limits = std::make_pair(-3.14159, 3.14159);
      knuckle.confidence = 0.68;
      knuckle.source = "geometric:knuckle-axis";
    } else {
      knuckle.kind = JointKind::FIXED;
      knuckle.origin_xyz = {meet.x(), meet.y(), meet.z()};
      knuckle.confidence = 0.5;
      knuckle.source = "geometric:fixed-default";
    }
    h.joints.push_back(knuckle);
  }
  return h;
}

TEST(ChainVote, TheMissedKnuckleOfARepeatedFingerIsCarriedOver) {
  Hand h = hand({true, true, false});
  EXPECT_EQ(carry_finger_hinges(h.parts, h.joints), 1);
  const JointPrediction& carried = h.joints[5];
  ASSERT_EQ(carried.kind, JointKind::REVOLUTE);
  EXPECT_EQ(carried.source, kSourceChainVote);
  EXPECT_LT(carried.confidence, 0.85);
  // The third finger's own pin line: along its x through its y = 30 mm.
  Eigen::Isometry3d place = geometry::make_transform({0.02, 0.0, 0.001}, {0.05, 0.0, -0.15});
  place.linear() *= 1e-3;
  const Vec3 axis = (place.linear() * Vec3::UnitX()).normalized();
  ASSERT_TRUE(carried.axis);
  EXPECT_GT(std::abs(Vec3((*carried.axis)[0], (*carried.axis)[1], (*carried.axis)[2]).dot(axis)),
            std::cos(1.0 * M_PI / 180.0));
  const Vec3 off = Vec3(carried.origin_xyz[0], carried.origin_xyz[1], carried.origin_xyz[2]) - place * Vec3(0, 30, 0);
  EXPECT_LT((off - off.dot(axis) * axis).norm(), 0.2e-3);
  // The palm joints (fixed on every finger) are left as they are.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(h.joints[static_cast<std::size_t>(2 * k)].kind, JointKind::FIXED);
}

// Of two copies of a finger, the one whose knuckle shows nothing takes the
// other's: a copy left rigid shows nothing against it.
TEST(ChainVote, OneOfTwoCopiesCarriesItsKnuckleToTheOther) {
  Hand h = hand({false, true});
  EXPECT_EQ(carry_finger_hinges(h.parts, h.joints), 1);
  ASSERT_EQ(h.joints[1].kind, JointKind::REVOLUTE);
  EXPECT_EQ(h.joints[1].source, kSourceChainVote);
  Eigen::Isometry3d place = geometry::make_transform({-0.02, 0.0, 0.0}, {0.0, 0.0, 0.1});
  place.linear() *= 1e-3;
  const Vec3 axis = (place.linear() * Vec3::UnitX()).normalized();
  ASSERT_TRUE(h.joints[1].axis);
  EXPECT_GT(std::abs(Vec3((*h.joints[1].axis)[0], (*h.joints[1].axis)[1], (*h.joints[1].axis)[2]).dot(axis)),
            std::cos(1.0 * M_PI / 180.0));
  EXPECT_EQ(h.joints[3].kind, JointKind::REVOLUTE);
  EXPECT_EQ(h.joints[3].source, "geometric:knuckle-axis");
}

// A copy whose surface is a little larger (within the shape tolerance, not
// equal) still counts as one of the group.
TEST(ChainVote, ACopyOfNearlyTheSameAreaStillVotes) {
  Hand h = hand({true, false, true}, 20.3);
  EXPECT_EQ(carry_finger_hinges(h.parts, h.joints), 1);
  EXPECT_EQ(h.joints[3].kind, JointKind::REVOLUTE);
  EXPECT_EQ(h.joints[3].source, kSourceChainVote);
}

TEST(ChainVote, LeftAloneWithoutARepeatedHinge) {
  struct Case {
    const char* what;
    std::vector<bool> hinged;
    double third_length;
  };
  const Case cases[] = {
      {"one finger of three shows the hinge", {true, false, false}, 20.0},
      {"the third finger's tip is another part", {true, true, false}, 26.0},
  };
  for (const Case& c : cases) {
    Hand h = hand(c.hinged, c.third_length);
    const auto before = h.joints;
    EXPECT_EQ(carry_finger_hinges(h.parts, h.joints), 0) << c.what;
    EXPECT_EQ(h.joints, before) << c.what;
  }
}

}  // namespace
}  // namespace kinemora::joints
