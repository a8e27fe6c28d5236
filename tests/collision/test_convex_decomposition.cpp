/*
 * Cuts a U-shaped solid into convex pieces and checks that they are closed, hold volume and
 * together still cover the part. The cover check puts the part's own vertices to inside_hull,
 * piece by piece, and does not sample points between them.
 */
#include "kinemora/collision/convex_decomposition.hpp"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "collision/cell_solids.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/topology.hpp"

namespace kinemora::collision {
namespace {

using geometry::TriMesh;
using geometry::Vec3;

// True when point p lies inside (or on) the convex, outward-wound hull.
bool inside_hull(const TriMesh& hull, const Vec3& p, double tol) {
  for (Eigen::Index f = 0; f < hull.faces.rows(); ++f) {
    const Vec3 a = hull.vertices.row(hull.faces(f, 0)).transpose();
    const Vec3 b = hull.vertices.row(hull.faces(f, 1)).transpose();
    const Vec3 c = hull.vertices.row(hull.faces(f, 2)).transpose();
    const Vec3 n = (b - a).cross(c - a);
    // A face of zero area has no normal, so it gives no plane to test against.
    if (n.norm() == 0) continue;
    if (n.normalized().dot(p - a) > tol) return false;
  }
  return true;
}

TEST(ConvexDecomposition, UShapeGivesSeveralPiecesCoveringThePart) {
  const TriMesh u = testing::cell_solid(testing::u_cells(3), 0.01);
  const auto pieces = convex_decomposition(u, {0.05, 32});
  ASSERT_GE(pieces.size(), 2u);
  EXPECT_LE(pieces.size(), 32u);
  for (const auto& p : pieces) {
    EXPECT_TRUE(geometry::is_watertight(p));
    // Positive volume also shows the outward winding that inside_hull relies on; with faces turned
    // inwards its sign test would reject interior points.
    EXPECT_GT(geometry::signed_volume(p), 0.0);
  }
  // Every vertex of the part lies in some piece.
  for (Eigen::Index v = 0; v < u.vertices.rows(); ++v) {
    const Vec3 p = u.vertices.row(v).transpose();
    bool covered = false;
    // Corners of the part can lie exactly on a piece's face, so the tolerance absorbs rounding.
    for (const auto& piece : pieces) covered = covered || inside_hull(piece, p, 1e-9);
    EXPECT_TRUE(covered) << "vertex " << v;
  }
}

}  // namespace
}  // namespace kinemora::collision
