#include "kinemora/features/brep_axis.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/transform.hpp"

namespace kinemora::features {
namespace {

using V = AxisVec;

double rad(double deg) { return deg * std::numbers::pi / 180.0; }

CylinderFeature face(const V& dir, const V& origin, double area) {
  return CylinderFeature{{origin[0], origin[1], origin[2]}, {dir[0], dir[1], dir[2]}, 0.01, area};
}

// A direction `deg` degrees from +Z, tilted toward +X.
V tilted(double deg) { return V(std::sin(rad(deg)), 0.0, std::cos(rad(deg))); }

PartMesh mesh_of(const geometry::TriMesh& m) {
  PartMesh p;
  p.vertices = m.vertices;
  p.faces = m.faces;
  return p;
}

TEST(Unit, ScalesOnlyAboveTheFloor) {
  EXPECT_TRUE(unit(V(3, 0, 4)).isApprox(V(0.6, 0, 0.8)));
  EXPECT_EQ(unit(V::Zero()), V::Zero());
  EXPECT_EQ(unit(V(1e-13, 0, 0)), V(1e-13, 0, 0));
}

TEST(AverageAxis, EmptyFamilyGivesTheSeed) {
  const auto seed = face(V(0, 0, 2), V(1, 2, 3), 1.0);
  const auto [axis, origin] = average_axis({}, seed);
  EXPECT_EQ(axis, V(0, 0, 1));
  EXPECT_EQ(origin, V(1, 2, 3));
}

TEST(AverageAxis, DropsOutliersFitsTheRestAndAveragesTheirPoints) {
  const auto seed = face(V(0, 0, 1), V(0, 0, 0), 2.0);
  const auto ten = face(tilted(10), V(1, 0, 0), 1.0);
  const auto fifteen = face(tilted(15), V(9, 9, 9), 5.0);
  const auto [axis, origin] = average_axis({seed, ten, fifteen}, seed);
  // The 15-degree face is left out: the fit lies between 0 and 10 degrees,
  // and the origin is the weighted mean of the two kept axis points.
  const double angle = std::acos(axis.dot(V(0, 0, 1))) * 180.0 / std::numbers::pi;
  EXPECT_GT(angle, 0.5);
  EXPECT_LT(angle, 5.0);
  EXPECT_GT(axis[0], 0.0);
  EXPECT_TRUE(origin.isApprox(V(1.0 / 3.0, 0, 0)));
}

TEST(AverageAxis, OppositeSignsAndZeroAreaFacesStillCount) {
  const auto seed = face(V(0, 1, 0), V(0, 0, 0), 1.0);
  const auto flipped = face(V(0, -1, 0), V(0, 0, 0), 1.0);
  EXPECT_TRUE(average_axis({flipped}, seed).first.isApprox(V(0, 1, 0)));
  // A zero-area face weighs 1e-12, in the fit and in the origin mean.
  const auto zero_area = face(V(0, 1, 0), V(4, 0, 0), 0.0);
  const auto [axis, origin] = average_axis({zero_area}, seed);
  EXPECT_TRUE(axis.isApprox(V(0, 1, 0)));
  EXPECT_TRUE(origin.isApprox(V(4, 0, 0)));
}

TEST(AverageAxis, OutlierAngleIsInclusive) {
  // Just inside 12 degrees the face is kept and pulls the fit; just outside
  // it is dropped and the fit is the seed alone.
  const auto seed = face(V(0, 0, 1), V(0, 0, 0), 1.0);
  const auto inside = face(tilted(11.999), V(0, 0, 0), 1.0);
  const auto outside = face(tilted(12.001), V(0, 0, 0), 1.0);
  EXPECT_GT(average_axis({seed, inside}, seed).first[0], 0.05);
  EXPECT_TRUE(average_axis({seed, outside}, seed).first.isApprox(V(0, 0, 1)));
}

TEST(VertexPca, FewPointsNothingCollinearLineFirst) {
  Vertices two(2, 3);
  two << 0, 0, 0, 1, 0, 0;
  EXPECT_TRUE(vertex_pca_axes(two).empty());
  Vertices line(4, 3);
  line << 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0;
  const auto axes = vertex_pca_axes(line);
  ASSERT_EQ(axes.size(), 3u);
  EXPECT_NEAR(std::abs(axes[0][1]), 1.0, 1e-12);
}

TEST(PrincipalAxes, LongestDirectionFirstAlsoForOpenMeshes) {
  const auto closed = mesh_of(geometry::shapes::box(V(1, 3, 2)));
  const auto axes = principal_axes(closed);
  ASSERT_EQ(axes.size(), 3u);
  EXPECT_NEAR(std::abs(axes[0][1]), 1.0, 1e-9);  // smallest moment: along the 3 m side
  EXPECT_NEAR(std::abs(axes[2][0]), 1.0, 1e-9);
  // Open tube: its hull (a closed prism) gives the inertia.
  const auto tube = mesh_of(geometry::shapes::open_tube(0.1, 1.0, 16));
  const auto tube_axes = principal_axes(tube);
  ASSERT_EQ(tube_axes.size(), 3u);
  EXPECT_NEAR(std::abs(tube_axes[0][2]), 1.0, 1e-9);
  // No faces at all: the vertex spread decides; two vertices give nothing.
  PartMesh bare;
  bare.vertices.resize(2, 3);
  bare.vertices << 0, 0, 0, 1, 1, 1;
  EXPECT_TRUE(principal_axes(bare).empty());
}

TEST(SnapToPrincipal, RemovesSmallTiltsOnly) {
  const auto plate = mesh_of(geometry::shapes::box(V(1, 2, 3)));
  struct Case {
    double deg;
    bool snaps;
  };
  for (const Case c : {Case{2.0, true}, Case{2.999, true}, Case{3.001, false}, Case{4.9, false}}) {
    const V axis = -tilted(c.deg);  // near -Z, the plate's long side
    const V out = snap_to_principal(axis, plate);
    if (c.snaps) {
      EXPECT_TRUE(out.isApprox(V(0, 0, -1))) << c.deg;  // on the input's side
    } else {
      EXPECT_EQ(out, axis) << c.deg;
    }
  }
  PartMesh empty;
  EXPECT_EQ(snap_to_principal(V(0, 0, 2), empty), V(0, 0, 2));
}

}  // namespace
}  // namespace kinemora::features
