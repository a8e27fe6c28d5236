// Hinges drawn slid apart along their own line: read with the child seated
// back along the line its walls and the parent's curve about.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/joints/apart_coaxial.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/knuckle.hpp"

namespace kinemora::joints {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = kinemora::geometry::shapes;

// A palm and a finger segment, each a 10 mm block holding a pin bore of
// 3 mm radius along z through the origin, overlapping 12 mm round it; the
// finger (with its bore) moved by `finger_moved` (millimetres); all placed
// by `place`, which turns the pair off the world's axes and scales it to
// metres.
std::vector<AssemblyPart> palm_and_finger(const Vec3& finger_moved, const Eigen::Isometry3d& place) {
  const TriMesh bore = shapes::open_tube(3.0, 10.0, 24);
  const TriMesh palm = shapes::concatenate({shapes::box_between({-5, -20, -5}, {5, 6, 5}), bore});
  const TriMesh finger = shapes::translated(
      shapes::concatenate({shapes::box_between({-5, -6, -5}, {5, 20, 5}), bore}), finger_moved);
  return {AssemblyPart{shapes::as_part("palm", geometry::transform_mesh(palm, place))},
          AssemblyPart{shapes::as_part("finger", geometry::transform_mesh(finger, place))}};
}

JointPrediction left_fixed(const Eigen::Isometry3d& place) {
  JointPrediction fixed;
  fixed.parent = "palm";
  fixed.child = "finger";
  fixed.kind = JointKind::FIXED;
  const Vec3 at = place * Vec3(0.0, 0.0, 5.0);
  fixed.origin_xyz = {at.x(), at.y(), at.z()};
  fixed.source = std::string(kSourceFixedDefault);
  return fixed;
}

// The finger slid along the pin line clear of the palm (its bore no longer
// meets the palm's), or partly off it while the two still touch, turns on
// the palm's pin line; the same finger slid clear of the palm and across
// the line as well, its bore beside the palm's rather than on it, and a
// finger still centred on the palm, stay as they were.
TEST(ApartCoaxial, FingerSlidAlongThePinLineTurnsOnIt) {
  Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {0.3, -0.2, 0.5});
  place.linear() *= 1e-3;  // millimetres to metres
  const Vec3 axis = (place.linear() * Vec3::UnitZ()).normalized();
  struct Case {
    const char* what;
    Vec3 moved;
    bool turns;
  };
  for (const Case& c : {Case{"slid clear along the line", {0, 0, 14}, true},
                        Case{"slid the other way, wider", {0, 0, -20}, true},
                        Case{"slid partly off, still touching", {0, 0, 6}, true},
                        Case{"slid clear and across the line", {0, 8, 14}, false},
                        Case{"centred on the palm", {0, 0, 0}, false}}) {
    const std::vector<AssemblyPart> parts = palm_and_finger(c.moved, place);
    std::vector<JointPrediction> joints{left_fixed(place)};
    std::vector<std::string> turned;
    ASSERT_EQ(turn_apart_coaxial(parts, joints, &turned), c.turns ? 1u : 0u) << c.what;
    if (!c.turns) {
      EXPECT_EQ(joints[0].kind, JointKind::FIXED) << c.what;
      EXPECT_TRUE(turned.empty()) << c.what;
      continue;
    }
    EXPECT_EQ(turned, std::vector<std::string>{"finger"}) << c.what;
    const JointPrediction& hinge = joints[0];
    ASSERT_EQ(hinge.kind, JointKind::REVOLUTE) << c.what;
    EXPECT_EQ(hinge.source, kSourceApartCoaxial) << c.what;
    EXPECT_LT(hinge.confidence, 0.85) << c.what;  // a person confirms it
    ASSERT_TRUE(hinge.axis) << c.what;
    const Vec3 found((*hinge.axis)[0], (*hinge.axis)[1], (*hinge.axis)[2]);
    EXPECT_GT(std::abs(found.normalized().dot(axis)), std::cos(2.0 * M_PI / 180.0)) << c.what;
    const Vec3 to_line = Vec3(hinge.origin_xyz[0], hinge.origin_xyz[1], hinge.origin_xyz[2]) - place.translation();
    EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.2e-3) << c.what;
  }
}

// A finger whose knuckle end rings the palm's pin only part way, as a
// segment's rounded tongue does round the pin its neighbour's bore holds,
// slid clear along the line: seated back, the palm's bore rings the pin full
// and the finger's wall more than half round, and it turns on that line. A
// wall under half round is an edge beside the pin, and so is a part wall
// still reaching along the palm: both stay fixed.
TEST(ApartCoaxial, PartWallRoundAFullBoreTurnsOnlySlidClearAndHalfRound) {
  Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {0.3, -0.2, 0.5});
  place.linear() *= 1e-3;
  const TriMesh bore = shapes::open_tube(3.0, 10.0, 24);
  const TriMesh palm = shapes::concatenate({shapes::box_between({-5, -20, -5}, {5, 6, 5}), bore});
  struct Case {
    double arc_deg;
    double slid;  // millimetres along the pin line
    bool turns;
  };
  for (const Case& c : {Case{250.0, 14.0, true}, Case{150.0, 14.0, false}, Case{250.0, 6.0, false}}) {
    const TriMesh finger = shapes::translated(
        shapes::concatenate({shapes::box_between({-5, -6, -5}, {5, 20, 5}), shapes::tube_arc(3.0, 10.0, 24, c.arc_deg)}),
        Vec3(0, 0, c.slid));
    const std::vector<AssemblyPart> parts{AssemblyPart{shapes::as_part("palm", geometry::transform_mesh(palm, place))},
                                          AssemblyPart{shapes::as_part("finger", geometry::transform_mesh(finger, place))}};
    std::vector<JointPrediction> joints{left_fixed(place)};
    EXPECT_EQ(turn_apart_coaxial(parts, joints), c.turns ? 1u : 0u) << c.arc_deg << " deg slid " << c.slid;
    EXPECT_EQ(joints[0].kind, c.turns ? JointKind::REVOLUTE : JointKind::FIXED) << c.arc_deg << " deg slid " << c.slid;
  }
}

// Two parts bolted together through two holes of one size, the child slid
// clear along the holes' line: seated back, each hole is a bore of a bolt
// pattern, which holds the parts rather than turns them.
TEST(ApartCoaxial, BoltPatternSlidApartStaysFixed) {
  Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {0.3, -0.2, 0.5});
  place.linear() *= 1e-3;
  const TriMesh holes = shapes::concatenate({shapes::translated(shapes::open_tube(1.5, 10.0, 24), Vec3(0, -3, 0)),
                                             shapes::translated(shapes::open_tube(1.5, 10.0, 24), Vec3(0, 3, 0))});
  const TriMesh plate = shapes::concatenate({shapes::box_between({-5, -20, -5}, {5, 6, 5}), holes});
  const TriMesh cover =
      shapes::translated(shapes::concatenate({shapes::box_between({-5, -6, -5}, {5, 20, 5}), holes}), Vec3(0, 0, 14));
  const std::vector<AssemblyPart> parts{AssemblyPart{shapes::as_part("palm", geometry::transform_mesh(plate, place))},
                                        AssemblyPart{shapes::as_part("finger", geometry::transform_mesh(cover, place))}};
  std::vector<JointPrediction> joints{left_fixed(place)};
  EXPECT_EQ(turn_apart_coaxial(parts, joints), 0u);
  EXPECT_EQ(joints[0].kind, JointKind::FIXED);
}

}  // namespace
}  // namespace kinemora::joints
