/*
 * Checks how an up direction is pulled onto a nearby world axis: first by angle alone, then
 * whether the parts themselves lie along the axes, and finally both together, where a close
 * direction moves only if the geometry is aligned too. Turned copies of one box supply the
 * geometry, and tolerances are in degrees.
 */
#include "kinemora/orient/snap.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "orient/fixtures.hpp"

namespace kinemora::orient {
namespace {

double rad(double deg) { return deg * std::numbers::pi / 180.0; }

// Corners of a 1 x 2 x 3 box (distinct extents along X, Y, Z), turned by
// `yaw_deg` about Z.
std::vector<AssemblyPart> box_corners(double yaw_deg) {
  std::vector<Vec3> pts;
  const Eigen::Matrix3d r = Eigen::AngleAxisd(rad(yaw_deg), Vec3::UnitZ()).toRotationMatrix();
  // The bits of i pick the corner: i = 5 sets bits 0 and 2 and gives (1, 0, 3) before the turn.
  for (int i = 0; i < 8; ++i) pts.push_back(r * Vec3((i & 1) ? 1 : 0, (i & 2) ? 2 : 0, (i & 4) ? 3 : 0));
  return {testing::points("box", pts)};
}

TEST(SnapToCanonical, Table) {
  struct Case {
    Vec3 up;
    double tol;
    Vec3 expected;
  };
  const Vec3 near_y = Vec3(0, 0.999, 0.04);  // 2.29 degrees from +Y
  const Vec3 diagonal = Vec3(1, 1, 0);
  for (const Case& c : {
           Case{Vec3::Zero(), 18.0, Vec3::Zero()},
           Case{near_y, 18.0, Vec3(0, 1, 0)},
           Case{near_y, 2.0, near_y.normalized()},
           Case{Vec3(0, 0, -5), 18.0, Vec3(0, 0, -1)},
           Case{Vec3(0, 0, -5), 0.5, Vec3(0, 0, -1)},
           Case{diagonal, 44.9, diagonal.normalized()},
       }) {
    // isApprox scales its tolerance by the vectors' lengths, so against a zero vector only an
    // exact zero passes; isZero compares absolutely.
    EXPECT_TRUE(snap_to_canonical(c.up, c.tol).isApprox(c.expected) || (c.expected.isZero() &&
                                                                         snap_to_canonical(c.up, c.tol).isZero()))
        << c.up.transpose() << " @ " << c.tol;
  }
}

TEST(SnapToCanonical, ToleranceIsStrict) {
  // A unit direction whose cosine to +Z equals cos(tol) exactly is not snapped;
  // a hair closer is.
  const double tol = 18.0;
  const double c = std::cos(rad(tol));
  // Deriving x from c keeps z equal to cos(tol) bit for bit. A norm other than 1 would shift that
  // cosine when the direction is normalized.
  const Vec3 at(std::sqrt(1.0 - c * c), 0.0, c);
  ASSERT_EQ(at.norm(), 1.0);  // the boundary is exact for this construction
  EXPECT_TRUE(snap_to_canonical(at, tol).isApprox(at));
  const Vec3 inside(std::sin(rad(tol - 0.01)), 0.0, std::cos(rad(tol - 0.01)));
  EXPECT_EQ(snap_to_canonical(inside, tol), Vec3(0, 0, 1));
}

TEST(AssemblyAxisAligned, TurnedBoxIsNotAlignedUntil) {
  EXPECT_TRUE(assembly_axis_aligned(box_corners(0.0)));
  EXPECT_FALSE(assembly_axis_aligned(box_corners(5.0)));
  EXPECT_TRUE(assembly_axis_aligned(box_corners(5.0), 6.0));
  // Two vertices do not count as aligned, even though they lie along X.
  EXPECT_FALSE(assembly_axis_aligned({testing::points("few", {Vec3(0, 0, 0), Vec3(1, 0, 0)})}));
}

TEST(SnapUpIfAxisAligned, Table) {
  const Vec3 tilted1 = Vec3(std::sin(rad(1)), 0, std::cos(rad(1)));
  const Vec3 tilted10 = Vec3(std::sin(rad(10)), 0, std::cos(rad(10)));
  const Vec3 tilted20 = Vec3(std::sin(rad(20)), 0, std::cos(rad(20)));
  // The 5 degree yaw leaves the box's vertical edges on Z, yet it still blocks a snap of only 1
  // degree.
  EXPECT_EQ(snap_up_if_axis_aligned(tilted1, box_corners(5.0)), tilted1);  // geometry tilted: keep
  EXPECT_EQ(snap_up_if_axis_aligned(tilted1, box_corners(0.0)), Vec3(0, 0, 1));
  EXPECT_EQ(snap_up_if_axis_aligned(tilted10, box_corners(0.0)), Vec3(0, 0, 1));
  EXPECT_EQ(snap_up_if_axis_aligned(tilted20, box_corners(0.0)), tilted20);
  EXPECT_EQ(snap_up_if_axis_aligned(Vec3(0, 0, -1), box_corners(0.0)), Vec3(0, 0, -1));
}

}  // namespace
}  // namespace kinemora::orient
